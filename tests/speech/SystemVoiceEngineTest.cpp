#include "SpeechFakes.h"

#include "speech/SpeechVoices.h"
#include "speech/SystemVoiceEngine.h"

#include <gtest/gtest.h>

namespace {

QList<SpeechChunk> chunks(int count)
{
    QList<SpeechChunk> list;
    for (int i = 0; i < count; ++i)
        list << SpeechChunk { QStringLiteral("Sentence %1.").arg(i), i * 20, i * 20 + 12 };
    return list;
}

struct SystemEngine {
    FakeSynthesizer* synth = new FakeSynthesizer;
    SystemVoiceEngine engine { std::unique_ptr<SpeechSynthesizer>(synth) };
    RecordingDelegate delegate;

    SystemEngine() { engine.setDelegate(&delegate); }
};

const SystemVoice kAlex { "en-us", "English (America)", "en-us", SystemVoice::Quality::standard };
const SystemVoice kGerman { "de", "German", "de", SystemVoice::Quality::standard };

TEST(SystemVoiceEngine, KeepsTwentyUtterancesInFlightAndFinishesAfterTheLast)
{
    SystemEngine s;
    s.engine.speak(chunks(25), 1.0, std::nullopt);
    ASSERT_EQ(s.synth->spoken.size(), 20);
    EXPECT_EQ(s.synth->spoken[0].text, "Sentence 0.");
    EXPECT_FLOAT_EQ(s.synth->spoken[0].rate, 0.5f);
    EXPECT_DOUBLE_EQ(s.synth->spoken[0].preDelay, 0.1);
    EXPECT_DOUBLE_EQ(s.synth->spoken[0].postDelay, 0.1);

    s.synth->finish(0);
    ASSERT_EQ(s.synth->spoken.size(), 21);
    EXPECT_EQ(s.synth->spoken[20].text, "Sentence 20.");
    for (int i = 1; i < 25; ++i)
        s.synth->finish(i);
    EXPECT_EQ(s.delegate.lines.size(), 26);
    EXPECT_EQ(s.delegate.lines[24], "chunk 24 0");
    EXPECT_EQ(s.delegate.lines.last(), "all 0");
    s.synth->finish(3); // already finished: nothing more
    EXPECT_EQ(s.delegate.lines.size(), 26);
}

// Chunks added to a run before its last one finished are spoken after it, and the run ends only
// with them; with no run live nothing is spoken.
TEST(SystemVoiceEngine, ChunksAddedToARunAreSpokenAfterItsOwn)
{
    SystemEngine s;
    s.engine.append(chunks(2));
    EXPECT_TRUE(s.synth->spoken.isEmpty());
    s.engine.speak(chunks(2), 1.0, std::nullopt);
    s.synth->finish(0);
    QList<SpeechChunk> more = chunks(4).mid(2);
    s.engine.append(more);
    ASSERT_EQ(s.synth->spoken.size(), 4);
    EXPECT_EQ(s.synth->spoken[3].text, "Sentence 3.");
    for (int i = 1; i < 4; ++i)
        s.synth->finish(i);
    EXPECT_EQ(
        s.delegate.lines, (QStringList { "chunk 0 0", "chunk 1 0", "chunk 2 0", "chunk 3 0", "all 0" }));
}

TEST(SystemVoiceEngine, MapsTheRateOntoTheSynthesizerScale)
{
    const QList<std::pair<double, float>> cases { { 1.0, 0.5f }, { 0.7, 0.41999f }, { 0.85, 0.459995f },
        { 1.15, 0.540005f }, { 1.3, 0.58001f }, { 3.0, 1.0f }, { -1.0, 0.0f } };
    for (const auto& [rate, expected] : cases)
        EXPECT_NEAR(SystemVoiceEngine::synthesizerRate(rate), expected, 1e-5) << rate;
}

TEST(SystemVoiceEngine, PicksTheRequestedVoiceElseTheBestEnglishOneElseNone)
{
    struct Case {
        QList<SystemVoice> installed;
        std::optional<QString> requested;
        std::optional<QString> used;
    };
    const QList<Case> cases {
        { { kAlex, kGerman }, "de", "de" },
        { { kAlex, kGerman }, "missing", "en-us" },
        { { kAlex, kGerman }, "natural:af_heart", "en-us" },
        { { kAlex, kGerman }, std::nullopt, "en-us" },
        { { kGerman }, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SystemEngine s;
        s.synth->installed = c.installed;
        s.engine.speak(chunks(1), 1.0, c.requested);
        ASSERT_EQ(s.synth->spoken.size(), 1);
        EXPECT_EQ(s.synth->spoken[0].voiceIdentifier, c.used) << c.requested.value_or("-").toStdString();
    }
}

TEST(SystemVoiceEngine, TurnsUtf16RangesIntoCharacterOffsetsWithinTheChunk)
{
    SystemEngine s;
    // An emoji is two UTF-16 units and one character.
    s.engine.speak({ { QStringLiteral("\U0001F600 hi there"), 100, 110 } }, 1.0, std::nullopt);
    s.synth->range(0, { 2, 1 });
    s.synth->range(0, { 3, 2 });
    s.synth->range(0, { 40, 3 }); // past the end of the text
    EXPECT_EQ(s.delegate.lines, (QStringList { "range 0 101", "range 0 102", "range 0 110" }));
    EXPECT_EQ(s.delegate.ranges[1], (SpeechRange { 3, 2 }));
}

TEST(SystemVoiceEngine, ASystemCancelEndsTheRunWithCancelledReports)
{
    SystemEngine s;
    s.engine.speak(chunks(3), 1.0, std::nullopt);
    s.synth->finish(0);
    s.synth->cancel(1);
    s.synth->finish(2); // after the run ended
    EXPECT_EQ(s.delegate.lines, (QStringList { "chunk 0 0", "chunk 1 1", "all 1" }));
}

TEST(SystemVoiceEngine, SilencingMakesNoReportAndDropsLateCallbacks)
{
    SystemEngine s;
    s.engine.stop();
    s.engine.pause();
    s.engine.resume();
    EXPECT_TRUE(s.delegate.lines.isEmpty());

    s.engine.speak(chunks(2), 1.0, std::nullopt);
    s.engine.speak({}, 1.0, std::nullopt);
    s.synth->range(0, { 0, 3 });
    s.synth->finish(0);
    s.synth->cancel(1);
    EXPECT_TRUE(s.delegate.lines.isEmpty());
    EXPECT_EQ(s.synth->calls.count("stop"), 3);
}

TEST(SystemVoiceEngine, OnlyTheSecondOfTwoRunsReports)
{
    SystemEngine s;
    s.engine.speak(chunks(2), 1.0, std::nullopt);
    s.engine.speak(chunks(1), 1.0, std::nullopt);
    s.synth->finish(0); // of the first run
    s.synth->finish(2);
    EXPECT_EQ(s.delegate.lines, (QStringList { "chunk 0 0", "all 0" }));
}

TEST(SystemVoiceEngine, ADelegateMayStopOrRestartInsideAReport)
{
    SystemEngine s;
    s.delegate.onChunk = [&](qsizetype) { s.engine.stop(); };
    s.engine.speak(chunks(1), 1.0, std::nullopt);
    s.synth->finish(0);
    EXPECT_EQ(s.delegate.lines, (QStringList { "chunk 0 0" }));

    SystemEngine r;
    r.delegate.onChunk = [&](qsizetype) {
        r.delegate.onChunk = nullptr;
        r.engine.speak(chunks(1), 1.0, std::nullopt);
    };
    r.engine.speak(chunks(1), 1.0, std::nullopt);
    r.synth->cancel(0);
    r.synth->finish(1);
    EXPECT_EQ(r.delegate.lines, (QStringList { "chunk 0 1", "chunk 0 0", "all 0" }));
}

TEST(SpeechVoices, ListsEnglishVoicesEnhancedFirstAndPrefersPremium)
{
    const QList<SystemVoice> installed {
        { "a", "Alex", "en-us", SystemVoice::Quality::standard },
        { "z", "Zoe", "en-gb", SystemVoice::Quality::enhanced },
        { "y", "Yuri", "en-au", SystemVoice::Quality::premium },
        { "d", "Anna", "de", SystemVoice::Quality::premium },
    };
    const QList<SpeechVoiceOption> english = SpeechVoices::english(installed);
    ASSERT_EQ(english.size(), 3);
    EXPECT_EQ(english[0].name, "Yuri");
    EXPECT_EQ(english[1].name, "Zoe");
    EXPECT_EQ(english[2], (SpeechVoiceOption { "a", "Alex", false }));
    EXPECT_EQ(SpeechVoices::bestInstalled(installed)->identifier, "y");
    EXPECT_EQ(SpeechVoices::bestInstalled({ installed[3] }), std::nullopt);
}

} // namespace
