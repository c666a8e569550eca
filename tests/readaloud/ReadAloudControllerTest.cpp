/*
 * Drives ReadAloudController over a ScriptedSpeechEngine whose test calls report ranges, finish
 * chunks, fail, cancel or lose the sound output. It checks the playback state, notices, page
 * progress and stop offsets that result. Texts come from bookText, so sentences start every 50
 * characters, and a 5000-character book of 10 pages has 500 characters a page. The controller
 * reports through onProgress, onStopped and onFinishedAll, which the fixture records. Sound-output
 * checks go through the soundOutputAvailable hook and are answered later on the event loop.
 */
#include "features/readaloud/ReadAloudController.h"

#include "BookText.h"
#include "common/Patience.h"
#include "common/ScriptedSpeechEngine.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using Playback = ReadAloudState::Playback;

// One onStopped call, the book and the offset it was given, compared as a whole.
struct Stop {
    QUuid book;
    qint64 offset;
    bool operator==(const Stop&) const = default;
};

// A controller over a scripted engine, with every callback recorded.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        // The fixture keeps a raw pointer to script the engine; the controller owns it.
        auto scripted = std::make_unique<ScriptedSpeechEngine>();
        engine = scripted.get();
        controller = std::make_unique<ReadAloudController>(std::move(scripted));
        // pages collects each page onProgress reports, stops each stop, and finishes the cancelled
        // flag of each onFinishedAll.
        controller->onProgress = [this](qint64 page) { pages.push_back(page); };
        controller->onStopped = [this](const QUuid& id, qint64 offset) { stops.push_back({ id, offset }); };
        controller->onFinishedAll = [this](bool cancelled) { finishes.push_back(cancelled); };
    }

    const QString text = bookText(5000);
    const QUuid book = QUuid::createUuid();
    ScriptedSpeechEngine* engine = nullptr;
    std::unique_ptr<ReadAloudController> controller;
    std::vector<qint64> pages;
    std::vector<Stop> stops;
    std::vector<bool> finishes;
};

// A sound-output question answered as the real one is: later, on the GUI thread.
std::function<void(std::function<void(bool)>)> answerLater(const bool& available)
{
    // available is captured by reference, so a test can flip it between questions; it is read only
    // when the timer fires, and it must outlive every question the controller puts.
    return [&available](std::function<void(bool)> answer) {
        // A zero-delay singleShot answers on a later turn of the event loop, never inside the call
        // that asked.
        QTimer::singleShot(0, [&available, answer] { answer(available); });
    };
}

} // namespace

TEST_F(ControllerTest, PlayWithNothingLeftToSpeakChangesNothing)
{
    controller->setRate(1.15);
    const ReadAloudState before = controller->state();
    // Empty or whitespace-only text gives false and leaves the notice at none.
    EXPECT_FALSE(controller->play(QString(), book, 0, 10));
    EXPECT_FALSE(controller->play(u" \n\t"_qs, book, 0, 10));
    // 4960 lies inside the last sentence, which starts at 4950.
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::none);
    EXPECT_FALSE(controller->play(text, book, 4960, 10));
    EXPECT_EQ(controller->state(), before);
    EXPECT_TRUE(engine->calls.isEmpty());
    // Only the start inside the last sentence sets endOfBook; the state, rate included, is
    // unchanged and the engine saw no call.
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::endOfBook);
}

TEST_F(ControllerTest, TheEndOfTheBookIsToldUntilPlaybackStartsAgain)
{
    ASSERT_TRUE(controller->play(text, book, 4000, 10));
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::none);
    QSignalSpy changes(controller.get(), &ReadAloudController::stateChanged);
    // Finishing the run from 4000 reaches the end, so the notice turns to endOfBook and
    // stateChanged fires.
    engine->finishRun();
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::endOfBook);
    EXPECT_FALSE(changes.isEmpty());
    ASSERT_TRUE(controller->play(text, book, 0, 10));
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::none);
}

TEST_F(ControllerTest, NoSoundOutputIsToldAndPlaybackStartsWhenOneAppears)
{
    bool available = false;
    controller->soundOutputAvailable = answerLater(available);
    engine->failOnSpeak = true;
    // play returns true even though speak fails at once; the stop is reported at the start offset,
    // 2000.
    EXPECT_TRUE(controller->play(text, book, 2000, 10));
    EXPECT_EQ(controller->state().playback, Playback::stopped);
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::noSoundOutput);
    EXPECT_EQ(stops, (std::vector<Stop> { { book, 2000 } }));

    QTest::qWait(1200); // still none: nothing is tried
    EXPECT_EQ(engine->speaks.size(), 1);
    available = true;
    // Once the hook answers yes, the controller speaks again from the stored offset without
    // another play call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->speaks.size() == 2; }, testsupport::patienceMs));
    EXPECT_EQ(controller->state().playback, Playback::playing);
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::none);
    EXPECT_EQ(engine->chunks().first().startOffset, 2000);
}

TEST_F(ControllerTest, ListeningGoesOnAtTheWordWhereTheSoundWent)
{
    bool available = false;
    controller->soundOutputAvailable = answerLater(available);
    for (const bool paused : { false, true }) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        stops.clear();
        ASSERT_TRUE(controller->play(text, book, 2000, 10));
        // Inside the one-word sentence that starts at 2050.
        engine->reportRange(1, 2060);
        if (paused) controller->pause();
        // Losing the output stops playback, whether playing or paused, and reports the furthest
        // reported offset, 2060.
        engine->loseSoundOutput();
        EXPECT_EQ(controller->state().playback, Playback::stopped);
        EXPECT_EQ(controller->notice(), ReadAloudController::Notice::noSoundOutput);
        EXPECT_EQ(stops, (std::vector<Stop> { { book, 2060 } }));

        const qsizetype speaks = engine->speaks.size();
        QTest::qWait(1200);
        EXPECT_EQ(engine->speaks.size(), speaks);
        available = true;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return engine->speaks.size() == speaks + 1; }, testsupport::patienceMs));
        EXPECT_EQ(controller->notice(), ReadAloudController::Notice::none);
        // A run that was paused comes back paused; one that was playing comes back playing.
        EXPECT_EQ(controller->state().playback, paused ? Playback::paused : Playback::playing);
        const SpeechChunk first = engine->chunks().first();
        // From that word's start, not from the next sentence.
        EXPECT_EQ(first.startOffset, 2050);
        // Stopping and resetting availability makes the second round start from the same state.
        controller->stop();
        available = false;
    }
}

TEST_F(ControllerTest, LooksForASoundOutputLessOftenWhileNoneIsFoundAndNotAtAllOnceTheUserActs)
{
    QElapsedTimer clock;
    QList<qint64> asked; // when each question was put
    QList<std::function<void(bool)>> answers;
    controller->soundOutputAvailable = [&](std::function<void(bool)> answer) {
        asked << clock.elapsed();
        answers << answer;
    };
    // Answers no to the latest question on a later event-loop turn.
    const auto answerNo = [&] { QTimer::singleShot(0, [answer = answers.last()] { answer(false); }); };
    engine->failOnSpeak = true;
    clock.start();
    ASSERT_TRUE(controller->play(text, book, 2000, 10));
    ASSERT_EQ(controller->notice(), ReadAloudController::Notice::noSoundOutput);

    // An unanswered question is not put again, however long the answer takes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 1; }, testsupport::patienceMs));
    QTest::qWait(1500);
    EXPECT_EQ(asked.size(), 1);
    // Each no waits twice as long as the one before: 1 s, 2 s, 4 s (a busy machine only adds).
    clock.restart();
    answerNo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 2; }, testsupport::patienceMs));
    // The bounds sit a tenth under 2 s and 4 s, so a slow run only makes them easier to meet.
    EXPECT_GE(asked[1], 1800);
    clock.restart();
    answerNo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 3; }, testsupport::patienceMs));
    EXPECT_GE(asked[2], 3600);
    // None of the questions led to a new speak; only the first, failed one was made.
    EXPECT_EQ(engine->speaks.size(), 1);

    // The user starts listening again before the answer: a late yes starts nothing more.
    ASSERT_TRUE(controller->play(text, book, 2000, 10));
    // The user's play has already spoken, so a yes to the old question must not speak a third
    // time.
    answers.last()(true);
    EXPECT_EQ(engine->speaks.size(), 2);
    controller->stop();
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::none);
    // After the user's stop no question is put, so asked stays at 3.
    QTest::qWait(1500); // stopped by the user: nothing is asked
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(ControllerTest, SpokenProgressBecomesPages)
{
    controller->setVoice(u"natural:af_heart"_qs);
    ASSERT_TRUE(controller->play(text, book, 1500, 10));
    // 1500 at 500 characters a page is page 3; starting there reports no progress.
    EXPECT_EQ(controller->currentPage(), 3);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(
        controller->state(), ReadAloudState(Playback::playing, book, 1500, 1.0, u"natural:af_heart"_qs));
    ASSERT_EQ(engine->speaks.size(), 1);
    EXPECT_EQ(engine->speaks[0].chunks.front().startOffset, 1500);
    EXPECT_EQ(engine->speaks[0].rate, 1.0);
    EXPECT_EQ(engine->speaks[0].voice, u"natural:af_heart"_qs);

    engine->reportRange(0, 1700);
    EXPECT_TRUE(pages.empty());
    // 1700 is still on page 3, so state().offset keeps the start until the page changes.
    EXPECT_EQ(controller->state().offset, 1500); // same page: not recorded yet
    engine->reportRange(3, 2010);
    // 2010 reaches page 4: one progress call, and the offset moves to 2010.
    EXPECT_EQ(pages, (std::vector<qint64> { 4 }));
    EXPECT_EQ(controller->state().offset, 2010);
    // A report behind the furthest character never moves the page back.
    engine->reportRange(0, 1600);
    EXPECT_EQ(controller->currentPage(), 4);
    EXPECT_EQ(pages.size(), 1u);

    // A finished chunk records its end even on an unchanged page.
    engine->finishChunk(3);
    // The finished chunk's own end, 2099, becomes the offset, though the page is still 4.
    EXPECT_EQ(engine->chunks()[3].endOffset, 2099);
    EXPECT_EQ(controller->state().offset, 2099);
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(ControllerTest, OnePageBooksNeverReportProgress)
{
    for (const qint64 total : { 0, 1 }) {
        // With 0 or 1 pages, currentPage stays 0 and no progress is reported, yet each run still
        // stops at the text's end, 5000.
        ASSERT_TRUE(controller->play(text, book, 0, total));
        engine->reportRange(0, 4000);
        engine->finishRun();
        EXPECT_EQ(controller->currentPage(), 0);
    }
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(stops, (std::vector<Stop> { { book, 5000 }, { book, 5000 } }));
}

TEST_F(ControllerTest, ControlsOnlyActInTheirPlayback)
{
    controller->pause();
    controller->resume();
    controller->stop();
    // While stopped, pause, resume and stop reach neither the engine nor onStopped.
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_TRUE(stops.empty());

    ASSERT_TRUE(controller->play(text, book, 0, 10));
    controller->resume();
    controller->pause();
    controller->pause();
    EXPECT_EQ(controller->state().playback, Playback::paused);
    controller->resume();
    controller->resume();
    EXPECT_EQ(controller->state().playback, Playback::playing);
    // Repeated or out-of-place controls are dropped, so the engine sees one call per real change.
    EXPECT_EQ(engine->calls, (QStringList { u"speak"_qs, u"pause"_qs, u"resume"_qs }));
}

TEST_F(ControllerTest, StopReportsTheFurthestCharacterOnce)
{
    ASSERT_TRUE(controller->play(text, book, 2000, 10));
    engine->reportRange(0, 2345);
    // 2345 is on the same page as 2000 (2000 to 2499), so the state keeps 2000 until the stop.
    EXPECT_EQ(controller->state().offset, 2000);
    QSignalSpy stateChanges(controller.get(), &ReadAloudController::stateChanged);
    controller->stop();
    controller->stop();
    // The first stop reports the furthest character, 2345; the second finds nothing playing and
    // reports nothing.
    EXPECT_EQ(stops, (std::vector<Stop> { { book, 2345 } }));
    EXPECT_EQ(engine->calls.last(), u"stop"_qs);
    EXPECT_EQ(controller->state(), ReadAloudState(Playback::stopped, book, 2345, 1.0, std::nullopt));
    EXPECT_FALSE(stateChanges.isEmpty());
    // A user stop is not a finish, so onFinishedAll is not called.
    EXPECT_TRUE(finishes.empty());
}

TEST_F(ControllerTest, NormalEndReportsTheLastPageAndTheWholeText)
{
    ASSERT_TRUE(controller->play(text, book, 3000, 10));
    engine->finishRun();
    EXPECT_EQ(controller->currentPage(), 9);
    // From 3000 (page 6) the run passes pages 7, 8 and 9, the last of 10, each reported once, and
    // stops at 5000 with a finish that is not cancelled.
    EXPECT_EQ(pages, (std::vector<qint64> { 7, 8, 9 }));
    EXPECT_EQ(stops, (std::vector<Stop> { { book, 5000 } }));
    EXPECT_EQ(finishes, (std::vector<bool> { false }));
    EXPECT_EQ(controller->state().playback, Playback::stopped);
}

TEST_F(ControllerTest, SystemCancelReportsOneStop)
{
    ASSERT_TRUE(controller->play(text, book, 0, 10));
    engine->reportRange(0, 120);
    engine->systemCancel(0);
    // A cancel from the system reports the reached 120 once and a finish marked cancelled.
    EXPECT_EQ(stops, (std::vector<Stop> { { book, 120 } }));
    EXPECT_EQ(finishes, (std::vector<bool> { true }));
    EXPECT_EQ(controller->state().playback, Playback::stopped);
}

TEST_F(ControllerTest, FailedRunReportsTheOffsetRecordedSoFar)
{
    ASSERT_TRUE(controller->play(text, book, 2000, 10));
    engine->reportRange(0, 2345);
    engine->fail();
    // After a failure the stop carries 2000, the offset held in the state, not the reported 2345
    // on the same page.
    EXPECT_EQ(stops, (std::vector<Stop> { { book, 2000 } }));
    EXPECT_EQ(finishes, (std::vector<bool> { true }));

    // Failing before speak() returns leaves playback stopped, not playing.
    engine->failOnSpeak = true;
    EXPECT_TRUE(controller->play(text, book, 100, 10));
    EXPECT_EQ(controller->state().playback, Playback::stopped);
    // The failed start still reports a stop, at its own offset of 100.
    EXPECT_EQ(stops.back(), (Stop { book, 100 }));
}

TEST_F(ControllerTest, RateChangeWhilePausedRestartsPausedAtTheNextSentence)
{
    ASSERT_TRUE(controller->play(text, book, 2000, 10));
    engine->reportRange(0, 2345);
    controller->pause();
    // The rate steps from 1.0 to 1.15.
    controller->cycleRate();
    EXPECT_EQ(controller->state().playback, Playback::paused);
    EXPECT_EQ(controller->state().rate, 1.15);
    // A rate change while paused speaks anew and pauses at once, so nothing is heard until resume.
    EXPECT_EQ(engine->calls, (QStringList { u"speak"_qs, u"pause"_qs, u"speak"_qs, u"pause"_qs }));
    EXPECT_EQ(engine->speaks.last().rate, 1.15);
    // The reached 2345 lies in the sentence starting at 2300, so the new run begins at the next
    // one, 2350.
    EXPECT_EQ(engine->speaks.last().chunks.front().startOffset, 2350);

    controller->resume();
    EXPECT_EQ(engine->calls.last(), u"resume"_qs);
    EXPECT_EQ(controller->state().playback, Playback::playing);
    // A rate restart is not a stop, so onStopped is not called.
    EXPECT_TRUE(stops.empty());
}

TEST_F(ControllerTest, RestartsKeepTheRunWhenNoSentenceIsLeft)
{
    ASSERT_TRUE(controller->play(text, book, 4900, 10));
    // 4960 is inside the last sentence, which starts at 4950, so there is no later sentence to
    // restart at; the new rate and voice go into the state and the run goes on.
    engine->reportRange(0, 4960);
    controller->setRate(1.3);
    controller->setVoice(u"natural:bm_george"_qs);
    EXPECT_EQ(engine->calls, (QStringList { u"speak"_qs }));
    EXPECT_EQ(controller->state().rate, 1.3);
    EXPECT_EQ(controller->state().playback, Playback::playing);

    // While stopped the settings wait for the next play; an empty voice is the automatic one.
    controller->stop();
    controller->setVoice(u""_qs);
    controller->setRate(0.1);
    // Only speak and stop: settings changed while stopped make no engine call.
    EXPECT_EQ(engine->calls.size(), 2);
    ASSERT_TRUE(controller->play(text, book, 0, 10));
    EXPECT_EQ(engine->speaks.last().voice, std::nullopt);
    // The empty voice reaches the engine as nullopt, and a rate of 0.1 comes out as 0.7.
    EXPECT_EQ(engine->speaks.last().rate, 0.7);
}

TEST_F(ControllerTest, PlayOverALiveRunMakesNoStop)
{
    ASSERT_TRUE(controller->play(text, book, 2000, 10));
    engine->reportRange(0, 2600);
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(controller->play(text, other, 0, 10));
    // Replacing the run with one for another book reports no stop for the first.
    EXPECT_TRUE(stops.empty());
    EXPECT_EQ(controller->currentPage(), 0);
    EXPECT_EQ(controller->state(), ReadAloudState(Playback::playing, other, 0, 1.0, std::nullopt));
}

// Only what is spoken first is cut before the voice starts: a long book reaches the engine a
// stretch at a time, each going on where the last one ended, until the book's end.
TEST_F(ControllerTest, ALongBookReachesTheEngineAStretchAtATime)
{
    const qint64 length = 200'000;
    ASSERT_TRUE(controller->play(bookText(length), book, 1000, 100));
    ASSERT_EQ(engine->speaks.size(), 1);
    // Only a bounded first batch, under twice chunksAtOnce, is handed to speak.
    EXPECT_LT(engine->chunks().size(), 2 * ReadAloudController::chunksAtOnce);
    EXPECT_EQ(engine->chunks().front().startOffset, 1000);

    engine->finishRun();
    EXPECT_EQ(engine->speaks.size(), 1);
    // The rest arrives through more than one append to the same run, not through new speaks.
    EXPECT_GT(engine->calls.count(u"append"_qs), 1);
    const QList<SpeechChunk>& spoken = engine->chunks();
    for (qsizetype i = 1; i < spoken.size(); ++i)
        ASSERT_EQ(spoken[i].startOffset, spoken[i - 1].endOffset + 1) << i;
    EXPECT_EQ(spoken.back().endOffset, length);
    EXPECT_EQ(stops, (std::vector<Stop> { { book, length } }));
    EXPECT_EQ(controller->notice(), ReadAloudController::Notice::endOfBook);

    // A restart at another rate, deep in the book, starts at the next sentence there.
    ASSERT_TRUE(controller->play(bookText(length), book, 0, 100));
    qsizetype at = 0;
    // Finishes chunks until reaching the one that holds 150020, then reports a position inside it.
    for (; engine->chunks()[at].endOffset < 150'020; ++at)
        engine->finishChunk(at);
    engine->reportRange(at, 150'020);
    controller->cycleRate();
    // 150020 lies in the sentence starting at 150000, so the restart begins at the next one,
    // 150050.
    EXPECT_EQ(engine->speaks.last().chunks.front().startOffset, 150'050);
}
