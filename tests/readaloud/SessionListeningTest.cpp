#include "app/scene/SessionListening.h"

#include "BookText.h"
#include "CoordinatorFixture.h"
#include "common/Patience.h"
#include "common/ScriptedSpeechEngine.h"
#include "core/model/Json.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using Playback = ReadAloudState::Playback;

// A session running on one book, its controller speaking through a scripted engine.
struct ListeningTest : CoordinatorFixture {
    ScriptedSpeechEngine* engine = nullptr;
    std::unique_ptr<SessionListening> listening;
    QUuid bookID;

    ListeningTest()
    {
        makeReadAloud = [this] {
            auto scripted = std::make_unique<ScriptedSpeechEngine>();
            engine = scripted.get();
            return std::make_unique<ReadAloudController>(std::move(scripted));
        };
    }

    void start(const QString& text, qint64 totalPages, qint64 bookmark = 0,
        std::optional<qint64> savedOffset = std::nullopt)
    {
        // The coordinator before may still be saving; it must not write over the new seed.
        listening.reset();
        coordinator.reset();
        PersistedBook entry = book(u"Book"_qs, totalPages, bookmark);
        entry.text = text;
        bookID = entry.book.id;
        seed({ entry }, [&](PersistedState& state) {
            if (savedOffset) state.audioOffsets.insert(Json::uuidString(bookID), *savedOffset);
        });
        make();
        coordinator->fireBook(0, clock);
        ASSERT_NE(coordinator->liveSession(), nullptr);
        LiveSession& live = *coordinator->liveSession();
        live.session().blurFinished(clock);
        live.session().startReading(clock);
        listening = std::make_unique<SessionListening>(
            *coordinator, live, [this]() -> const LoadedBook* { return &coordinator->books()[0]; },
            totalPages);
        listening->configureSpeech();
    }

    // Play, pause or resume, and wait for a start's chunks.
    void toggle()
    {
        listening->toggleSpeech();
        QTRY_VERIFY_WITH_TIMEOUT(!listening->isStarting(), testsupport::patienceMs);
    }

    ReadAloudController& controller() const { return coordinator->liveSession()->readAloud(); }
    QStringList tags() const
    {
        QStringList out;
        for (const RailItem& item : listening->listenGroup())
            out << item.id + u':' + item.icon + u':' + item.tag + (item.disabled ? u":off"_qs : QString());
        return out;
    }
};

} // namespace

TEST_F(ListeningTest, PlaybackStartsAtTheFurtherOfSavedPositionAndBookmark)
{
    const struct {
        qint64 totalPages, bookmark;
        std::optional<qint64> saved;
        qint64 offset;
    } cases[] = {
        { 10, 3, 1720, 1720 },
        { 10, 3, 900, 1500 },
        { 10, 0, std::nullopt, 0 },
        { 10, 3, -40, 1500 },
        { 10, 3, 9000, 5000 },
        { 1, 0, 2600, 2600 },
    };
    for (const auto& c : cases) {
        start(bookText(5000), c.totalPages, c.bookmark, c.saved);
        EXPECT_EQ(listening->resumeOffset(coordinator->books()[0]), c.offset)
            << "bookmark " << c.bookmark << " saved " << c.saved.value_or(-1);
    }
}

TEST_F(ListeningTest, StartPushesTheAppSettingsAndSpeaksFromTheResumePoint)
{
    start(bookText(5000), 10, 3, 1720);
    coordinator->setSpeechRate(1.15);
    coordinator->setSpeechVoice(u"natural:bf_emma"_qs);
    toggle();
    ASSERT_EQ(engine->speaks.size(), 1);
    EXPECT_EQ(engine->speaks[0].rate, 1.15);
    EXPECT_EQ(engine->speaks[0].voice, u"natural:bf_emma"_qs);
    EXPECT_EQ(engine->speaks[0].chunks.front().startOffset, 1750);
    EXPECT_EQ(controller().state().playback, Playback::playing);

    toggle();
    EXPECT_EQ(controller().state().playback, Playback::paused);
    toggle();
    EXPECT_EQ(controller().state().playback, Playback::playing);
}

// Cleaning a long book and cutting it into chunks takes longer than a frame: Play leaves it to a
// worker and returns, and playback starts once the chunks are back.
TEST_F(ListeningTest, PlayLeavesCuttingTheTextToAWorker)
{
    start(bookText(5000), 10);
    listening->toggleSpeech();
    EXPECT_TRUE(engine->calls.isEmpty()) << "the text was cut on the GUI thread";
    EXPECT_EQ(controller().state().playback, Playback::stopped);
    listening->toggleSpeech(); // pressed again meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(controller().state().playback == Playback::playing, testsupport::patienceMs);
    EXPECT_EQ(engine->speaks.size(), 1);
}

// Play shows at once that listening is on its way, on the bar and the rail, until it starts.
TEST_F(ListeningTest, PlayShowsItsStartAtOnce)
{
    start(bookText(5000), 10);
    QSignalSpy changes(listening.get(), &SessionListening::startingChanged);
    listening->toggleSpeech();
    EXPECT_EQ(changes.size(), 1);
    const ReadAloudBar::Values starting = listening->barValues();
    EXPECT_TRUE(starting.isStarting);
    EXPECT_FALSE(starting.isPlaying);
    EXPECT_EQ(starting.positionText, u"Getting ready to read aloud\u2026"_qs);
    EXPECT_EQ(tags(), (QStringList { u"listen:ellipsis:Getting ready to read aloud"_qs }));

    QTRY_VERIFY_WITH_TIMEOUT(controller().state().playback == Playback::playing, testsupport::patienceMs);
    EXPECT_EQ(changes.size(), 2);
    EXPECT_FALSE(listening->barValues().isStarting);
    EXPECT_TRUE(listening->barValues().isPlaying);

    // A stop meanwhile ends the start as well.
    listening->stopSpeaking();
    listening->toggleSpeech();
    listening->stopSpeaking();
    EXPECT_FALSE(listening->barValues().isStarting);
    EXPECT_EQ(listening->listenPosition(), u"Listen to this section"_qs);
}

TEST_F(ListeningTest, NothingLeftToSpeakKeepsOfferingToStart)
{
    start(bookText(5000), 10, 0, 5000);
    toggle();
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_EQ(controller().state().playback, Playback::stopped);
    EXPECT_EQ(tags(), (QStringList { u"listen:speaker.wave.2:Read aloud"_qs }));
}

TEST_F(ListeningTest, SpokenPagesCountAsReadAndStopsStoreThePosition)
{
    start(bookText(5000), 10, 2);
    toggle();
    engine->reportRange(0, 2600);
    EXPECT_EQ(coordinator->liveSession()->furthestRel(), 3);
    EXPECT_EQ(coordinator->liveSession()->session().furthestPage, 3);

    listening->stopSpeaking();
    EXPECT_EQ(coordinator->audioOffset(bookID), 2600);
    EXPECT_EQ(stored().audioOffsets.value(Json::uuidString(bookID)), 2600);

    // The session ending while the voice speaks takes its controller down with it.
    toggle();
    coordinator->completeActive(std::nullopt, 1);
    EXPECT_EQ(coordinator->liveSession(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(listening->listenPosition(), QString());
    toggle();
}

// Play speaks what is in front of the reader once the reader has moved from where listening would
// resume: from the first sentence that starts on screen, wherever the pages put it; and where
// listening stopped once it has been played from there.
TEST_F(ListeningTest, PlayAfterReadingOnStartsAtTheFirstSentenceOnScreen)
{
    // Sentences of 50 characters, told apart by their numbers: the 62nd starts at 3100.
    QString text;
    for (int i = 0; i < 100; ++i)
        text += u"Sentence %1 says "_qs.arg(i, 3, 10, QChar(u'0')) + QString(30, u'a') + u". "_qs;
    text.chop(1);
    const QString sentence61 = text.mid(3050, 50);
    const struct {
        const char* name;
        std::optional<ScreenStart> screen;
        qint64 first;
    } cases[] = {
        // A sentence cut by the top edge: its end shows, the next one starts on screen.
        { "a sentence cut", ScreenStart { 0.6, sentence61.mid(30) + u" Sentence 062"_qs }, 3100 },
        { "a sentence at the top", ScreenStart { 0.6, u"Sentence 062 says"_qs }, 3100 },
        // The text tells the place where the pages put it elsewhere; written otherwise.
        { "away from its page", ScreenStart { 0.5, u"\n  SENTENCE\u00A0070 \u2014 says"_qs }, 3500 },
        // Text the book's text lacks: the place the pages give.
        { "text not in the book", ScreenStart { 0.63, u"Zyx wvu"_qs }, 3150 },
        // The reader cannot tell: the top of the page in view.
        { "nothing told", std::nullopt, 3000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(text, 10, 2, 1720);
        std::optional<ScreenStart> asked;
        listening->setScreenStart([&](auto answer) {
            asked = c.screen;
            // Told later, as a web page tells.
            QTimer::singleShot(0, [answer, screen = c.screen] { answer(screen); });
        });
        LiveSession& live = *coordinator->liveSession();
        live.trackShownPage(2);
        live.trackShownPage(6, 2);
        toggle();
        ASSERT_EQ(engine->speaks.size(), 1);
        EXPECT_EQ(engine->speaks[0].chunks.front().startOffset, c.first);
        // The voice counts from the page it started on.
        engine->reportRange(0, 4200);
        EXPECT_EQ(live.furthestRel(), 6);
        listening->stopSpeaking();
        // Not moved since: where listening stopped, without asking the reader.
        asked.reset();
        toggle();
        ASSERT_EQ(engine->speaks.size(), 2);
        EXPECT_EQ(engine->speaks[1].chunks.front().startOffset, 4200);
        EXPECT_FALSE(asked);
        listening->stopSpeaking();
    }
    // Back before the bookmark, the reader telling nothing.
    listening->setScreenStart({});
    coordinator->liveSession()->trackShownPage(1);
    toggle();
    ASSERT_EQ(engine->speaks.size(), 3);
    EXPECT_EQ(engine->speaks[2].chunks.front().startOffset, 500);
}

TEST_F(ListeningTest, AligningMovesTheStoredPositionToTheBookmarkPage)
{
    start(bookText(5000), 10, 2);
    toggle();
    engine->reportRange(0, 4100);
    listening->stopSpeaking();
    coordinator->completeActive(std::nullopt, 3);
    ASSERT_EQ(coordinator->books()[0].book.currentPage, 5);
    listening->alignAudioToBookmark();
    QTRY_COMPARE(coordinator->audioOffset(bookID), 2500);
    EXPECT_EQ(stored().audioOffsets.value(Json::uuidString(bookID)), 2500);
}

// Each display has a screen of its own; a long book's cleaned text is made once for all of them.
TEST_F(ListeningTest, ScreensOfASessionShareOneCleanedText)
{
    start(bookText(5000), 10);
    LiveSession& live = *coordinator->liveSession();
    SessionListening second(
        *coordinator, live, [this]() -> const LoadedBook* { return &coordinator->books()[0]; }, 10);
    QSignalSpy firstRead(listening.get(), &SessionListening::textRead);
    QSignalSpy secondRead(&second, &SessionListening::textRead);
    QTRY_VERIFY_WITH_TIMEOUT(firstRead.size() == 1 && secondRead.size() == 1, testsupport::patienceMs);
    // Made by the screens: the session answers with it, whatever text comes with the asking.
    QThreadPool pool;
    const QFuture<SpokenText::Facts> made = live.spokenText()->of(bookID, StoredText(u"Else."_qs), pool);
    QTRY_VERIFY_WITH_TIMEOUT(made.isFinished(), testsupport::patienceMs);
    EXPECT_EQ(made.result().cleanedLength(), SpeechChunker::Text(bookText(5000)).length());
}

TEST_F(ListeningTest, BookWithoutReadableTextOffersNothing)
{
    start(u" \n\t "_qs, 4, 1);
    // Known once the text has been read back, off the GUI thread.
    QTRY_VERIFY(!listening->canSpeak());
    EXPECT_EQ(listening->listenPosition(), u"No readable text"_qs);
    const QList<RailItem> group = listening->listenGroup();
    ASSERT_EQ(group.size(), 1);
    EXPECT_TRUE(group[0].disabled);
    EXPECT_EQ(group[0].disabledReason, u"No readable text in this book."_qs);
    const ReadAloudBar::Values bar = listening->barValues();
    EXPECT_FALSE(bar.canPlay);
    EXPECT_EQ(bar.playDisabledReason, u"No readable text in this book."_qs);
    listening->alignAudioToBookmark();
    EXPECT_FALSE(coordinator->audioOffsets().contains(Json::uuidString(bookID)));
}

TEST_F(ListeningTest, PositionLineAndRailFollowThePlayback)
{
    start(bookText(6000), 12);
    EXPECT_EQ(listening->listenPosition(), u"Listen to this section"_qs);
    EXPECT_EQ(listening->barValues().canPlay, true);
    EXPECT_EQ(listening->barValues().playDisabledReason, std::nullopt);

    toggle();
    engine->reportRange(0, 2000); // page 4
    EXPECT_EQ(listening->listenPosition(), u"Listening \u00B7 Page 5 of 12"_qs);
    EXPECT_EQ(tags(),
        (QStringList { u"listen:pause.fill:Pause read-aloud"_qs, u"listen-stop:stop.fill:Stop"_qs,
            u"listen-rate:speedometer:Rate 1\u00D7"_qs }));
    EXPECT_TRUE(listening->barValues().isPlaying);

    engine->reportRange(0, 5990); // page 11
    toggle();
    EXPECT_EQ(listening->listenPosition(), u"Paused \u00B7 Page 12 of 12"_qs);
    EXPECT_EQ(tags(),
        (QStringList { u"listen:play.fill:Resume read-aloud"_qs, u"listen-stop:stop.fill:Stop"_qs,
            u"listen-rate:speedometer:Rate 1\u00D7"_qs }));
    EXPECT_TRUE(listening->barValues().isPaused);

    // The rail's stop acts on the session's controller.
    listening->listenGroup()[1].action();
    EXPECT_EQ(controller().state().playback, Playback::stopped);

    // Why playback stopped by itself: no sound output, or the book read to its end.
    coordinator->saveAudioOffset(0, bookID);
    controller().soundOutputAvailable
        = [](std::function<void(bool)> answer) { QTimer::singleShot(0, [answer] { answer(false); }); };
    engine->failOnSpeak = true;
    toggle();
    EXPECT_EQ(
        listening->listenPosition(), u"No sound output \u00B7 Listening starts when one is connected"_qs);
    toggle();
    engine->finishRun();
    EXPECT_EQ(listening->listenPosition(), u"Read to the end of the book"_qs);
    toggle(); // nothing is left to speak
    EXPECT_EQ(controller().state().playback, Playback::stopped);
    EXPECT_EQ(listening->listenPosition(), u"Read to the end of the book"_qs);
}

// Assistive technology hears the rail's listening controls by the names the read-aloud bar gives
// the same controls, while their hover labels stay short.
TEST_F(ListeningTest, RailAndBarNameTheSameControlsAlike)
{
    start(bookText(6000), 12);
    QWidget window;
    auto* rail = new HoverRail;
    (new QHBoxLayout(&window))->addWidget(rail);
    ReadAloudBar bar;
    const auto railName = [&](const char* id) {
        return QAccessible::queryAccessibleInterface(rail->button(QString::fromLatin1(id)))
            ->text(QAccessible::Name);
    };
    toggle();
    for (const bool playing : { true, false }) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        rail->setGroups({ listening->listenGroup() });
        bar.setValues(listening->barValues());
        EXPECT_EQ(railName("listen-stop"), bar.stopButton()->accessibleName());
        EXPECT_EQ(railName("listen-rate"), bar.rateButton()->accessibleName());
        if (playing) {
            EXPECT_EQ(railName("listen"), bar.playButton()->accessibleName());
        }
        toggle();
    }
    EXPECT_EQ(railName("listen-rate"), u"Speech rate 1\u00D7"_qs);
    EXPECT_EQ(rail->button(u"listen-stop"_qs)->item().hoverText(), u"Stop"_qs);
}

TEST_F(ListeningTest, RateCycleBecomesTheAppRateAndIsSaved)
{
    start(bookText(5000), 10);
    coordinator->setSpeechRate(1.3);
    toggle();
    listening->listenGroup()[2].action();
    EXPECT_EQ(controller().state().rate, 0.85);
    EXPECT_EQ(coordinator->speechRate(), 0.85);
    EXPECT_EQ(stored().speechRate, 0.85);
    EXPECT_EQ(engine->speaks.last().rate, 0.85);
}

// A text whose place lies in a sentence that runs on to the end (a text cut short, or written
// without full stops) is still read from there: at the bookmark's word, not "read to the end".
TEST_F(ListeningTest, ListeningStartsAtTheBookmarkInsideALongSentence)
{
    QString text;
    for (int i = 0; text.size() < 3000; ++i)
        text += u"word%1 "_qs.arg(i % 10);
    text.truncate(3000);
    for (const auto& [total, bookmark] : { std::pair<qint64, qint64> { 300, 10 }, { 30, 1 } }) {
        SCOPED_TRACE(bookmark);
        start(text, total, bookmark);
        const qint64 from = listening->resumeOffset(coordinator->books()[0]);
        EXPECT_NEAR(from, 100, 1);
        toggle();
        ASSERT_EQ(engine->speaks.size(), 1) << listening->listenPosition().toStdString();
        // The word holding the place: words are 6 characters with their space.
        const SpeechChunk& first = engine->speaks[0].chunks.front();
        EXPECT_NEAR(first.startOffset, from, 6);
        EXPECT_TRUE(first.text.startsWith(u"word"_qs)) << first.text.toStdString();
        EXPECT_EQ(controller().state().playback, Playback::playing);
    }
}
