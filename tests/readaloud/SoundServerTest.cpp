// Read-aloud against a real sound server that goes away and comes back, for both voices.
#include "common/SoundServer.h"
#include "TinyKokoroModel.h"
#include "common/Patience.h"

#include "features/readaloud/ReadAloudController.h"
#include "speech/NeuralVoiceEngine.h"
#include "speech/SherpaOnnxApi.h"
#include "speech/SherpaOnnxSynthesizer.h"
#include "speech/SoundOutputWatcher.h"
#include "speech/SystemVoiceEngine.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Playback = ReadAloudState::Playback;

// Hands everything to the real engine and keeps where each run starts.
class WatchedEngine final : public SpeechEngine {
public:
    explicit WatchedEngine(std::unique_ptr<SpeechEngine> inner)
        : m_inner(std::move(inner))
    {
    }
    QList<qsizetype> starts; // the first chunk's offset of every speak

    void setDelegate(SpeechEngineDelegate* delegate) override
    {
        SpeechEngine::setDelegate(delegate);
        m_inner->setDelegate(delegate);
    }
    bool isSpeaking() const override { return m_inner->isSpeaking(); }
    void speak(const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voice) override
    {
        if (!chunks.isEmpty()) starts << chunks.first().startOffset;
        m_inner->speak(chunks, rate, voice);
    }
    void append(const QList<SpeechChunk>& chunks) override { m_inner->append(chunks); }
    void pause() override { m_inner->pause(); }
    void resume() override { m_inner->resume(); }
    void stop() override { m_inner->stop(); }

private:
    std::unique_ptr<SpeechEngine> m_inner;
};

// The longest time the GUI thread's event loop went unserved since it was made.
class GuiStall {
public:
    GuiStall()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(5);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { beat(); });
        m_sinceBeat.start();
        m_beat.start();
    }
    qint64 longestMs()
    {
        beat();
        return m_longest;
    }

private:
    void beat() { m_longest = std::max(m_longest, m_sinceBeat.restart()); }

    QTimer m_beat;
    QElapsedTimer m_sinceBeat;
    qint64 m_longest = 0;
};

// Well above what a busy machine's scheduling adds (up to about 270 ms seen with every core taken),
// far below the seconds a window waits when it asks a stopped sound server on the GUI thread.
constexpr qint64 stallBound = 500;

enum class Voice { system, natural };

// Plain sentences, long enough to be still speaking when the server goes.
QString longText()
{
    QStringList sentences;
    for (int i = 0; i < 60; ++i)
        sentences << QStringLiteral("This is sentence number %1 of a book that is read aloud.").arg(i + 1);
    return sentences.join(u' ');
}

class SoundServerTest : public ::testing::TestWithParam<Voice> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SoundServer::installed()) << "pulseaudio is missing: run scripts/setup.sh";
        std::unique_ptr<SpeechEngine> inner;
        if (GetParam() == Voice::system) {
            inner = std::make_unique<SystemVoiceEngine>();
        } else {
            if (SherpaOnnxApi::unsupportedReason()) GTEST_SKIP() << "sherpa-onnx is not installed";
            ASSERT_TRUE(tinykokoro::writeTo(model.path()));
            inner
                = std::make_unique<NeuralVoiceEngine>(std::make_shared<SherpaOnnxSynthesizer>(model.path()));
        }
        auto watched = std::make_unique<WatchedEngine>(std::move(inner));
        engine = watched.get();
        controller = std::make_unique<ReadAloudController>(std::move(watched));
        controller->onStopped = [this](const QUuid&, qint64 offset) { stops << offset; };
    }
    void TearDown() override
    {
        if (controller) controller->stop();
    }

    // Starts the server, its outputs watched as the session screen watches them.
    bool startServer()
    {
        if (!server.start()) return false;
        if (!outputs) outputs = std::make_unique<SoundOutputWatcher>();
        return true;
    }
    bool listening(int ms)
    {
        return QTest::qWaitFor(
            [&] {
                return controller->state().playback == Playback::playing
                    && controller->notice() == ReadAloudController::Notice::none;
            },
            ms);
    }
    bool noticeShown(int ms)
    {
        return QTest::qWaitFor(
            [&] {
                return controller->state().playback == Playback::stopped
                    && controller->notice() == ReadAloudController::Notice::noSoundOutput;
            },
            ms);
    }

    SoundServer server;
    std::unique_ptr<SoundOutputWatcher> outputs;
    QTemporaryDir model;
    const QString text = longText();
    const QUuid book = QUuid::createUuid();
    WatchedEngine* engine = nullptr;
    std::unique_ptr<ReadAloudController> controller;
    QList<qint64> stops;
};

TEST_P(SoundServerTest, AServerThatRestartsMidSpeechTakesListeningOnAtTheWord)
{
    ASSERT_TRUE(startServer());
    // Many pages, so that every few characters spoken show as a new page.
    ASSERT_TRUE(controller->play(text, book, 0, 1000));
    ASSERT_TRUE(server.audible());
    // Past the first chunk's start, so that going on from the start would show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->currentPage() > 0; }, testsupport::patienceMs));
    ASSERT_EQ(engine->starts.size(), 1);

    server.kill();
    ASSERT_TRUE(noticeShown(testsupport::patienceMs));
    ASSERT_EQ(stops.size(), 1);
    const qint64 stoppedAt = stops.first();
    EXPECT_GT(stoppedAt, 0);
    QTest::qWait(1500); // still gone: nothing starts
    EXPECT_EQ(engine->starts.size(), 1);

    ASSERT_TRUE(startServer());
    ASSERT_TRUE(listening(testsupport::patienceMs));
    EXPECT_TRUE(server.audible());
    ASSERT_GE(engine->starts.size(), 2);
    // The word where it stopped, or the next one when it stopped between two.
    EXPECT_GE(engine->starts.last(), stoppedAt);
    EXPECT_LE(engine->starts.last(), stoppedAt + 1);
}

TEST_P(SoundServerTest, AServerThatStartsAfterPlayStartsListening)
{
    GuiStall stall;
    ASSERT_TRUE(controller->play(text, book, 0, 1000));
    ASSERT_TRUE(noticeShown(testsupport::patienceMs));
    QTest::qWait(1500);
    EXPECT_EQ(controller->state().playback, Playback::stopped);
    EXPECT_LT(stall.longestMs(), stallBound);

    ASSERT_TRUE(startServer());
    GuiStall after;
    ASSERT_TRUE(listening(testsupport::patienceMs));
    QTest::qWait(1000); // the first second back
    EXPECT_LT(after.longestMs(), stallBound);
    EXPECT_TRUE(server.audible());
    EXPECT_EQ(engine->starts.last(), 0);
}

TEST_P(SoundServerTest, PlayOnAHungServerNeitherHoldsTheWindowNorClaimsToListen)
{
    ASSERT_TRUE(startServer());
    server.hang();
    GuiStall stall;
    ASSERT_TRUE(controller->play(text, book, 0, 1000));
    ASSERT_TRUE(noticeShown(testsupport::patienceMs));
    QTest::qWait(2500); // a look for the output meets the hung server
    EXPECT_LT(stall.longestMs(), stallBound);

    GuiStall after;
    server.wake();
    ASSERT_TRUE(listening(testsupport::patienceMs));
    QTest::qWait(1000); // the first second back
    EXPECT_LT(after.longestMs(), stallBound);
    EXPECT_TRUE(server.audible());
    EXPECT_EQ(engine->starts.last(), 0);
}

TEST_P(SoundServerTest, AServerThatHangsMidSpeechIsToldAndListeningComesBackWithIt)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(controller->play(text, book, 0, 1000));
    ASSERT_TRUE(server.audible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->currentPage() > 0; }, testsupport::patienceMs));

    GuiStall stall;
    server.hang();
    ASSERT_TRUE(noticeShown(testsupport::patienceMs));
    ASSERT_EQ(stops.size(), 1);
    const qint64 stoppedAt = stops.first();
    QTest::qWait(2500); // a look for the output meets the hung server
    EXPECT_LT(stall.longestMs(), stallBound);

    GuiStall after;
    server.wake();
    ASSERT_TRUE(listening(testsupport::patienceMs));
    QTest::qWait(1000); // the first second back
    EXPECT_LT(after.longestMs(), stallBound);
    EXPECT_TRUE(server.audible());
    EXPECT_GE(engine->starts.last(), stoppedAt);
    EXPECT_LE(engine->starts.last(), stoppedAt + 1);
}

// The session screen pauses the voice when an output comes or goes or another becomes the default.
TEST(SoundOutputWatcherTest, TellsWhenAnOutputComesGoesOrBecomesTheDefault)
{
    SoundServer server;
    ASSERT_TRUE(server.start());
    SoundOutputWatcher watcher;
    QSignalSpy changes(&watcher, &SoundOutputWatcher::outputsChanged);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.pactl({ QStringLiteral("list"), QStringLiteral("clients") }).contains("Tomelio");
        },
        testsupport::patienceMs));

    QString module;
    const std::function<void()> steps[] = {
        [&] {
            module = QString::fromUtf8(
                server.pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                    QStringLiteral("sink_name=other") }))
                         .trimmed();
        },
        [&] {
            server.pactl({ QStringLiteral("set-default-sink"), QStringLiteral("other") });
        },
        [&] {
            server.pactl({ QStringLiteral("unload-module"), module });
        },
    };
    int step = 0;
    for (const auto& change : steps) {
        SCOPED_TRACE(++step);
        changes.clear();
        change();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.isEmpty(); }, testsupport::patienceMs));
    }
}

INSTANTIATE_TEST_SUITE_P(Voices, SoundServerTest, ::testing::Values(Voice::system, Voice::natural),
    [](const ::testing::TestParamInfo<Voice>& info) {
        return std::string(info.param == Voice::system ? "System" : "Natural");
    });

} // namespace
