#include "../ui/LayoutCheck.h"
#include "CoordinatorFixture.h"
#include "common/Patience.h"

#include "app/scene/BlockerHost.h"
#include "app/scene/SessionListening.h"
#include "app/shell/StuckHint.h"
#include "features/readaloud/ReadAloudBar.h"
#include "features/session/ReaderSettings.h"
#include "features/session/ReaderWebView.h"
#include "features/session/TimeSheet.h"
#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"
#include "ui/HoverRail.h"
#include "ui/ProgressBadges.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCursor>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include <atomic>
#include <dlfcn.h>

namespace {

// A coordinator with a running session and screens on it, with a fake reader that records what it
// was asked to show and reports pages when told.
struct HostFixture : CoordinatorFixture {
    ReaderSettings settings { nullptr };
    QList<ReaderRequest> requests;
    std::vector<std::unique_ptr<BlockerHost>> hosts;
    // Focusable places inside the fake reader, as the links of a book's page.
    int readerLinks = 0;

    BlockerHost& host()
    {
        SessionCoordinator& c = *coordinator;
        BlockerHost::Services services;
        services.settings = &settings;
        services.clock = [this] { return clock; };
        services.calendar = [] { return Calendar(QTimeZone::utc()); };
        services.makeReader = [this](const ReaderRequest& request, QWidget* parent) {
            requests.append(request);
            auto* reader = new QWidget(parent);
            reader->setObjectName(QStringLiteral("reader"));
            reader->setFocusPolicy(Qt::StrongFocus);
            auto* links = new QVBoxLayout(reader);
            for (int i = 0; i < readerLinks; ++i)
                links->addWidget(new QPushButton(QStringLiteral("link %1").arg(i), reader));
            return ReaderSlot { reader, {}, {} };
        };
        services.makeWipe = [](std::function<void()>, QWidget* parent) { return new QWidget(parent); };
        hosts.push_back(std::make_unique<BlockerHost>(c, *c.active(), *c.liveSession(), services));
        return *hosts.back();
    }

    SessionCoordinator& startSession(
        const QList<PersistedBook>& books, ReadingGoal goal = ReadingGoal::pages(5))
    {
        seed(books, [&](PersistedState& s) { s.goal = goal; });
        SessionCoordinator& c = make();
        c.fireBook(0, clock);
        return c;
    }

    // Takes the live session past the wipe and the intro.
    void startReading()
    {
        BlockerSession& s = coordinator->liveSession()->session();
        s.blurFinished(clock);
        s.startReading(clock);
        coordinator->liveSession()->notifySessionChanged();
        // Each screen's reader card takes the intro's place in a turn of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return std::ranges::all_of(hosts, [](const auto& h) {
                return h->view().card() && h->view().card()->objectName() == QStringLiteral("readerCard");
            });
        }));
    }

    // A screen of its own on a display of `size`, active, so that keys reach it.
    void showActive(BlockerHost& h, QSize size = QSize(1280, 800))
    {
        h.setGeometry(QRect(QPoint(0, 0), size));
        h.show();
        h.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&h));
    }

    static QWidget* reader(BlockerHost& h) { return h.findChild<QWidget*>(QStringLiteral("reader")); }

    // Where the focus lands after each of `presses` presses of `key`.
    static QList<QWidget*> walk(Qt::Key key, int presses)
    {
        QList<QWidget*> stops;
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            stops << QApplication::focusWidget();
        }
        return stops;
    }

    static QList<QWidget*> railButtons(BlockerHost& h)
    {
        QList<QWidget*> buttons;
        for (QWidget* column : h.rail()->groupColumns())
            for (RailButton* button : column->findChildren<RailButton*>(Qt::FindDirectChildrenOnly))
                buttons << button;
        return buttons;
    }

    void press(BlockerHost& h, const QString& id)
    {
        ASSERT_TRUE(h.rail()) << "no rail yet";
        RailButton* button = h.rail()->button(id);
        ASSERT_TRUE(button) << id.toStdString();
        ASSERT_FALSE(button->item().disabled) << id.toStdString();
        button->item().action();
    }

    // The ways a session ends that keep what it read: Done, Postpone to 11:00, Switch book.
    enum class End { done, postpone, switchBook };
    void endSession(BlockerHost& h, End end)
    {
        switch (end) {
        case End::done:
            press(h, QStringLiteral("done"));
            break;
        case End::postpone:
            press(h, QStringLiteral("postpone"));
            ASSERT_TRUE(h.sheet());
            h.sheet()->onConfirm(at(11));
            break;
        case End::switchBook:
            press(h, QStringLiteral("switch"));
            break;
        }
    }
};

} // namespace

TEST_F(HostFixture, DoneFromTheRailCompletesOnce)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20), book(QStringLiteral("B"), 20) });
    BlockerHost& a = host();
    BlockerHost& b = host();
    startReading();
    ASSERT_TRUE(a.rail());
    EXPECT_TRUE(a.rail()->button(QStringLiteral("done"))->item().disabled);

    // Page reports from either display reach the one live session.
    requests[0].onProgress(2, 20, 0, 3);
    requests[1].onProgress(4, 20, 0, 5);
    EXPECT_EQ(c.liveSession()->session().furthestPage, 4);
    EXPECT_FALSE(a.rail()->button(QStringLiteral("done"))->item().disabled);
    EXPECT_FALSE(b.rail()->button(QStringLiteral("done"))->item().disabled);

    QPointer<LiveSession> live(c.liveSession());
    press(a, QStringLiteral("done"));
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.books()[0].book.currentPage, 5);
    EXPECT_EQ(c.completedDays().size(), 1);
    EXPECT_EQ(stored().books[0].book.currentPage, 5);
    // The other display's Done, pressed before its screen went away, finds the session over.
    b.doneFromRail();
    b.view().finishReading();
    EXPECT_EQ(c.completedDays().size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(live);
    b.doneFromRail();
    hosts.clear();
}

TEST_F(HostFixture, RefusedPostponeKeepsTheSessionAsItWas)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    requests[0].onProgress(2, 20, 0, 3);

    press(h, QStringLiteral("postpone"));
    ASSERT_TRUE(h.sheet());
    EXPECT_EQ(h.sheet()->title(), QStringLiteral("Read later today"));
    EXPECT_EQ(h.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(h.sheet()->time().toSecsSinceEpoch(), clock.addSecs(3600).toSecsSinceEpoch());

    // Earlier than now: refused, nothing kept, the sheet stays with its message.
    h.sheet()->onConfirm(at(8));
    ASSERT_TRUE(c.active());
    ASSERT_TRUE(h.sheet());
    EXPECT_EQ(h.sheet()->error(), QStringLiteral("Pick a later time today."));
    EXPECT_EQ(c.books()[0].book.currentPage, 0);

    // Done afterwards counts the three pages once.
    requests[0].onProgress(4, 20, 0, 5);
    h.doneFromRail();
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.books()[0].book.currentPage, 5);
}

TEST_F(HostFixture, PostponeKeepsPagesAndEndsTheSession)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    requests[0].onProgress(2, 20, 0, 3);
    press(h, QStringLiteral("postpone"));
    ASSERT_TRUE(h.sheet());
    h.sheet()->onConfirm(at(11));
    EXPECT_FALSE(c.active());
    EXPECT_TRUE(c.schedule().postponeUsed);
    EXPECT_EQ(c.books()[0].book.currentPage, 3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(h.sheet());
}

// A reader counts the pages it shows, each once: a jump (a contents link, End, a long drag) shows
// only where it lands, reading on from there counts page by page, and Done, Postpone and Switch
// book keep the place where reading on from the landing stopped.
TEST_F(HostFixture, ReadingOnFromAJumpCountsAndTheBookmarkIsWhereReadingStopped)
{
    for (const End end : { End::done, End::postpone, End::switchBook }) {
        SCOPED_TRACE(int(end));
        hosts.clear();
        requests.clear();
        SessionCoordinator& c
            = startSession({ book(QStringLiteral("A"), 100), book(QStringLiteral("B"), 100) });
        BlockerHost& h = host();
        startReading();
        const auto done = [&] { return !h.rail()->button(QStringLiteral("done"))->item().disabled; };
        // End, then back to the top: the last page shown, nothing between.
        requests[0].onProgress(99, 100, 99, 100);
        requests[0].onProgress(0, 100, 0, 1);
        EXPECT_EQ(c.liveSession()->session().furthestPage, 1);
        EXPECT_FALSE(done());
        // One page read, then the contents link to chapter 6 at page 60.
        requests[0].onProgress(1, 100, 0, 2);
        requests[0].onProgress(60, 100, 60, 61);
        EXPECT_EQ(c.liveSession()->session().furthestPage, 3);
        EXPECT_EQ(c.liveSession()->page(), 3);
        EXPECT_FALSE(done());
        for (qint64 page = 61; page <= 63; ++page)
            requests[0].onProgress(page, 100, page - 1, page + 1);
        EXPECT_EQ(c.liveSession()->session().furthestPage, 6);
        EXPECT_TRUE(done());
        // A long drag back shows where it lands and keeps where reading stopped.
        requests[0].onProgress(30, 100, 30, 31);
        endSession(h, end);
        EXPECT_EQ(c.books()[0].book.currentPage, 64);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A look at the ending, and the pages read back from it, count toward the goal but leave the
// bookmark where reading from the start can go on without skipping a word, the first page the view
// has not shown wholly, however the session ends.
TEST_F(HostFixture, APeekAtTheEndLeavesTheBookmarkWhereReadingGoesOn)
{
    for (const End end : { End::done, End::postpone, End::switchBook }) {
        SCOPED_TRACE(int(end));
        hosts.clear();
        requests.clear();
        SessionCoordinator& c
            = startSession({ book(QStringLiteral("A"), 100), book(QStringLiteral("B"), 100) });
        BlockerHost& h = host();
        startReading();
        // The first screen, and read on to one from page 2 into page 3.
        requests[0].onProgress(0, 100, 0, 1);
        requests[0].onProgress(2, 100, 0, 3);
        // End, and four pages back from there.
        requests[0].onProgress(99, 100, 99, 100);
        for (qint64 page = 98; page >= 95; --page)
            requests[0].onProgress(page, 100, page + 1, page + 2);
        EXPECT_FALSE(h.rail()->button(QStringLiteral("done"))->item().disabled);
        endSession(h, end);
        EXPECT_EQ(c.books()[0].book.currentPage, 3);
        EXPECT_EQ(stored().books[0].book.currentPage, 3);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(HostFixture, NextTimeLeavesTheSessionRunning)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    press(h, QStringLiteral("next"));
    ASSERT_TRUE(h.sheet());
    EXPECT_EQ(h.sheet()->title(), QStringLiteral("Next sessions at"));
    EXPECT_EQ(h.sheet()->time().toSecsSinceEpoch(), clock.addSecs(86400).toSecsSinceEpoch());
    const QDateTime tomorrow = QDateTime(clock.date().addDays(1), QTime(7, 30), QTimeZone::utc());
    h.sheet()->onConfirm(tomorrow);
    EXPECT_TRUE(c.active());
    EXPECT_EQ(c.schedule().nextOverride, tomorrow);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(h.sheet());
}

// Both sheets are held by keyboard: Return confirms the time chosen with the arrows, wherever the
// focus is but on Cancel, Escape cancels, and Confirm shows its ring when Tab reaches it.
TEST_F(HostFixture, SheetsConfirmOnReturnAndCancelOnEscape)
{
    for (const QString& id : { QStringLiteral("next"), QStringLiteral("postpone") }) {
        SCOPED_TRACE(id.toStdString());
        SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
        BlockerHost& h = host();
        startReading();
        showActive(h);
        const auto open = [&] {
            press(h, id);
            TimeSheet* sheet = h.sheet();
            if (!sheet) return sheet;
            sheet->activateWindow();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return QApplication::activeWindow() == sheet; }, testsupport::patienceMs));
            return sheet;
        };

        TimeSheet* sheet = open();
        ASSERT_TRUE(sheet);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(h.sheet());
        EXPECT_FALSE(c.schedule().nextOverride);

        sheet = open();
        ASSERT_TRUE(sheet);
        const QDateTime later = sheet->time().addSecs(3600);
        auto* picker = sheet->findChild<QTimeEdit*>();
        ASSERT_TRUE(picker);
        picker->setFocus(Qt::TabFocusReason);
        picker->setCurrentSection(QDateTimeEdit::HourSection);
        QTest::keyClick(picker, Qt::Key_Up);
        // Tab reaches Confirm, which shows where the focus is.
        QAbstractButton* confirm = sheet->confirmButton();
        for (int i = 0; i < 4 && QApplication::focusWidget() != confirm; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), confirm);
        QTRY_COMPARE_WITH_TIMEOUT(FocusRing::ringed(), confirm, testsupport::patienceMs);
        // Return from the picker takes the time chosen.
        picker->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker, Qt::Key_Return);
        EXPECT_EQ(c.schedule().nextOverride, later);
        if (id == QStringLiteral("postpone")) {
            EXPECT_TRUE(c.schedule().postponeUsed);
            EXPECT_FALSE(c.active());
        } else {
            EXPECT_TRUE(c.active());
        }
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// Late in the evening the postpone sheet still offers a time today, and the time picked in it is
// today's: a session at 23:05 can be put off to 23:40.
TEST_F(HostFixture, PostponingLateInTheEveningStaysToday)
{
    clock = QDateTime(QDate(2026, 5, 4), QTime(23, 5), QTimeZone::utc());
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    press(h, QStringLiteral("postpone"));
    ASSERT_TRUE(h.sheet());
    EXPECT_EQ(h.sheet()->time(), QDateTime(clock.date(), QTime(23, 59), QTimeZone::utc()));
    h.sheet()->findChild<QTimeEdit*>()->setTime(QTime(23, 40));
    const QDateTime picked = h.sheet()->time();
    EXPECT_EQ(picked, QDateTime(clock.date(), QTime(23, 40), QTimeZone::utc()));
    h.sheet()->onConfirm(picked);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.schedule().pendingFire, picked);
}

TEST_F(HostFixture, SwitchKeepsProgressAndMovesOn)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20), book(QStringLiteral("B"), 20) });
    BlockerHost& h = host();
    startReading();
    requests[0].onProgress(3, 20, 0, 4);
    const QUuid first = c.active()->id;
    press(h, QStringLiteral("switch"));
    ASSERT_TRUE(c.active());
    EXPECT_NE(c.active()->id, first);
    EXPECT_EQ(c.active()->bookIndex, 1);
    EXPECT_EQ(c.books()[0].book.currentPage, 4);
    // The old screen no longer follows the coordinator.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    c.booksChanged();
    h.doneFromRail();
    EXPECT_TRUE(c.active());
}

TEST_F(HostFixture, SwitchNeedsASecondUnfinishedBook)
{
    startSession({ book(QStringLiteral("A"), 20), book(QStringLiteral("B"), 3, 3) });
    BlockerHost& h = host();
    startReading();
    RailButton* button = h.rail()->button(QStringLiteral("switch"));
    EXPECT_TRUE(button->item().disabled);
    EXPECT_EQ(button->item().hoverText(), QStringLiteral("Only one unfinished book."));
}

TEST_F(HostFixture, ReaderSettingsFollowEveryDisplay)
{
    startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& a = host();
    BlockerHost& b = host();
    startReading();
    QList<double> applied;
    EXPECT_EQ(a.rail()->button(QStringLiteral("text"))->item().tag, QStringLiteral("Text 100%"));
    for (const char* tag : { "Text 115%", "Text 130%", "Text 100%" }) {
        press(a, QStringLiteral("text"));
        EXPECT_EQ(b.rail()->button(QStringLiteral("text"))->item().tag, QString::fromUtf8(tag));
    }
    press(b, QStringLiteral("appearance"));
    EXPECT_EQ(settings.appearance(), 1);
    EXPECT_EQ(a.rail()->button(QStringLiteral("appearance"))->item().tag, QStringLiteral("Light mode"));
    press(a, QStringLiteral("appearance"));
    EXPECT_EQ(Appearance::scheme(&b), ColorScheme::dark);
    EXPECT_EQ(a.rail()->button(QStringLiteral("appearance"))->item().icon, QStringLiteral("moon"));
}

TEST_F(HostFixture, StoredSettingsAreShared)
{
    QSettings defaults(tmp.filePath(QStringLiteral("reader.ini")), QSettings::IniFormat);
    defaults.setValue(QStringLiteral("tomelio.textScale"), 1.15);
    defaults.setValue(QStringLiteral("tomelio.appearance"), QStringLiteral("junk"));
    ReaderSettings shared(&defaults);
    EXPECT_DOUBLE_EQ(shared.textScale(), 1.15);
    EXPECT_EQ(shared.appearance(), 0);
    QSignalSpy scaled(&shared, &ReaderSettings::textScaleChanged);
    shared.setTextScale(1.3);
    shared.setAppearance(2);
    EXPECT_EQ(scaled.size(), 1);
    ReaderSettings again(&defaults);
    EXPECT_DOUBLE_EQ(again.textScale(), 1.3);
    EXPECT_EQ(again.appearanceMode(), ReaderAppearance::dark);
}

TEST_F(HostFixture, ReaderForABookWhoseFileIsGone)
{
    startSession({ book(QStringLiteral("P"), 10, 9, BookFormat::pdf, QStringLiteral("gone.pdf")),
        book(QStringLiteral("E"), 10) });
    BlockerHost& h = host();
    startReading();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].choice.kind, SessionHostModel::ReaderKind::book);
    EXPECT_DOUBLE_EQ(requests[0].choice.startFraction(), 0.9);
    EXPECT_TRUE(requests[0].choice.textBody().contains(QStringLiteral("text of P")));
    // Shown as text, so the text size can change.
    EXPECT_TRUE(h.rail()->button(QStringLiteral("text")));
    EXPECT_FALSE(h.findChild<QLabel*>(QStringLiteral("reimportNotice")));
}

TEST_F(HostFixture, EpubWithoutItsFolderAsksForReimport)
{
    startSession({ book(QStringLiteral("E"), 10) });
    BlockerHost& h = host();
    startReading();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].choice.needsReimport);
    auto* notice = h.findChild<QLabel*>(QStringLiteral("reimportNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("This book was added with an older version")));
}

// A long book's text takes seconds to read back. The screen picks the reader, shows the intro,
// the reader card and the listening controls without reading it on the GUI thread: the reader
// builds its page from it on a worker, and the controls learn what it holds from another.
TEST_F(HostFixture, ALongBookIsNotReadBackOnTheGuiThread)
{
    PersistedBook entry = book(QStringLiteral("Long"), 400, 120, BookFormat::docx);
    entry.text = QStringLiteral("A line of a long book, read in a session. ").repeated(80'000);
    SessionCoordinator& c = startSession({ entry });
    ASSERT_GT(c.books()[0].text.parts().close, 3'000'000) << "the text is not stored as the app stores it";
    const qint64 before = StoredText::bytesDecodedOnGuiThread();
    BlockerHost& h = host();
    QSignalSpy read(&h.listening(), &SessionListening::textRead);
    h.setGeometry(0, 0, 1280, 800);
    h.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h));
    startReading();
    ASSERT_EQ(requests.size(), 1);
    ASSERT_TRUE(h.readAloudBar());
    QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 60'000);
    EXPECT_TRUE(h.readAloudBar()->playButton()->isEnabled());
    EXPECT_FALSE(h.rail()->button(QStringLiteral("listen"))->item().disabled);

    ReaderRequest& request = requests[0];
    QFuture<ReaderWebView::Document> page = ReaderWebView::buildDocument({ request.choice.htmlBody, 1.0,
        request.choice.bookTotal, request.choice.startFraction(), std::nullopt, request.choice.plainText });
    QTRY_VERIFY_WITH_TIMEOUT(page.isFinished(), 60'000);
    EXPECT_EQ(StoredText::bytesDecodedOnGuiThread(), before);
    EXPECT_TRUE(page.result().text.contains("A line of a long book, read in a session."));
}

// The goal-complete panel lies over the page for a glance, then leaves the page whole while the
// pointer and the keys are elsewhere; Done stays on the rail and the session is not moved on.
TEST_F(HostFixture, GoalPanelCoversThePageOnlyForAGlance)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    showActive(h, QSize(640, 360));
    reader(h)->setFocus(Qt::OtherFocusReason);
    requests[0].onProgress(5, 20, 0, 6);
    QWidget* panel = h.view().goalPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, testsupport::patienceMs));
    EXPECT_FALSE(c.liveSession()->continued());
    EXPECT_FALSE(h.rail()->button(QStringLiteral("done"))->item().disabled);
    // A refresh of the screen brings it back no more.
    c.liveSession()->notifySessionChanged();
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.view().goalPanel()->isVisible());
}

// A pointer that only happens to rest where the panel comes keeps it no longer than a glance.
TEST_F(HostFixture, APointerRestingWhereTheGoalPanelComesKeepsItOnlyForAGlance)
{
    startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    showActive(h, QSize(640, 360));
    reader(h)->setFocus(Qt::OtherFocusReason);
    // Resting where the panel will lie: its bottom edge, over the page.
    QCursor::setPos(reader(h)->mapToGlobal(QPoint(reader(h)->width() / 2, reader(h)->height() - 40)));
    QCoreApplication::processEvents();
    requests[0].onProgress(5, 20, 0, 6);
    QWidget* panel = h.view().goalPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->underMouse(); }, testsupport::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, testsupport::patienceMs));
}

TEST_F(HostFixture, MinutesGoalUnlocksDoneWithTheClock)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) }, ReadingGoal::time(5));
    BlockerHost& h = host();
    startReading();
    RailButton* done = h.rail()->button(QStringLiteral("done"));
    EXPECT_TRUE(done->item().disabled);
    EXPECT_EQ(done->item().hoverText(), QStringLiteral("Keep reading \u2014 Done unlocks after 5 minutes."));
    EXPECT_TRUE(h.rail()->badge()->showsTime());
    EXPECT_FALSE(h.view().goalPanel()->isVisibleTo(&h));

    // No input: the screen's own once-a-second look at the clock finds the goal met.
    clock = clock.addSecs(5 * 60);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !h.rail()->button(QStringLiteral("done"))->item().disabled; }, 5000));
    EXPECT_TRUE(h.view().goalPanel()->isVisibleTo(&h));
    c.liveSession()->setContinued(true);
    EXPECT_FALSE(h.view().goalPanel()->isVisibleTo(&h));
    EXPECT_FALSE(h.rail()->button(QStringLiteral("done"))->item().disabled);
}

// Nobody reads while the goal panel waits for Done: the session's time stops where the panel
// came, and goes on to a page shown meanwhile.
TEST_F(HostFixture, TheGoalPanelsWaitIsNoReadingTime)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) }, ReadingGoal::time(5));
    BlockerHost& h = host();
    startReading();
    clock = clock.addSecs(5 * 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.view().goalPanel()->isVisibleTo(&h); }, 5000));
    clock = clock.addSecs(4 * 60);
    requests[0].onProgress(1, 20, 0, 2);
    clock = clock.addSecs(10 * 60);
    QAbstractButton* doneReading = nullptr;
    for (QAbstractButton* b : h.view().goalPanel()->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Done Reading")) doneReading = b;
    ASSERT_TRUE(doneReading);
    doneReading->click();
    EXPECT_FALSE(c.active());
    ASSERT_EQ(c.completedDays().size(), 1);
    EXPECT_EQ(c.totalSeconds(), 9 * 60.0);
}

namespace {

// Counts allocations of at least `largeAllocation` bytes while `countingLarge` is set: an image
// the size of a screen is one.
std::atomic<bool> countingLarge = false;
std::atomic<int> largeAllocations = 0;
constexpr size_t largeAllocation = 2 * 1024 * 1024;

} // namespace

// Jobs handed to Qt's worker threads while `countingPoolJobs` is set. Qt's raster engine splits a
// fill of many spans across them, which wakes every worker; this definition stands in for Qt's
// own (the executable's symbol comes first) and passes each job on to it.
std::atomic<bool> countingPoolJobs = false;
std::atomic<int> poolJobs = 0;

void QThreadPool::start(std::function<void()> job, int priority)
{
    if (countingPoolJobs) ++poolJobs;
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const auto qtStart
        = reinterpret_cast<Start>(dlvsym(RTLD_NEXT, "_ZN11QThreadPool5startESt8functionIFvvEEi", "Qt_6"));
    qtStart(this, std::move(job), priority);
}

// AddressSanitizer owns malloc in its builds; there the count stays zero and only the painted
// areas are checked.
#ifndef __SANITIZE_ADDRESS__
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size)
{
    if (size >= largeAllocation && countingLarge) ++largeAllocations;
    return __libc_malloc(size);
}
#endif

namespace {

// Every widget drawn, with the area drawn in the coordinates of `top`.
struct PaintRecorder : QObject {
    QWidget* top;
    QList<QPair<QPointer<QWidget>, QRect>> painted;

    explicit PaintRecorder(QWidget* top)
        : top(top)
    {
        qApp->installEventFilter(this);
    }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && (widget == top || top->isAncestorOf(widget))) {
            const QRect area = static_cast<QPaintEvent*>(event)->region().boundingRect();
            painted.append({ widget, area.translated(widget->mapTo(top, QPoint(0, 0))) });
        }
        return false;
    }
    bool drew(QWidget* widget) const
    {
        return std::any_of(painted.begin(), painted.end(), [&](const auto& p) { return p.first == widget; });
    }
};

} // namespace

// Nothing moves in an idle session but the time badge: each second it alone is drawn again (not
// the widgets under it), from a picture of what lies under it made before, and all of it on the GUI
// thread without waking Qt's workers. A refresh that changes nothing draws nothing, on the intro
// card as in the reader.
TEST_F(HostFixture, IdleSessionRedrawsOnlyTheTimeBadge)
{
    for (const bool reading : { false, true }) {
        SCOPED_TRACE(reading ? "reader" : "intro card");
        hosts.clear();
        coordinator.reset();
        startSession({ book(QStringLiteral("A"), 20) }, ReadingGoal::time(5));
        BlockerHost& h = host();
        if (reading) {
            startReading();
        } else {
            coordinator->liveSession()->session().blurFinished(clock);
            coordinator->liveSession()->notifySessionChanged();
        }
        h.setGeometry(0, 0, 1280, 800);
        h.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h));
        ASSERT_TRUE(h.rail());
        ProgressBadge* badge = h.rail()->badge();
        const QRect badgeArea(badge->mapTo(&h, QPoint(0, 0)), badge->size());
        const auto expectOnlyBadgeDrawn = [&](const PaintRecorder& recorder) {
            for (const auto& [widget, area] : recorder.painted) {
                EXPECT_EQ(widget, badge) << (widget ? widget->metaObject()->className() : "gone") << " drew";
                EXPECT_TRUE(badgeArea.contains(area)) << area.width() << "x" << area.height();
            }
        };
        // What the clock or a page report sets off when nothing shown has changed: the screen's
        // refresh, and the drawing it may ask for.
        const auto refreshUnchanged = [&] {
            PaintRecorder recorder(&h);
            coordinator->liveSession()->notifySessionChanged();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            QStringList drawn;
            for (const auto& [widget, area] : recorder.painted)
                drawn << (widget ? QString::fromUtf8(widget->metaObject()->className())
                                 : QStringLiteral("gone"));
            EXPECT_TRUE(drawn.isEmpty()) << drawn.join(u' ').toStdString();
        };
        if (!reading) {
            // The intro's badge shows the goal's whole time; the clock never changes it.
            // What showing it set off (the focus ringing Start reading) drawn first.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            clock = clock.addSecs(1);
            refreshUnchanged();
            EXPECT_FALSE(h.nextTickMs());
            continue;
        }
        const auto nextSecond = [&](PaintRecorder& recorder) {
            const QString before = badge->accessibleName();
            clock = clock.addSecs(1);
            return QTest::qWaitFor([&] { return badge->accessibleName() != before && recorder.drew(badge); },
                testsupport::patienceMs);
        };
        {
            PaintRecorder settling(&h);
            ASSERT_TRUE(nextSecond(settling));
        }
        PaintRecorder recorder(&h);
        largeAllocations = 0;
        poolJobs = 0;
        countingLarge = true;
        countingPoolJobs = true;
        const bool ticked = nextSecond(recorder);
        countingLarge = false;
        countingPoolJobs = false;
        ASSERT_TRUE(ticked);
        EXPECT_EQ(largeAllocations, 0);
        EXPECT_EQ(poolJobs, 0);
        expectOnlyBadgeDrawn(recorder);
        refreshUnchanged();
    }
}

// The time badge lies over a copy of what is beneath it: once the look changes or the screen is
// resized, its next second shows it over what lies there now, as a drawing of the whole screen
// does.
TEST_F(HostFixture, TimeBadgeFollowsWhatLiesBeneathIt)
{
    startSession({ book(QStringLiteral("A"), 20) }, ReadingGoal::time(5));
    BlockerHost& h = host();
    startReading();
    h.setGeometry(0, 0, 1280, 800);
    h.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h));
    ProgressBadge* badge = h.rail()->badge();
    const auto nextSecondShown = [&] {
        const QString before = badge->accessibleName();
        clock = clock.addSecs(1);
        if (!QTest::qWaitFor([&] { return badge->accessibleName() != before; }, testsupport::patienceMs))
            return false;
        // The new second drawn now, whatever the change before it left to draw.
        PaintRecorder recorder(&h);
        QCoreApplication::sendPostedEvents();
        return recorder.drew(badge);
    };
    // A corner of the badge's square, which shows what lies beneath it, and the backdrop just
    // beside the square, as the window shows them: the same colour but for the blur's slight
    // gradient.
    const auto cornerAndBeside = [&] {
        const QPoint at = badge->mapTo(&h, QPoint(0, 0));
        const QImage shown = h.screen()->grabWindow(h.winId()).toImage();
        return std::pair { QColor(shown.pixel(at + QPoint(1, 1))), QColor(shown.pixel(at + QPoint(-2, 1))) };
    };
    const auto alike = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
            && std::abs(a.blue() - b.blue()) <= 3;
    };
    ASSERT_TRUE(nextSecondShown());
    const QColor light = cornerAndBeside().first;
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "dark look", [&] { settings.setAppearance(2); } },
        { "smaller screen", [&] { h.resize(1000, 700); } },
        { "light look", [&] { settings.setAppearance(1); } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        ASSERT_TRUE(nextSecondShown());
        const auto [corner, beside] = cornerAndBeside();
        EXPECT_TRUE(alike(corner, beside))
            << corner.name().toStdString() << " beside " << beside.name().toStdString();
        if (std::string_view(name) == "dark look") {
            EXPECT_FALSE(alike(corner, light)) << "the look changed nothing";
        }
    }
}

// The clock wakes a screen only for what follows it: a minutes goal being read, once each time
// the shown second changes, and no more once its time is up.
TEST_F(HostFixture, ClockWakesTheScreenOnlyWhenTheShownSecondChanges)
{
    struct Case {
        const char* name;
        ReadingGoal goal;
        bool reading;
        qint64 afterStartMs;
        std::optional<int> tickAfter; // a little later than this, or none
    };
    const Case cases[] = {
        { "intro of a minutes goal", ReadingGoal::time(5), false, 0, std::nullopt },
        { "just started", ReadingGoal::time(5), true, 0, 1000 },
        { "within a second", ReadingGoal::time(5), true, 300, 700 },
        { "on a second", ReadingGoal::time(5), true, 4000, 1000 },
        { "last second", ReadingGoal::time(5), true, 299'001, 999 },
        { "time up", ReadingGoal::time(5), true, 300'000, std::nullopt },
        { "long after", ReadingGoal::time(5), true, 900'000, std::nullopt },
        { "pages goal", ReadingGoal::pages(5), true, 300, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts.clear();
        coordinator.reset();
        startSession({ book(QStringLiteral("A"), 20) }, c.goal);
        BlockerHost& h = host();
        const QDateTime start = clock;
        if (c.reading) startReading();
        clock = start.addMSecs(c.afterStartMs);
        coordinator->liveSession()->notifySessionChanged();
        const std::optional<int> tick = h.nextTickMs();
        ASSERT_EQ(tick.has_value(), c.tickAfter.has_value());
        if (!tick) continue;
        EXPECT_GE(*tick, *c.tickAfter);
        EXPECT_LE(*tick, *c.tickAfter + 10);
        // Once the shown second has changed, the next change is a whole second on.
        const QString shown = h.rail()->badge()->text();
        clock = clock.addMSecs(*tick);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return h.rail()->badge()->text() != shown; }, testsupport::patienceMs));
        if (c.afterStartMs + *tick < 300'000) {
            ASSERT_TRUE(h.nextTickMs());
            EXPECT_NEAR(*h.nextTickMs(), 1000, 10);
        } else {
            EXPECT_FALSE(h.nextTickMs());
        }
        clock = start;
    }
}

// The session is held by keyboard as much as by pointer: Tab shows where the focus is.
TEST_F(HostFixture, TabRingsTheControlItFocuses)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 8) });
    BlockerHost& h = host();
    c.liveSession()->session().blurFinished(clock);
    c.liveSession()->notifySessionChanged();
    h.setGeometry(0, 0, 1280, 800);
    h.show();
    h.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h));
    // Start reading is the first stop, the rail's buttons come after it.
    QTest::keyClick(h.windowHandle(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QAbstractButton* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->text(), QStringLiteral("Start reading"));
    QTRY_COMPARE_WITH_TIMEOUT(FocusRing::ringed(), focused, testsupport::patienceMs);
}

TEST_F(HostFixture, IntroShowsTheFiringsBook)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("Only"), 8, 1) });
    BlockerHost& h = host();
    c.liveSession()->session().blurFinished(clock);
    c.liveSession()->notifySessionChanged();
    ASSERT_TRUE(h.view().card());
    QStringList texts;
    for (QLabel* label : h.view().card()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Only")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Pages 2\u20136 of 8")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Read 5 pages \u00B7 Pages 2\u20136 of 8")));
    EXPECT_TRUE(texts.contains(QStringLiteral("13%")));
}

// The rail is driven by keyboard: each button is a Tab stop, named as what it does, the disabled
// ones too (with their reason as their description); the page's links never stand between the
// reader and the rail.
TEST_F(HostFixture, TabReachesEveryRailButtonFromTheReader)
{
    for (const int links : { 0, 40 }) {
        SCOPED_TRACE(links);
        readerLinks = links;
        startSession({ book(QStringLiteral("A"), 20) });
        BlockerHost& h = host();
        startReading();
        showActive(h);
        const QList<QWidget*> rail = railButtons(h);
        ASSERT_GE(rail.size(), 6);
        for (QWidget* button : rail) {
            const RailItem& item = static_cast<RailButton*>(button)->item();
            EXPECT_EQ(button->accessibleName(), item.tag) << item.id.toStdString();
            EXPECT_EQ(button->accessibleDescription(), item.disabled ? *item.disabledReason : QString())
                << item.id.toStdString();
        }
        ASSERT_TRUE(h.rail()->button(QStringLiteral("switch"))->item().disabled);

        // Forward: through the read-aloud bar to every rail button in the order shown.
        QWidget* page = reader(h);
        ASSERT_TRUE(page);
        page->setFocus(Qt::MouseFocusReason);
        const QList<QWidget*> forward = walk(Qt::Key_Tab, 4 + int(rail.size()));
        const qsizetype first = forward.indexOf(rail.first());
        ASSERT_GE(first, 0) << "no rail button within " << forward.size() << " presses";
        ASSERT_LE(first, 3);
        EXPECT_EQ(forward.mid(first, rail.size()), rail);
        rail[rail.size() - 2]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rail[rail.size() - 2], Qt::Key_Tab);
        QTRY_COMPARE_WITH_TIMEOUT(FocusRing::ringed(), rail.last(), testsupport::patienceMs);
        // Focused, a button shows its label as under the pointer.
        EXPECT_EQ(h.rail()->hoveringID(), static_cast<RailButton*>(rail.last())->item().id);

        // Backward: the rail's last buttons at once.
        page->setFocus(Qt::MouseFocusReason);
        const QList<QWidget*> backward = walk(Qt::Key_Backtab, 4);
        for (qsizetype i = 0; i < 4; ++i)
            EXPECT_EQ(backward[i], rail[rail.size() - 1 - i]) << i;
        // Coming back, the page takes the focus as a whole, not its last link.
        QWidget* play = h.readAloudBar()->playButton();
        play->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(walk(Qt::Key_Backtab, 1).last(), page);
        hosts.clear();
        coordinator.reset();
    }
}

// A rail rebuilt under the keyboard's focus (a new label, a new listening group) keeps the focus
// on the button it was on.
TEST_F(HostFixture, RailButtonKeepsTheFocusWhenItsActionChangesTheRail)
{
    startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    showActive(h);
    RailButton* text = h.rail()->button(QStringLiteral("text"));
    text->setFocus(Qt::TabFocusReason);
    const QString before = text->item().tag;
    QTest::keyClick(text, Qt::Key_Space);
    EXPECT_NE(h.rail()->button(QStringLiteral("text"))->item().tag, before);
    EXPECT_EQ(QApplication::focusWidget(), h.rail()->button(QStringLiteral("text")));
}

// Return and Enter press the focused button as Space does, on every button of the session.
TEST_F(HostFixture, ReturnAndEnterPressTheFocusedButton)
{
    struct Case {
        const char* button;
        Qt::Key key;
    };
    const Case cases[] = {
        { "Start reading", Qt::Key_Return },
        { "Start reading", Qt::Key_Enter },
        { "Continue reading", Qt::Key_Return },
        { "Continue reading", Qt::Key_Enter },
        { "Done Reading", Qt::Key_Return },
        { "Done Reading", Qt::Key_Enter },
        { "Switch book", Qt::Key_Return },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.key == Qt::Key_Enter ? " Enter" : " Return"));
        const QString name = QString::fromLatin1(c.button);
        SessionCoordinator& session
            = startSession({ book(QStringLiteral("A"), 20), book(QStringLiteral("B"), 20) });
        BlockerHost& h = host();
        session.liveSession()->session().blurFinished(clock);
        session.liveSession()->notifySessionChanged();
        if (name != QStringLiteral("Start reading")) {
            startReading();
            requests[0].onProgress(5, 20, 0, 6);
        }
        showActive(h);
        // The button with that title, else the rail button of that name.
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : h.findChildren<QAbstractButton*>())
            if (b->isVisible() && (b->text() == name || (!button && b->accessibleName() == name))) button = b;
        ASSERT_TRUE(button);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        if (name == QStringLiteral("Start reading"))
            EXPECT_EQ(session.liveSession()->session().phase, BlockerPhase::reading);
        else if (name == QStringLiteral("Continue reading"))
            EXPECT_TRUE(session.liveSession()->continued());
        else if (name == QStringLiteral("Done Reading"))
            EXPECT_EQ(session.completedDays().size(), 1);
        else
            EXPECT_EQ(session.active()->bookIndex, 1);
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// Having chosen to read on after the goal, a keyboard user still finishes the day: Done is a
// few presses away and records it as the panel's button would.
TEST_F(HostFixture, DoneByKeyboardAfterContinueReading)
{
    SessionCoordinator& c = startSession({ book(QStringLiteral("A"), 20) });
    BlockerHost& h = host();
    startReading();
    showActive(h);
    requests[0].onProgress(5, 20, 0, 6);
    QWidget* panel = h.view().goalPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    QAbstractButton* keepOn = nullptr;
    QAbstractButton* doneReading = nullptr;
    for (QAbstractButton* b : panel->findChildren<QAbstractButton*>())
        (b->text() == QStringLiteral("Continue reading") ? keepOn : doneReading) = b;
    ASSERT_TRUE(keepOn && doneReading);
    // The two stand side by side as buttons of one kind, neither a smaller box than the other.
    EXPECT_EQ(keepOn->height(), doneReading->height());
    EXPECT_EQ(keepOn->sizeHint().height(), doneReading->sizeHint().height());
    keepOn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(keepOn, Qt::Key_Space);
    ASSERT_TRUE(c.liveSession()->continued());
    EXPECT_FALSE(panel->isVisible());
    // The keys turn pages again, rather than press whatever came after the panel's button.
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused && (focused == reader(h) || reader(h)->isAncestorOf(focused)))
        << (focused ? focused->metaObject()->className() : "none");

    clock = clock.addSecs(300);
    reader(h)->setFocus(Qt::MouseFocusReason);
    RailButton* done = h.rail()->button(QStringLiteral("done"));
    const QList<QWidget*> stops = walk(Qt::Key_Backtab, 1);
    ASSERT_EQ(stops.last(), done);
    QTest::keyClick(done, Qt::Key_Return);
    EXPECT_FALSE(c.active());
    ASSERT_EQ(c.completedDays().size(), 1);
    EXPECT_EQ(c.totalSeconds(), 300.0);
}

// The goal-complete panel lies over the page, never over the read-aloud bar: every control of the
// bar stays in sight and in reach.
TEST_F(HostFixture, GoalPanelLeavesTheReadAloudBarShown)
{
    for (const QSize size : { QSize(1280, 800), QSize(640, 400) }) {
        SCOPED_TRACE(size.height());
        startSession({ book(QStringLiteral("A"), 20) });
        BlockerHost& h = host();
        startReading();
        showActive(h, size);
        requests[0].onProgress(5, 20, 0, 6);
        QWidget* panel = h.view().goalPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        QCoreApplication::processEvents();
        const QRect panelRect(panel->mapTo(&h, QPoint(0, 0)), panel->size());
        const ReadAloudBar* bar = h.readAloudBar();
        EXPECT_FALSE(panelRect.intersects(QRect(bar->mapTo(&h, QPoint(0, 0)), bar->size())))
            << panelRect.y() << " " << bar->mapTo(&h, QPoint(0, 0)).y();
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// A pages goal on the last page of a book, or on a one-page book, is met as soon as reading starts:
// Done is there on the rail at once, but the goal-complete panel waits until the reader has shown
// the end of that page rather than cover a page not yet read.
TEST_F(HostFixture, GoalPanelOnTheLastPageWaitsForItsEnd)
{
    struct Case {
        const char* name;
        qint64 total;
        qint64 bookmark;
    };
    for (const Case& c : { Case { "one page", 1, 0 }, Case { "last page", 20, 19 } }) {
        SCOPED_TRACE(c.name);
        PersistedBook entry = book(QStringLiteral("A"), c.total);
        entry.book.currentPage = c.bookmark;
        startSession({ entry });
        BlockerHost& h = host();
        startReading();
        showActive(h, QSize(1280, 800));
        ASSERT_EQ(requests.size(), 1);
        requests[0].onProgress(c.total - 1, c.total, 0, c.total);
        QCoreApplication::processEvents();
        EXPECT_TRUE(coordinator->liveSession()->session().isDoneEnabled(clock));
        QWidget* panel = h.view().goalPanel();
        EXPECT_FALSE(panel && panel->isVisible());
        ASSERT_TRUE(requests[0].onEnd);
        requests[0].onEnd();
        panel = h.view().goalPanel();
        EXPECT_TRUE(panel && panel->isVisible());
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// On a small or scaled display every control and text of the session stays on the screen, or
// within what scrolls to it.
TEST_F(HostFixture, EveryControlFitsASmallScreen)
{
    for (const QSize size : { QSize(640, 400), QSize(1280, 800) }) {
        for (const BlockerPhase phase : { BlockerPhase::intro, BlockerPhase::reading }) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(phase == BlockerPhase::intro ? "intro" : "goal panel")
                             .toStdString());
            startSession({ book(QStringLiteral("A"), 20), book(QStringLiteral("B"), 20) });
            BlockerHost& h = host();
            coordinator->liveSession()->session().blurFinished(clock);
            coordinator->liveSession()->notifySessionChanged();
            if (phase == BlockerPhase::reading) {
                startReading();
                requests[0].onProgress(5, 20, 0, 6);
            }
            showActive(h, size);
            QCoreApplication::processEvents();
            // The screen is the display's size: nothing asks for more room than it has.
            EXPECT_EQ(h.size(), size);
            QStringList faults;
            for (QWidget* w : h.findChildren<QWidget*>()) {
                if (!w->isVisible() || w->window() != &h) continue;
                if (!layoutcheck::isControl(w) && !qobject_cast<QLabel*>(w)) continue;
                if (!layoutcheck::reachable(w)) faults << layoutcheck::describe(w);
            }
            // The rail and the card stand side by side.
            QWidget* card = h.view().card();
            ASSERT_TRUE(card);
            for (QWidget* button : railButtons(h)) {
                const QRect at(button->mapTo(&h, QPoint(0, 0)), button->size());
                if (at.intersects(QRect(card->mapTo(&h, QPoint(0, 0)), card->size())))
                    faults << layoutcheck::describe(button) + QStringLiteral(" over the card");
            }
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("\n")).toStdString();
            hosts.clear();
            coordinator.reset();
            requests.clear();
        }
    }
}

// The "Stuck?" toast stays clear of the read-aloud bar's text and buttons.
TEST_F(HostFixture, StuckToastLeavesTheReadAloudBarShown)
{
    for (const QSize size : { QSize(1280, 800), QSize(640, 400) }) {
        SCOPED_TRACE(size.height());
        startSession({ book(QStringLiteral("A"), 20) });
        BlockerHost& h = host();
        startReading();
        showActive(h, size);
        StuckHint hint;
        hint.show(&h);
        ASSERT_TRUE(hint.toast());
        const QRect toast(hint.toast()->mapTo(&h, QPoint(0, 0)), hint.toast()->size());
        // The bar's buttons and its position text.
        for (const QWidget* part : h.readAloudBar()->findChildren<QWidget*>())
            if (part->isVisible()) {
                EXPECT_FALSE(toast.intersects(QRect(part->mapTo(&h, QPoint(0, 0)), part->size())));
            }
        EXPECT_TRUE(h.rect().contains(toast));
        hint.hide();
        hosts.clear();
        coordinator.reset();
    }
}

// The session's texts read in each of its appearances: the intro with its book card, the goal
// panel, and the time sheet's error.
TEST_F(HostFixture, TextsReadInEveryAppearance)
{
    for (const int appearance : { 0, 1, 2 }) {
        SCOPED_TRACE(appearance);
        settings.setAppearance(appearance);
        PersistedBook withAuthor = book(QStringLiteral("A"), 20);
        withAuthor.book.author = QStringLiteral("Someone");
        startSession({ withAuthor, book(QStringLiteral("B"), 20) });
        BlockerHost& h = host();
        coordinator->liveSession()->session().blurFinished(clock);
        coordinator->liveSession()->notifySessionChanged();
        showActive(h);
        QStringList faults;
        ASSERT_TRUE(h.findChild<QWidget*>(QStringLiteral("introBook")));
        layoutcheck::checkTextContrast(&h, faults);
        EXPECT_TRUE(faults.isEmpty()) << "intro\n" << faults.join(QLatin1Char('\n')).toStdString();

        faults.clear();
        startReading();
        requests[0].onProgress(5, 20, 0, 6);
        ASSERT_TRUE(h.view().goalPanel() && h.view().goalPanel()->isVisible());
        layoutcheck::checkTextContrast(&h, faults);
        EXPECT_TRUE(faults.isEmpty()) << "goal panel\n" << faults.join(QLatin1Char('\n')).toStdString();

        faults.clear();
        press(h, QStringLiteral("postpone"));
        TimeSheet* sheet = h.sheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        sheet->setError(QStringLiteral("Pick a later time today."));
        QCoreApplication::processEvents();
        layoutcheck::checkTextContrast(sheet, faults);
        EXPECT_TRUE(faults.isEmpty()) << "time sheet\n" << faults.join(QLatin1Char('\n')).toStdString();
        sheet->close();
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// On a short screen (a display of 1280 x 720 or 1280 x 800 at twice the scale) the intro opens
// with Start reading focused and whole on the screen, its greeting at the top.
TEST_F(HostFixture, StartReadingIsInViewOnShortScreens)
{
    for (const QSize size : { QSize(640, 360), QSize(640, 400), QSize(560, 700), QSize(1280, 800) }) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        PersistedBook withAuthor
            = book(QStringLiteral("A Title Long Enough to Take Two Lines of the Card"), 20);
        withAuthor.book.author = QStringLiteral("Someone");
        startSession({ withAuthor, book(QStringLiteral("B"), 20) });
        BlockerHost& h = host();
        coordinator->liveSession()->session().blurFinished(clock);
        coordinator->liveSession()->notifySessionChanged();
        showActive(h, size);
        QCoreApplication::processEvents();
        auto* start = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        ASSERT_TRUE(start);
        EXPECT_EQ(start->text(), QStringLiteral("Start reading"));
        EXPECT_EQ(layoutcheck::shownRect(start, &h), QRect(start->mapTo(&h, QPoint(0, 0)), start->size()));
        // The greeting is where the card starts, not scrolled away.
        for (const QScrollArea* area : h.findChildren<const QScrollArea*>())
            EXPECT_EQ(area->verticalScrollBar()->value(), 0);
        // The body's scroll bar shows only where the body is taller than its view, and within the
        // card's rounded corners.
        const auto* card = h.findChild<const QWidget*>(QStringLiteral("introCard"));
        const auto* area = h.findChild<const QScrollArea*>(QStringLiteral("introScroll"));
        ASSERT_TRUE(card && area);
        const QScrollBar* bar = area->verticalScrollBar();
        EXPECT_EQ(bar->isVisible(), area->widget()->height() > area->viewport()->height());
        if (bar->isVisible()) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(card->rect()), SpacingTokens::cardRadius, SpacingTokens::cardRadius);
            const QRectF shown(QPointF(bar->mapTo(card, QPoint(0, 0))), QSizeF(bar->size()));
            EXPECT_TRUE(shape.contains(shown))
                << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " in "
                << card->width() << "x" << card->height();
        }
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// Wherever a rail button's label shows, it covers no control of the screen and none of its texts,
// and lies over the page only for a glance. It shows beside its own button where that covers
// nothing, so that it is seen where the pointer or the focus is and never taken for another
// button's; in a rail of two columns at twice the scale (640 x 360), beyond the rail rather than over
// the column beside it; in the intro as in the reader, and never outside the window.
TEST_F(HostFixture, RailLabelsCoverNoControlAndThePageOnlyForAGlance)
{
    enum class Shown { intro, reading, goalPanel };
    const QString pdf = tmp.filePath(QStringLiteral("Tomelio/Library/p.pdf"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(pdf).path()));
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Page 1"));
    }
    settings.setAppearance(2);
    for (const QSize size :
        { QSize(560, 700), QSize(900, 680), QSize(640, 360), QSize(640, 400), QSize(1280, 720) })
        for (const Shown shown : { Shown::intro, Shown::reading, Shown::goalPanel }) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(int(shown))
                             .toStdString());
            // The intro of a PDF, whose rail has no text size; a minutes goal names itself at
            // length on Done until it is met.
            startSession({ shown == Shown::intro
                                 ? book(QStringLiteral("A"), 20, 0, BookFormat::pdf, QStringLiteral("p.pdf"))
                                 : book(QStringLiteral("A"), 20),
                             book(QStringLiteral("B"), 20) },
                shown == Shown::goalPanel ? ReadingGoal::pages(5) : ReadingGoal::time(15));
            BlockerHost& h = host();
            coordinator->liveSession()->session().blurFinished(clock);
            coordinator->liveSession()->notifySessionChanged();
            if (shown != Shown::intro) startReading();
            if (shown == Shown::goalPanel) requests[0].onProgress(5, 20, 0, 6);
            showActive(h, size);
            QCoreApplication::processEvents();
            EXPECT_EQ(h.rail()->button(QStringLiteral("text")) == nullptr, shown == Shown::intro);
            int railLeft = h.rail()->mapTo(&h, QPoint(h.rail()->width(), 0)).x();
            for (const QWidget* part : h.rail()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (part->isVisible()) railLeft = std::min(railLeft, part->mapTo(&h, QPoint(0, 0)).x());
            QStringList faults;
            bool glanceSeen = false;
            for (QWidget* button : railButtons(h)) {
                auto* railButton = static_cast<RailButton*>(button);
                button->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(railButton->hoverLabel());
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return railButton->hoverAnimation().state() == QAbstractAnimation::Stopped; },
                    testsupport::patienceMs));
                RailHoverLabel* label = railButton->hoverLabel();
                if (!label->isVisible()) continue;
                const QRect pill
                    = QRect(label->mapTo(&h, QPoint(0, 0)), label->size()).adjusted(4, 4, -4, -4);
                const QRect own = QRect(button->mapTo(&h, QPoint(0, 0)), button->size());
                const QString name = label->text();
                if (!h.rect().contains(pill)) faults << name + QStringLiteral(" leaves the window");
                QWidget* const page = reader(h);
                for (const QWidget* w : h.findChildren<QWidget*>()) {
                    if (!w->isVisible() || w == button || w == label
                        || (page && (w == page || page->isAncestorOf(w))))
                        continue;
                    QRect covered;
                    if (const auto* text = qobject_cast<const QLabel*>(w); text && !text->text().isEmpty()
                        && !text->testAttribute(Qt::WA_TransparentForMouseEvents)) {
                        const int flags = int(text->alignment()) | (text->wordWrap() ? Qt::TextWordWrap : 0);
                        covered = text->fontMetrics().boundingRect(text->contentsRect(), flags, text->text())
                            & text->rect();
                    } else if (qobject_cast<const QAbstractButton*>(w)
                        || qobject_cast<const ProgressBadge*>(w)) {
                        covered = w->rect();
                    }
                    // What its ancestors leave in view.
                    covered = QRect(w->mapTo(&h, covered.topLeft()), covered.size());
                    for (const QWidget* a = w->parentWidget(); a && a != &h; a = a->parentWidget())
                        covered &= QRect(a->mapTo(&h, QPoint(0, 0)), a->size());
                    if (!covered.isEmpty() && covered.intersects(pill))
                        faults << QStringLiteral("%1 covers %2 '%3'")
                                      .arg(name, QString::fromLatin1(w->metaObject()->className()),
                                          w->accessibleName());
                }
                // Beside its button, 8 clear of it with nothing between, or beyond the rail.
                const bool beside = own.left() - (pill.right() + 1) == 8 && pill.center().y() >= own.top()
                    && pill.center().y() <= own.bottom();
                if (!beside && pill.right() >= railLeft)
                    faults << QStringLiteral("%1 at x %2 within the rail, which starts at %3")
                                  .arg(name)
                                  .arg(pill.right())
                                  .arg(railLeft);
                // Over the page, it goes after a glance (seen to go once a screen: each takes as
                // long).
                if (page && page->isVisible()
                    && QRect(page->mapTo(&h, QPoint(0, 0)), page->size()).intersects(pill)) {
                    if (!railButton->labelIsGlance())
                        faults << name + QStringLiteral(" stays over the page");
                    else if (!glanceSeen
                        && !(glanceSeen
                            = QTest::qWaitFor([&] { return !label->isVisible(); }, testsupport::patienceMs)))
                        faults << name + QStringLiteral(" is still over the page after its glance");
                }
            }
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            hosts.clear();
            coordinator.reset();
            requests.clear();
        }
}

// On a display of 1280 x 720 or 1280 x 800 at twice the scale, with a panel or a dock taking a
// little of it, the intro card holds every layout rule: what its body hides below its fold, the
// keys bring into view.
TEST_F(HostFixture, IntroLayoutHoldsOnScaledShortScreens)
{
    for (const QSize size : { QSize(632, 316), QSize(632, 356) }) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        PersistedBook withAuthor
            = book(QStringLiteral("A Title Long Enough to Take Two Lines of the Card"), 138);
        withAuthor.book.author = QStringLiteral("Someone");
        startSession({ withAuthor, book(QStringLiteral("B"), 20) }, ReadingGoal::time(1));
        BlockerHost& h = host();
        coordinator->liveSession()->session().blurFinished(clock);
        coordinator->liveSession()->notifySessionChanged();
        showActive(h, size);
        QCoreApplication::processEvents();
        const QStringList faults = layoutcheck::faults(&h);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}

// Assistive technology finds every stop of Tab named and playing its part, in the intro where its
// body scrolls and in the reader; the badge is a progress bar and the listening line a text.
TEST_F(HostFixture, EveryPartOfTheSessionIsNamed)
{
    startSession({ book(QStringLiteral("A"), 138), book(QStringLiteral("B"), 20) }, ReadingGoal::time(1));
    BlockerHost& h = host();
    coordinator->liveSession()->session().blurFinished(clock);
    coordinator->liveSession()->notifySessionChanged();
    showActive(h, QSize(632, 316));
    QCoreApplication::processEvents();
    const auto checkStops = [&] {
        QStringList faults;
        QWidget* first = QApplication::focusWidget();
        ASSERT_TRUE(first);
        QWidget* w = first;
        do {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
            const QString name = face ? face->text(QAccessible::Name) : QString();
            if (name.trimmed().isEmpty()) faults << layoutcheck::describe(w) + QStringLiteral(" has no name");
            if (face && face->role() == QAccessible::Client && w != reader(h))
                faults << layoutcheck::describe(w) + QStringLiteral(" is a plain filler");
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
        } while (w && w != first && faults.size() < 40);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    };
    auto* area = h.findChild<QScrollArea*>(QStringLiteral("introScroll"));
    ASSERT_TRUE(area);
    ASSERT_EQ(area->focusPolicy(), Qt::StrongFocus) << "the body fits: it is no stop";
    checkStops();

    startReading();
    QCoreApplication::processEvents();
    ASSERT_TRUE(reader(h));
    reader(h)->setFocus(Qt::TabFocusReason);
    checkStops();
    QAccessibleInterface* badge = QAccessible::queryAccessibleInterface(h.rail()->badge());
    EXPECT_EQ(badge->role(), QAccessible::ProgressBar);
    EXPECT_EQ(badge->text(QAccessible::Name), QStringLiteral("1 minutes 0 seconds remaining"));
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(h.readAloudBar()->positionLine());
    EXPECT_EQ(line->role(), QAccessible::StaticText);
    EXPECT_EQ(line->text(QAccessible::Name), QStringLiteral("Listen to this section"));
}

// The intro opens on Start reading; the keys that scroll a page scroll the card's body from there,
// and Tab reaches the body itself where it scrolls.
TEST_F(HostFixture, IntroBodyScrollsByKeyboard)
{
    PersistedBook withAuthor = book(QStringLiteral("A Title Long Enough to Take Two Lines of the Card"), 138);
    withAuthor.book.author = QStringLiteral("Someone");
    startSession({ withAuthor, book(QStringLiteral("B"), 20) }, ReadingGoal::time(1));
    BlockerHost& h = host();
    coordinator->liveSession()->session().blurFinished(clock);
    coordinator->liveSession()->notifySessionChanged();
    showActive(h, QSize(632, 316));
    QCoreApplication::processEvents();
    auto* area = h.findChild<QScrollArea*>(QStringLiteral("introScroll"));
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the body fits: nothing to scroll";
    auto* start = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_TRUE(start);
    ASSERT_EQ(start->text(), QStringLiteral("Start reading"));

    struct Step {
        Qt::Key key;
        std::function<bool(int)> expected;
    };
    const Step steps[] = {
        { Qt::Key_End, [&](int v) { return v == bar->maximum(); } },
        { Qt::Key_Home, [&](int v) { return v == 0; } },
        { Qt::Key_PageDown, [&](int v) { return v > 0; } },
        { Qt::Key_PageUp, [&](int v) { return v == 0; } },
        { Qt::Key_Down, [&](int v) { return v > 0; } },
        { Qt::Key_Up, [&](int v) { return v == 0; } },
    };
    for (QWidget* from : { static_cast<QWidget*>(start), static_cast<QWidget*>(area) }) {
        from->setFocus(Qt::TabFocusReason);
        for (const Step& step : steps) {
            SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
            QTest::keyClick(QApplication::focusWidget(), step.key);
            EXPECT_TRUE(step.expected(bar->value())) << bar->value() << " of " << bar->maximum();
            // The keys scroll; they leave the focus where it was.
            EXPECT_EQ(QApplication::focusWidget(), from);
        }
    }
    // Backwards from Start reading, Tab comes to the body, ringed.
    start->setFocus(Qt::TabFocusReason);
    QTest::keyClick(start, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), area);
    QTRY_COMPARE(FocusRing::ringed(), area);
    // Tall enough for its whole body, the area is no Tab stop.
    showActive(h, QSize(1280, 800));
    QTRY_COMPARE(bar->maximum(), 0);
    EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
}

// The screen shows where the keys go from its first frame: Start reading has its ring as soon as the
// intro shows, before any key is pressed, whether the intro follows the wipe on a screen already
// shown or is what a screen opens on.
TEST_F(HostFixture, StartReadingIsRingedFromTheFirstFrame)
{
    // A click before, somewhere else: the ring is not left over from an earlier key.
    QWidget elsewhere;
    FocusRing::install(&elsewhere);
    auto* other = new QPushButton(QStringLiteral("Other"), &elsewhere);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    for (const bool openOnIntro : { false, true }) {
        SCOPED_TRACE(openOnIntro ? "opens on the intro" : "intro after the wipe");
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        other->clearFocus();
        other->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(FocusRing::ringed(), nullptr);

        startSession({ book(QStringLiteral("A"), 20) }, ReadingGoal::time(10));
        BlockerHost& h = host();
        if (openOnIntro) {
            coordinator->liveSession()->session().blurFinished(clock);
            coordinator->liveSession()->notifySessionChanged();
        }
        showActive(h);
        if (!openOnIntro) {
            coordinator->liveSession()->session().blurFinished(clock);
            coordinator->liveSession()->notifySessionChanged();
            // One turn of the loop: the turn that paints the card.
            QCoreApplication::processEvents();
            auto* start = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            ASSERT_TRUE(start);
            EXPECT_EQ(FocusRing::ringed(), start);
        }
        auto* start = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        ASSERT_TRUE(start);
        EXPECT_EQ(start->text(), QStringLiteral("Start reading"));
        QTRY_COMPARE(FocusRing::ringed(), start);

        hosts.clear();
        coordinator.reset();
        requests.clear();
    }
}
