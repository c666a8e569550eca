#include "SpeechFakes.h"

#include "speech/RoutingSpeechEngine.h"

#include <gtest/gtest.h>

namespace {

struct Routed {
    ScriptedEngine* system = new ScriptedEngine;
    ScriptedEngine* natural = new ScriptedEngine;
    bool ready = false;
    RoutingSpeechEngine engine { std::unique_ptr<SpeechEngine>(system),
        std::unique_ptr<SpeechEngine>(natural), [this] { return ready; } };
};

const QList<SpeechChunk> kChunks { { "Hello.", 0, 6 } };

TEST(RoutingSpeechEngine, PicksTheEngineForTheVoiceAndSilencesTheOther)
{
    struct Case {
        bool ready;
        std::optional<QString> voice;
        QStringList system;
        QStringList natural;
    };
    const QList<Case> cases {
        { false, "natural:af_heart", { "speak 1 1.15 -" }, { "stop" } },
        { true, std::nullopt, { "speak 1 1.15 -" }, { "stop" } },
        { true, "natural:af_heart", { "stop" }, { "speak 1 1.15 natural:af_heart" } },
        { true, "natural:Heart", { "speak 1 1.15 natural:Heart" }, { "stop" } },
        { false, "espeak:en-gb", { "speak 1 1.15 espeak:en-gb" }, { "stop" } },
    };
    for (const Case& c : cases) {
        Routed r;
        r.ready = c.ready;
        r.engine.speak(kChunks, 1.15, c.voice);
        EXPECT_EQ(r.system->calls, c.system) << c.voice.value_or("-").toStdString();
        EXPECT_EQ(r.natural->calls, c.natural) << c.voice.value_or("-").toStdString();
    }
}

TEST(RoutingSpeechEngine, PauseAndResumeGoOnlyToTheActiveEngine)
{
    Routed r;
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
    EXPECT_EQ(r.natural->calls, (QStringList { "speak 1 1 natural:bm_george", "pause", "resume" }));

    r.engine.stop();
    r.engine.pause();
    EXPECT_EQ(r.natural->calls.last(), "stop");
    EXPECT_EQ(r.system->calls, (QStringList { "stop", "stop" }));
    EXPECT_FALSE(r.engine.isSpeaking());
}

TEST(RoutingSpeechEngine, InnerEnginesReportToTheDelegateAsThemselves)
{
    Routed r;
    RecordingDelegate delegate;
    delegate.tag = [&](const SpeechEngine& e) {
        return &e == r.system ? QStringLiteral("system")
            : &e == r.natural ? QStringLiteral("natural")
                              : "routing";
    };
    r.engine.setDelegate(&delegate);
    r.system->finishAll();
    r.natural->finishAll();
    EXPECT_EQ(delegate.lines, (QStringList { "system all 0", "natural all 0" }));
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
    r.system->finishAll(); // must not touch the destroyed delegate
}

} // namespace
