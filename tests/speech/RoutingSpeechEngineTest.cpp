/*
 * Tests RoutingSpeechEngine, which owns a system engine and a natural engine and picks one for
 * each speak call from the voice identifier and a readiness callback. The Routed fixture keeps raw
 * pointers to both scripted engines so the tests can read the calls and speaks they recorded. The
 * tests check that the engine not chosen is stopped, that pause and resume reach only the active
 * engine, that inner engines report to the delegate as themselves, that a neural request waits
 * while readiness is unknown and is then replayed as it stands, and that a destroyed delegate is
 * detached from the inner engines.
 */
#include "SpeechFakes.h"
#include "common/ScriptedSpeechEngine.h"

#include "speech/RoutingSpeechEngine.h"

#include <gtest/gtest.h>

namespace {

struct Routed {
    ScriptedSpeechEngine* system = new ScriptedSpeechEngine;
    ScriptedSpeechEngine* natural = new ScriptedSpeechEngine;
    // Read through the lambda at each call, so a test can flip it after construction.
    bool ready = false;
    // Declared after system, natural and ready so the pointers and the captured flag are set
    // before the engine is built.
    RoutingSpeechEngine engine { std::unique_ptr<SpeechEngine>(system),
        std::unique_ptr<SpeechEngine>(natural), [this] { return ready; } };
};

const QList<SpeechChunk> kChunks { { "Hello.", 0, 6 } };

TEST(RoutingSpeechEngine, PicksTheEngineForTheVoiceAndSilencesTheOther)
{
    struct Case {
        bool ready;
        std::optional<QString> voice;
        bool natural; // which engine speaks; the other is silenced
        std::optional<QString> handed; // the voice that engine is given
    };
    // The natural engine speaks only when ready and given a known natural voice; when it is not
    // ready, a natural voice falls back to the system engine with no voice, while an unknown
    // natural name goes to the system engine with the identifier unchanged.
    const QList<Case> cases {
        { false, "natural:af_heart", false, std::nullopt },
        { true, std::nullopt, false, std::nullopt },
        { true, "natural:af_heart", true, "natural:af_heart" },
        { true, "natural:Heart", false, "natural:Heart" },
        { false, "espeak:en-gb", false, "espeak:en-gb" },
    };
    for (const Case& c : cases) {
        Routed r;
        r.ready = c.ready;
        // An unusual rate, 1.15, shows the rate is passed through unchanged.
        r.engine.speak(kChunks, 1.15, c.voice);
        const std::string name = c.voice.value_or("-").toStdString();
        ScriptedSpeechEngine* speaking = c.natural ? r.natural : r.system;
        ScriptedSpeechEngine* silenced = c.natural ? r.system : r.natural;
        EXPECT_EQ(speaking->calls, QStringList { "speak" }) << name;
        EXPECT_EQ(silenced->calls, QStringList { "stop" }) << name;
        ASSERT_EQ(speaking->speaks.size(), 1) << name;
        EXPECT_EQ(speaking->speaks[0].chunks, kChunks) << name;
        EXPECT_EQ(speaking->speaks[0].rate, 1.15) << name;
        EXPECT_EQ(speaking->speaks[0].voice, c.handed) << name;
    }
}

TEST(RoutingSpeechEngine, PauseAndResumeGoOnlyToTheActiveEngine)
{
    Routed r;
    // Before any speak there is no active engine, so pause and resume reach neither.
    r.engine.pause();
    r.engine.resume();
    EXPECT_TRUE(r.system->calls.isEmpty());
    EXPECT_TRUE(r.natural->calls.isEmpty());
    EXPECT_FALSE(r.engine.isSpeaking());

    r.ready = true;
    r.engine.speak(kChunks, 1.0, "natural:bm_george");
    EXPECT_TRUE(r.engine.isSpeaking());
    r.engine.pause();
    r.engine.resume();
    EXPECT_EQ(r.natural->calls, (QStringList { "speak", "pause", "resume" }));

    r.engine.stop();
    // After stop no engine is active, so this pause is dropped; the system engine's two stops come
    // from the speak and from the stop.
    r.engine.pause();
    EXPECT_EQ(r.natural->calls.last(), "stop");
    EXPECT_EQ(r.system->calls, (QStringList { "stop", "stop" }));
    EXPECT_FALSE(r.engine.isSpeaking());
}

TEST(RoutingSpeechEngine, InnerEnginesReportToTheDelegateAsThemselves)
{
    Routed r;
    RecordingDelegate delegate;
    // Tags each line with the engine that reported, which shows inner reports are not rewritten as
    // the routing engine's.
    delegate.tag = [&](const SpeechEngine& e) {
        return &e == r.system ? QStringLiteral("system")
            : &e == r.natural ? QStringLiteral("natural")
                              : "routing";
    };
    r.engine.setDelegate(&delegate);
    r.system->fail();
    r.natural->fail();
    EXPECT_EQ(delegate.lines, (QStringList { "system all 1", "natural all 1" }));
}

// While it is not yet known whether neural voices can speak, nothing speaks; once it is, the
// request speaks as it stands by then (appended to, paused, replaced or stopped).
TEST(RoutingSpeechEngine, ANeuralVoiceWaitsUntilReadinessIsKnown)
{
    const QList<SpeechChunk> more { { "Again.", 7, 6 } };
    struct Case {
        const char* name;
        bool ready; // the answer, once known
        std::function<void(RoutingSpeechEngine&)> meanwhile;
        QStringList system;
        QStringList natural;
        QList<SpeechChunk> spoken; // by whichever engine speaks the natural voice's request
    };
    const QList<Case> cases {
        { "ready", true, [](auto&) {}, { "stop", "stop" }, { "stop", "speak" }, kChunks },
        { "not ready: the system voice speaks", false, [](auto&) {}, { "stop", "speak" }, { "stop", "stop" },
            kChunks },
        { "appended and paused", true,
            [&](RoutingSpeechEngine& e) {
                e.append(more);
                e.pause();
            },
            { "stop", "stop" }, { "stop", "speak", "pause" }, kChunks + more },
        { "paused and resumed", true,
            [](RoutingSpeechEngine& e) {
                e.pause();
                e.resume();
            },
            { "stop", "stop" }, { "stop", "speak" }, kChunks },
        { "stopped", true, [](RoutingSpeechEngine& e) { e.stop(); }, { "stop", "stop" }, { "stop", "stop" },
            {} },
        { "replaced by a system voice", true,
            [](RoutingSpeechEngine& e) { e.speak(kChunks, 1.0, "espeak:en-gb"); }, { "stop", "speak" },
            { "stop", "stop" }, {} },
    };
    for (const Case& c : cases) {
        auto* system = new ScriptedSpeechEngine;
        auto* natural = new ScriptedSpeechEngine;
        std::optional<bool> ready;
        std::vector<std::function<void()>> waiting;
        // This constructor takes a readiness callback that is given a function to call once
        // readiness is known and returns nullopt until then.
        RoutingSpeechEngine engine(std::unique_ptr<SpeechEngine>(system),
            std::unique_ptr<SpeechEngine>(natural), [&](std::function<void()> known) {
                // Queues the notification only while the answer is unknown, much as a real
                // readiness check would.
                if (!ready) waiting.push_back(std::move(known));
                return ready;
            });
        // Both engines are stopped right away, but the request waits and nothing speaks yet.
        engine.speak(kChunks, 1.15, "natural:af_heart");
        EXPECT_FALSE(engine.isSpeaking()) << c.name;
        c.meanwhile(engine);
        ready = c.ready;
        // std::exchange empties waiting before the queued callbacks run, so each runs once.
        for (const auto& known : std::exchange(waiting, {}))
            known();
        EXPECT_EQ(system->calls, c.system) << c.name;
        EXPECT_EQ(natural->calls, c.natural) << c.name;
        ScriptedSpeechEngine* speaking = c.ready ? natural : system;
        // The stopped and replaced cases leave nothing of the natural request to check.
        if (c.spoken.isEmpty()) continue;
        ASSERT_FALSE(speaking->speaks.isEmpty()) << c.name;
        EXPECT_EQ(speaking->speaks.last().chunks, c.spoken) << c.name;
        EXPECT_EQ(speaking->speaks.last().rate, 1.15) << c.name;
    }
}

TEST(RoutingSpeechEngine, AGoneDelegateMissesReports)
{
    Routed r;
    {
        RecordingDelegate delegate;
        r.engine.setDelegate(&delegate);
        EXPECT_EQ(r.system->delegate(), &delegate);
    }
    EXPECT_EQ(r.system->delegate(), nullptr);
    r.system->fail(); // must not touch the destroyed delegate
}

} // namespace
