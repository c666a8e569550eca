/*
 * Drives NeuralVoiceEngine with a fake synthesizer and a fake audio output, moving the fake's
 * played frames forward by hand and checking the report lines the RecordingDelegate writes
 * ("range", "chunk", "no sound", "all"). The NeuralEngine fixture wires these together, and its
 * wait helpers spin the event loop because synthesis runs off the GUI thread and its results
 * arrive later. Later tests use the real audio stream with a SoundServer and a generated model for
 * sherpa-onnx, and they skip when that library is absent. One of them holds Qt's global pool to
 * one thread to show that playback never keeps GUI painting waiting. The last test destroys the
 * engine mid-run and checks that late results are dropped.
 */
#include "SpeechFakes.h"
#include "TinyKokoroModel.h"
#include "common/Patience.h"
#include "common/SoundServer.h"

#include "speech/NeuralVoiceEngine.h"
#include "speech/SherpaOnnxApi.h"
#include "speech/SherpaOnnxSynthesizer.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Each chunk's text "Chunk N." is 8 characters and spans i*10 to i*10+8, so chunk 2 covers 20..28;
// the start offsets show up as the second number of each "range" line.
QList<SpeechChunk> chunks(int count)
{
    QList<SpeechChunk> list;
    for (int i = 0; i < count; ++i)
        list << SpeechChunk { QStringLiteral("Chunk %1.").arg(i), i * 10, i * 10 + 8 };
    return list;
}

struct NeuralEngine {
    // Shared with the engine so the test can still set failure switches and read synthesized and
    // voices after handing it over.
    std::shared_ptr<FakeNeuralSynthesizer> synth = std::make_shared<FakeNeuralSynthesizer>();
    // Kept as a raw pointer for inspection while the engine owns it through the unique_ptr below;
    // it must be declared before engine so it exists when engine is built.
    FakeAudioOutput* audio = new FakeAudioOutput;
    NeuralVoiceEngine engine { synth, std::unique_ptr<AudioOutput>(audio) };
    RecordingDelegate delegate;

    // Every report the engine makes lands in delegate.lines, which is what the tests compare.
    NeuralEngine() { engine.setDelegate(&delegate); }

    // Waits until the producer has handed over audio up to `frames`.
    bool waitForAudio(qint64 frames)
    {
        // appended counts frames handed to the output, not frames played; playback moves only
        // through advance().
        return QTest::qWaitFor([&] { return audio->appended >= frames; }, testsupport::patienceMs);
    }
    bool waitForLines(qsizetype n)
    {
        // Used when the reports come without any audio to wait for, such as failures and empty
        // chunks.
        return QTest::qWaitFor([&] { return delegate.lines.size() >= n; }, testsupport::patienceMs);
    }
};

constexpr qint64 kChunkFrames = 8; // "Chunk N." gives one sample per character

// "Hello." is 6 characters, so 6 frames; playing 5 leaves the chunk unfinished and unreported, and
// the sixth completes the chunk and then the run.
TEST(NeuralVoiceEngine, OneChunkIsAnnouncedPlayedAndFinished)
{
    NeuralEngine n;
    n.engine.speak({ { "Hello.", 40, 46 } }, 1.0, "natural:bm_george");
    ASSERT_TRUE(n.waitForAudio(6));
    // The report carries the chunk's own start offset, 40, not an offset counted from zero.
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 40" }));
    EXPECT_EQ(n.delegate.ranges[0], (SpeechRange { 0, 1 }));
    // The engine opens the output as float samples at 24000 Hz.
    EXPECT_EQ(n.audio->format.sampleRate(), 24'000);
    EXPECT_EQ(n.audio->format.sampleFormat(), QAudioFormat::Float);
    EXPECT_TRUE(n.engine.isSpeaking());

    n.audio->advance(5);
    EXPECT_EQ(n.delegate.lines.size(), 1);
    n.audio->advance(1);
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 40", "chunk 0 0", "all 0" }));
    EXPECT_FALSE(n.audio->running);
    EXPECT_FALSE(n.engine.isSpeaking());
    // The "natural:" prefix is stripped before the voice reaches the synthesizer.
    EXPECT_EQ(n.synth->voices, QStringList { "bm_george" });
}

// When the output cannot start, "no sound" and "all 1" are reported synchronously inside speak,
// and no chunk is ever synthesized.
TEST(NeuralVoiceEngine, AudioThatCannotStartEndsTheRunBeforeSpeakReturns)
{
    NeuralEngine n;
    n.audio->canStart = false;
    n.engine.speak(chunks(3), 1.0, std::nullopt);
    EXPECT_EQ(n.delegate.lines, (QStringList { "no sound", "all 1" }));
    // Gives a producer that was wrongly started time to show up in synthesized.
    QTest::qWait(50);
    EXPECT_EQ(n.synth->synthesized, 0);
    EXPECT_EQ(n.delegate.lines.size(), 2);
}

// Losing the output after chunk 0 played and chunk 1 began ends the run with "no sound" and then
// "all 1".
TEST(NeuralVoiceEngine, AnOutputLostMidRunIsToldAndEndsTheRun)
{
    NeuralEngine n;
    n.engine.speak(chunks(5), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    n.audio->advance(kChunkFrames);
    n.audio->lose();
    EXPECT_EQ(
        n.delegate.lines, (QStringList { "range 0 0", "chunk 0 0", "range 1 10", "no sound", "all 1" }));
    QTest::qWait(100); // the producer has stopped: nothing of the ended run follows
    EXPECT_EQ(n.delegate.lines.size(), 5);
    // The producer may have begun a third chunk before it noticed the loss, so up to 3 is allowed.
    EXPECT_LE(n.synth->synthesized, 3);
    EXPECT_FALSE(n.engine.isSpeaking());
}

// The producer fills two buffers and then waits; the 250 ms pause shows it went no further, and
// freeing one buffer lets exactly one more be synthesized.
TEST(NeuralVoiceEngine, StaysAtMostTwoBuffersAheadOfPlayback)
{
    NeuralEngine n;
    n.engine.speak(chunks(6), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    QTest::qWait(250);
    EXPECT_EQ(n.synth->synthesized, 2);
    n.audio->advance(kChunkFrames);
    ASSERT_TRUE(n.waitForAudio(3 * kChunkFrames));
    QTest::qWait(150);
    EXPECT_EQ(n.synth->synthesized, 3);
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 0", "chunk 0 0", "range 1 10" }));
}

// The producer that synthesised all it was given goes on with chunks added to the run.
TEST(NeuralVoiceEngine, ChunksAddedToARunAreSpokenAfterItsOwn)
{
    // The producer has run out of chunks when append hands over chunks 1 and 2 (starts 10 and 20),
    // and their indices carry on from the run.
    NeuralEngine n;
    n.engine.speak(chunks(1), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForAudio(kChunkFrames));
    QTest::qWait(100);
    n.engine.append(chunks(3).mid(1));
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    n.audio->advance(kChunkFrames);
    ASSERT_TRUE(n.waitForAudio(3 * kChunkFrames));
    n.audio->advance(2 * kChunkFrames);
    EXPECT_EQ(n.delegate.lines,
        (QStringList {
            "range 0 0", "chunk 0 0", "range 1 10", "chunk 1 0", "range 2 20", "chunk 2 0", "all 0" }));
    EXPECT_EQ(n.synth->synthesized, 3);
}

TEST(NeuralVoiceEngine, AFailedChunkSilencesTheRunWithOneCancelledReport)
{
    NeuralEngine n;
    // Per the step below, this makes the synthesis of chunk 2 fail.
    n.synth->failOnCall = 2;
    n.engine.speak(chunks(5), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    n.audio->advance(kChunkFrames); // chunk 0 played; the producer goes on to chunk 2 and fails
    ASSERT_TRUE(n.waitForLines(4));
    // The failure gives a single "all 1" and stops the output, even though chunk 1's audio was
    // still queued.
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 0", "chunk 0 0", "range 1 10", "all 1" }));
    EXPECT_FALSE(n.audio->running);
    n.audio->advance(kChunkFrames); // chunk 1 was cut off
    // Frames of the cut-off chunk arriving afterwards produce no chunk report.
    EXPECT_EQ(n.delegate.lines.size(), 4);
}

// A synthesizer that cannot initialise ends the run with "all 1" alone, before any range report.
TEST(NeuralVoiceEngine, AFailedInitialisationEndsTheRun)
{
    NeuralEngine n;
    n.synth->initializeFails = true;
    n.engine.speak(chunks(2), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForLines(1));
    EXPECT_EQ(n.delegate.lines, QStringList { "all 1" });
}

// stop() makes no report of its own, and the producer blocked on its two full buffers synthesizes
// nothing more.
TEST(NeuralVoiceEngine, StopWhileTheProducerWaitsMakesNoReport)
{
    NeuralEngine n;
    n.engine.speak(chunks(5), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    n.engine.stop();
    // Simulates completions of the stopped run's buffers arriving late; advance(0) delivers them,
    // and they must be ignored.
    n.audio->played = n.audio->appended; // late completions of the stopped run
    n.audio->advance(0);
    QTest::qWait(250);
    EXPECT_EQ(n.delegate.lines, QStringList { "range 0 0" });
    EXPECT_EQ(n.synth->synthesized, 2);
}

// Stopping from inside the chunk report suppresses everything after it, even though chunk 1's
// frames are played too.
TEST(NeuralVoiceEngine, ADelegateThatStopsInsideAReportGetsNothingMore)
{
    NeuralEngine n;
    n.delegate.onChunk = [&](qsizetype) { n.engine.stop(); };
    n.engine.speak(chunks(3), 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    n.audio->advance(2 * kChunkFrames);
    QTest::qWait(50);
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 0", "chunk 0 0" }));
}

// Pausing pauses the output and makes isSpeaking false; resuming a paused stream continues it
// without a second start.
TEST(NeuralVoiceEngine, ResumeContinuesTheStreamOrStartsOverFromTheFirstUnfinishedChunk)
{
    NeuralEngine n;
    n.engine.speak(chunks(10), 1.0, "natural:af_bella");
    ASSERT_TRUE(n.waitForAudio(2 * kChunkFrames));
    n.engine.pause();
    EXPECT_TRUE(n.audio->paused);
    EXPECT_FALSE(n.engine.isSpeaking());
    n.engine.resume();
    EXPECT_FALSE(n.audio->paused);
    EXPECT_EQ(n.audio->starts, 1);

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(n.waitForAudio((i + 1) * kChunkFrames));
        n.audio->advance(kChunkFrames);
    }
    // After chunks 0 to 2 have played, the output is lost; resume must then open a new stream.
    n.audio->lose();
    n.delegate.lines.clear();
    // The new stream starts over from chunk 3, the first unfinished one: reports count from 0
    // again but keep chunk 3's start offset 30, and the voice is kept.
    n.engine.resume();
    EXPECT_EQ(n.audio->starts, 2);
    ASSERT_TRUE(n.waitForAudio(kChunkFrames));
    n.audio->advance(kChunkFrames);
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 30", "chunk 0 0", "range 1 40" }));
    EXPECT_EQ(n.synth->voices.last(), "af_bella");
}

// A chunk with empty text yields no frames and is reported as played at once, with an empty range.
TEST(NeuralVoiceEngine, AChunkWithoutAudioCountsAsPlayedAtOnce)
{
    NeuralEngine n;
    n.engine.speak({ { "", 0, 0 } }, 1.0, std::nullopt);
    ASSERT_TRUE(n.waitForLines(3));
    EXPECT_EQ(n.delegate.lines, (QStringList { "range 0 0", "chunk 0 0", "all 0" }));
    EXPECT_EQ(n.delegate.ranges[0], (SpeechRange { 0, 0 }));
}

TEST(NeuralVoiceEngine, VoiceNamesFallBackToTheDefaultVoice)
{
    // Only "natural:" followed by a known voice name selects that voice; a missing identifier,
    // another scheme or an unknown name gives af_heart.
    const QList<std::pair<std::optional<QString>, QString>> cases {
        { "natural:bf_emma", "bf_emma" },
        { std::nullopt, "af_heart" },
        { "en-us", "af_heart" },
        { "natural:zz_nobody", "af_heart" },
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(NeuralVoiceEngine::voiceName(identifier), name) << identifier.value_or("-").toStdString();
}

} // namespace

namespace {

// With no sound server the real audio stream cannot start: the run must end at once.
TEST(NeuralVoiceEngine, WithoutASoundServerTheRunEndsBeforeSpeakReturns)
{
    // Without an audio output argument the engine uses the real stream, which cannot start because
    // this server is never started.
    SoundServer server; // never started
    auto synth = std::make_shared<FakeNeuralSynthesizer>();
    NeuralVoiceEngine engine { synth };
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    engine.speak({ { "Hello.", 0, 6 } }, 1.0, std::nullopt);
    EXPECT_EQ(delegate.lines, (QStringList { "no sound", "all 1" }));
}

} // namespace

namespace {

// The generated model's audio plays to the end on a sound server.
TEST(NeuralVoiceEngine, PlaysThroughTheSoundServer)
{
    if (SherpaOnnxApi::unsupportedReason()) GTEST_SKIP() << "sherpa-onnx is not installed";
    SoundServer server;
    ASSERT_TRUE(server.start()) << "pulseaudio is missing: run scripts/setup.sh";
    QTemporaryDir dir;
    // Writes a small generated model into the temporary directory for the real synthesizer to
    // load.
    ASSERT_TRUE(tinykokoro::writeTo(dir.path()));
    NeuralVoiceEngine engine { std::make_shared<SherpaOnnxSynthesizer>(dir.path()) };
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    engine.speak({ { "One.", 0, 4 }, { "Two.", 5, 9 } }, 1.0, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.lines.contains("all 0"); }, testsupport::patienceMs))
        << delegate.lines.join('|').toStdString();
    // The second chunk reports its start offset 5.
    EXPECT_EQ(delegate.lines, (QStringList { "range 0 0", "chunk 0 0", "range 1 5", "chunk 1 0", "all 0" }));
}

} // namespace

namespace {

// Holds Qt's global pool to one thread, as one processor does. Should the GUI thread wait on that
// pool for longer than `limit`, a second thread is let in so that the wait ends, and recorded.
class OneThreadGlobalPool {
public:
    // Saves the pool's maximum thread count so the destructor can restore it.
    explicit OneThreadGlobalPool(std::chrono::milliseconds limit)
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        m_watchdog = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            // The predicate guards against spurious wakeups; if finish() is not called within the
            // limit, the watchdog raises the pool to two threads and records that it had to.
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                m_waited = true;
                QThreadPool::globalInstance()->setMaxThreadCount(2);
            }
        });
    }
    ~OneThreadGlobalPool()
    {
        // finish() is safe to call a second time here because the thread is joined only while
        // joinable.
        finish();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    // Whether the watchdog had to let a second thread in.
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            // Set under the lock so the watchdog's predicate cannot miss it between its check and
            // its wait.
            m_finished = true;
        }
        m_done.notify_all();
        if (m_watchdog.joinable()) m_watchdog.join();
        return m_waited;
    }

private:
    int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_waited = false;
    std::thread m_watchdog;
};

// Draws a large picture scaled, as a window draws its backdrop: Qt spreads the work over the global
// pool and waits for it.
QImage drawScaled()
{
    // Scaling a 2400x1600 picture into 1920x1080 with smooth transformation is the work the
    // comment above describes Qt spreading over the global pool.
    QImage picture(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(40, 90, 160, 200));
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(target.rect()), picture);
    painter.end();
    return target;
}

// Held to one processor the global pool has one thread. A producer waiting there for the GUI thread
// to take its buffers would leave the GUI thread's drawing queued behind it for good.
TEST(NeuralVoiceEngine, PlaysWhileTheGuiThreadDrawsOnAOneThreadGlobalPool)
{
    if (SherpaOnnxApi::unsupportedReason()) GTEST_SKIP() << "sherpa-onnx is not installed";
    SoundServer server;
    ASSERT_TRUE(server.start()) << "pulseaudio is missing: run scripts/setup.sh";
    QTemporaryDir dir;
    ASSERT_TRUE(tinykokoro::writeTo(dir.path()));
    // Ten seconds is far longer than the drawing needs, so a watchdog that fires means the drawing
    // was stuck behind the voice.
    OneThreadGlobalPool pool(std::chrono::seconds(10));
    NeuralVoiceEngine engine { std::make_shared<SherpaOnnxSynthesizer>(dir.path()) };
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    QList<SpeechChunk> sentences;
    for (int i = 0; i < 5; ++i)
        sentences << SpeechChunk { QStringLiteral("One."), i * 5, i * 5 + 4 };
    engine.speak(sentences, 1.0, std::nullopt);
    // The first buffer is playing: the producer is ahead, waiting for it to finish.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return delegate.lines.contains("range 0 0"); }, testsupport::patienceMs))
        << delegate.lines.join('|').toStdString();
    EXPECT_FALSE(drawScaled().isNull());
    // false means the drawing ended on the single thread without the watchdog's help.
    EXPECT_FALSE(pool.finish()) << "the drawing waited for the voice";
    // The server shows that sound really played.
    EXPECT_TRUE(server.audible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.lines.contains("all 0"); }, testsupport::patienceMs))
        << delegate.lines.join('|').toStdString();
}

} // namespace

namespace {

// The engine is destroyed right after speak while its producer may still be at work; 200 ms later
// not even the first range report may have reached the delegate.
TEST(NeuralVoiceEngine, ResultsArrivingAfterTheEngineIsGoneAreDropped)
{
    auto synth = std::make_shared<FakeNeuralSynthesizer>();
    RecordingDelegate delegate;
    {
        NeuralVoiceEngine engine { synth, std::make_unique<FakeAudioOutput>() };
        engine.setDelegate(&delegate);
        engine.speak(chunks(4), 1.0, std::nullopt);
    }
    QTest::qWait(200);
    EXPECT_TRUE(delegate.lines.isEmpty());
}

} // namespace
