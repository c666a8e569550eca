#include "SpeechFakes.h"
#include "common/Patience.h"
#include "common/SoundServer.h"

#include "speech/EspeakSynthesizer.h"
#include "speech/EspeakWorker.h"
#include "speech/SystemVoiceEngine.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(EspeakWorker, SynthesisesIntoMemoryWithTheWordsItSpeaks)
{
    EspeakWorker& worker = EspeakWorker::instance();
    ASSERT_EQ(worker.sampleRate(), 22'050);
    // The emoji is two UTF-16 units and one code point; ranges must still land on the words.
    const QString text = QStringLiteral("\U0001F600 Hello brave world.");
    const EspeakAudio audio = worker.synthesizeNow(text, std::nullopt, 175);
    ASSERT_TRUE(audio.ok);
    EXPECT_GT(audio.samples.size(), 22'050u / 4);
    QStringList words;
    qint64 lastFrame = -1;
    for (const EspeakAudio::Word& w : audio.words) {
        words << text.mid(w.range.location, w.range.length);
        EXPECT_GT(w.frame, lastFrame);
        lastFrame = w.frame;
    }
    EXPECT_TRUE(words.contains("Hello")) << words.join('|').toStdString();
    EXPECT_TRUE(words.contains("brave")) << words.join('|').toStdString();
    EXPECT_TRUE(words.contains("world")) << words.join('|').toStdString();
}

// The audio handed to the GUI thread is ready for the stream: the silences asked for around the
// speech, with the speech itself between them, sample for sample.
TEST(EspeakWorker, HandsOverTheAudioWithItsSilences)
{
    EspeakWorker& worker = EspeakWorker::instance();
    QObject context;
    std::optional<EspeakAudio> got;
    worker.synthesize(
        QStringLiteral("Hello."), std::nullopt, 175, &context,
        [&](EspeakAudio audio) { got = std::move(audio); }, 0.1, 0.2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, testsupport::patienceMs));
    ASSERT_TRUE(got->ok);
    const qint64 before = 2205, after = 4410, frames = qint64(got->samples.size());
    EXPECT_EQ(got->silenceBefore, before);
    ASSERT_EQ(got->pcm.size(), (before + frames + after) * qsizetype(sizeof(qint16)));
    const auto* pcm = reinterpret_cast<const qint16*>(got->pcm.constData());
    EXPECT_TRUE(std::all_of(pcm, pcm + before, [](qint16 s) { return s == 0; }));
    EXPECT_TRUE(std::equal(got->samples.begin(), got->samples.end(), pcm + before));
    EXPECT_TRUE(
        std::all_of(pcm + before + frames, pcm + before + frames + after, [](qint16 s) { return s == 0; }));
}

TEST(EspeakWorker, ListsEnglishVoices)
{
    const QList<SystemVoice> voices = EspeakWorker::instance().voices();
    EXPECT_TRUE(std::any_of(
        voices.begin(), voices.end(), [](const SystemVoice& v) { return v.language == "en-us"; }));
    const EspeakAudio audio = EspeakWorker::instance().synthesizeNow("Hi.", "gmw/en-US", 300);
    EXPECT_TRUE(audio.ok);
}

TEST(EspeakSynthesizer, AnnouncesWordsAsPlaybackReachesThemAndFinishes)
{
    auto* audio = new FakeAudioOutput;
    EspeakSynthesizer synth { std::unique_ptr<AudioOutput>(audio) };
    QStringList events;
    synth.willSpeakRange
        = [&](quint64 id, SpeechRange r) { events << QStringLiteral("%1 word %2").arg(id).arg(r.location); };
    synth.didFinish = [&](quint64 id) { events << QStringLiteral("%1 done").arg(id); };
    synth.didCancel = [&](quint64 id) { events << QStringLiteral("%1 cancelled").arg(id); };

    synth.speak({ 1, "One two.", 0.5f, std::nullopt, 0.1, 0.1 });
    synth.speak({ 2, "Three.", 0.5f, std::nullopt, 0.1, 0.1 });
    ASSERT_TRUE(QTest::qWaitFor([&] { return audio->appended > 2 * 4410; }, testsupport::patienceMs));
    EXPECT_EQ(audio->format.sampleFormat(), QAudioFormat::Int16);
    audio->advance(2000); // inside the first pause
    EXPECT_TRUE(events.isEmpty());
    audio->advance(400);
    EXPECT_EQ(events.value(0), "1 word 0");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            audio->playAll();
            return events.contains("2 done");
        },
        testsupport::patienceMs));
    EXPECT_EQ(events, (QStringList { "1 word 0", "1 word 4", "1 done", "2 word 0", "2 done" }));
    EXPECT_FALSE(synth.isSpeaking());
    EXPECT_FALSE(audio->running);
}

// Audio that cannot start and audio that goes away mid-speech are the same to the listener: no
// sound output, then the run ends cancelled.
TEST(EspeakSynthesizer, AGoneOrMissingOutputIsToldAndCancelsEveryUtterance)
{
    for (const bool midSpeech : { false, true }) {
        SCOPED_TRACE(midSpeech ? "lost mid-speech" : "cannot start");
        auto* audio = new FakeAudioOutput;
        audio->canStart = midSpeech;
        auto* synth = new EspeakSynthesizer(std::unique_ptr<AudioOutput>(audio));
        SystemVoiceEngine engine { std::unique_ptr<SpeechSynthesizer>(synth) };
        RecordingDelegate delegate;
        engine.setDelegate(&delegate);
        engine.speak({ { "First.", 0, 6 }, { "Second.", 7, 14 } }, 1.0, std::nullopt);
        if (midSpeech) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    audio->advance(100);
                    return !delegate.lines.isEmpty();
                },
                testsupport::patienceMs));
            audio->lose();
        }
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.lines.contains("all 1"); }, testsupport::patienceMs));
        QTest::qWait(50);
        const QStringList ending { "no sound", "chunk 0 1", "all 1" };
        EXPECT_EQ(delegate.lines.mid(delegate.lines.size() - 3), ending)
            << delegate.lines.join('|').toStdString();
        EXPECT_EQ(delegate.lines.size(), midSpeech ? 4 : 3) << delegate.lines.join('|').toStdString();
    }
}

// The stream forgets a pause while it is closed (before the first audio of a run is ready, or
// between the runs of a restart); the voice must stay paused all the same.
TEST(EspeakSynthesizer, APauseHoldsWhateverTheStreamIsDoing)
{
    const QList<SpeechChunk> chunk { { "One two.", 0, 8 } };
    const struct {
        const char* name;
        std::function<void(SystemVoiceEngine&, FakeAudioOutput&)> steps;
    } cases[] = {
        { "paused before the audio is ready",
            [&](SystemVoiceEngine& engine, FakeAudioOutput&) {
                engine.speak(chunk, 1.0, std::nullopt);
                engine.pause();
            } },
        { "restarted while paused",
            [&](SystemVoiceEngine& engine, FakeAudioOutput& audio) {
                engine.speak(chunk, 1.0, std::nullopt);
                ASSERT_TRUE(QTest::qWaitFor([&] { return audio.running; }, testsupport::patienceMs));
                engine.pause();
                engine.speak(chunk, 1.3, std::nullopt);
                engine.pause();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* audio = new FakeAudioOutput;
        SystemVoiceEngine engine { std::make_unique<EspeakSynthesizer>(std::unique_ptr<AudioOutput>(audio)) };
        RecordingDelegate delegate;
        engine.setDelegate(&delegate);
        c.steps(engine, *audio);
        const int starts = audio->starts;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return audio->starts > starts && audio->appended > 0; }, testsupport::patienceMs));
        audio->playAll();
        EXPECT_TRUE(audio->paused);
        EXPECT_EQ(audio->played, 0);
        EXPECT_TRUE(delegate.lines.isEmpty()) << delegate.lines.join('|').toStdString();
        engine.resume();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                audio->playAll();
                return delegate.lines.contains("all 0");
            },
            testsupport::patienceMs));
    }
}

} // namespace

namespace {

// The real audio stream plays a chunk to its end on a sound server.
TEST(SystemVoiceEngine, PlaysThroughTheSoundServer)
{
    SoundServer server;
    ASSERT_TRUE(server.start()) << "pulseaudio is missing: run scripts/setup.sh";
    SystemVoiceEngine engine;
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    engine.speak({ { "Hello there.", 0, 12 } }, 1.0, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.lines.contains("all 0"); }, testsupport::patienceMs))
        << delegate.lines.join('|').toStdString();
    EXPECT_EQ(delegate.lines, (QStringList { "range 0 0", "range 0 6", "chunk 0 0", "all 0" }));
}

} // namespace
