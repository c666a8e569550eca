#include "CoordinatorFixture.h"
#include "EpubFixtures.h"
#include "common/Patience.h"

#include "app/coordinator/LiveSession.h"
#include "app/scene/BlockerHost.h"
#include "app/scene/TomelioApp.h"
#include "app/shell/BlockerPanel.h"
#include "features/library/MainView.h"
#include "features/library/PickedFiles.h"
#include "features/session/ReaderSettings.h"
#include "features/settings/SettingsView.h"
#include "ui/ButtonStyles.h"
#include "ui/FocusRing.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <algorithm>

TEST(PickedFiles, DisplayNames)
{
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        { "/x/my__long_title.epub", "my long title" },
        { "/x/_.epub", "book" },
        { "/x/  spaced   out  .pdf", "spaced out" },
        { "/x/a.b.docx", "a.b" },
        { "/x/12345678901234567890123456789012345678901 3456789.epub",
            "12345678901234567890123456789012345678901\u2026" },
        { "/x/abcdefghijabcdefghijabcdefghijabcdefghijab_cdefgh.epub",
            "abcdefghijabcdefghijabcdefghijabcdefghijab\u2026" },
        // A no-break or ideographic space at the cut is white space too.
        { "/x/12345678901234567890123456789012345678901\u00A03456789.epub",
            "12345678901234567890123456789012345678901\u2026" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickedFiles::displayName(QString::fromUtf8(c.path)), QString::fromUtf8(c.want)) << c.path;
    const QString cjk(41, QChar(0x672C));
    EXPECT_EQ(
        PickedFiles::displayName(QStringLiteral("/x/") + cjk + QChar(0x3000) + QStringLiteral("ab.epub")),
        cjk + QChar(0x2026));

    struct Progress {
        qsizetype count, index;
        const char* first;
        const char* want;
    };
    const Progress progress[] = {
        { 1, 0, "A", "Adding \u2068A\u2069" },
        { 3, 0, "A", "Adding \u2068A\u2069" },
        { 3, 1, "A", "Adding \u2068A\u2069 and 1 other book" },
        { 3, 2, "A", "Adding \u2068A\u2069 and 2 other books" },
        // A file name that looks like a placeholder is shown as it is.
        { 3, 1, "50%2 off", "Adding \u206850%2 off\u2069 and 1 other book" },
        { 3, 2, "Part %1 %3", "Adding \u2068Part %1 %3\u2069 and 2 other books" },
    };
    for (const Progress& p : progress)
        EXPECT_EQ(PickedFiles::progressText(p.count, p.index, QString::fromUtf8(p.first)),
            QString::fromUtf8(p.want))
            << p.first << " " << p.index;
}

TEST(PickedFiles, FailureLines)
{
    const QString path = QStringLiteral("/x/Scan_copy.pdf");
    EXPECT_EQ(
        PickedFiles::failureLine(path, ImportError::from(LibraryImportError::duplicate(QStringLiteral("T")))),
        QString::fromUtf8("\u201C\u2068T\u2069\u201D is already in your library."));
    EXPECT_EQ(PickedFiles::failureLine(path, ImportError::from(LibraryImportError::scannedPDF())),
        QString::fromUtf8(
            "\u2068Scan copy\u2069: That PDF has no selectable text \u2014 an EPUB or text PDF works best."));
    EXPECT_EQ(PickedFiles::failureLine(path, ImportError::readerFailure()),
        QStringLiteral("\u2068Scan copy\u2069: couldn't read that file."));
}

TEST(TomelioApp, SelfTestArgument)
{
    EXPECT_TRUE(TomelioApp::wantsSelfTest({ "tomelio", "--smoke" }));
    EXPECT_TRUE(TomelioApp::wantsSelfTest({ "tomelio", "-x", "--smoke" }));
    for (QStringList args : { QStringList { "tomelio" }, QStringList { "tomelio", "--smoke-test" },
             QStringList { "tomelio", "--SMOKE" }, QStringList { "--smoke" } })
        EXPECT_FALSE(TomelioApp::wantsSelfTest(args)) << args.join(' ').toStdString();
}

struct AppFixture : CoordinatorFixture {
    QTemporaryDir picks;
    QStringList picked;
    bool trayAvailable = true;
    std::unique_ptr<TomelioApp> app;
    int readersWarmed = 0;
    // Whether any window of the app was shown at each start of the engine.
    QList<bool> shownAtWarmUp;

    TomelioApp& start(bool loadInBackground = false)
    {
        app.reset();
        TomelioApp::Options options;
        options.loadInBackground = loadInBackground;
        options.storeFolder = base();
        options.defaults
            = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat);
        options.startScheduler = false;
        options.pickFiles = [this] { return picked; };
        options.trayAvailable = [this] { return trayAvailable; };
        // As the real one, it starts the engine in the turn it is called; it counts instead.
        options.warmReaders = [this] {
            ++readersWarmed;
            shownAtWarmUp.append(std::ranges::any_of(QGuiApplication::allWindows(), &QWindow::isVisible));
        };
        app = std::make_unique<TomelioApp>(std::move(options));
        return *app;
    }

    // The app on a library of one book, holding a change it cannot save: a folder standing where
    // the file goes makes every save fail, whoever runs the test.
    void startWithAnUnsavableChange()
    {
        seed({ book(QStringLiteral("A"), 10) });
        start().window().show();
        ASSERT_TRUE(QFile::remove(statePath()));
        ASSERT_TRUE(QDir().mkdir(statePath()));
        app->coordinator().setSpeechRate(1.25);
    }

    QString epub(const QString& name, const QString& title)
    {
        QStringList w;
        for (int i = 0; i < 300; ++i)
            w.append(QStringLiteral("word"));
        fixtures::writeZip(picks.filePath(name),
            fixtures::simpleBook({ QStringLiteral("<p>%1</p>").arg(w.join(' ')) },
                QStringLiteral("<dc:title>%1</dc:title>").arg(title)));
        return picks.filePath(name);
    }
};

TEST_F(AppFixture, OnboardingImportsThenShowsTheLibrary)
{
    TomelioApp& a = start();
    EXPECT_FALSE(a.readNowAction().isEnabled());
    EXPECT_TRUE(qobject_cast<OnboardingView*>(a.window().centralWidget()));

    picked = { epub(QStringLiteral("First_Book.epub"), QStringLiteral("One")),
        picks.filePath(QStringLiteral("missing.epub")),
        epub(QStringLiteral("again.epub"), QStringLiteral("One")) };
    QStringList progress;
    const BookImportOutcome outcome
        = awaitTask(a.pickAndImport([&](const QString& text) { progress.append(text); }));
    EXPECT_EQ(progress,
        (QStringList { "Adding \u2068First Book\u2069", "Adding \u2068First Book\u2069 and 1 other book",
            "Adding \u2068First Book\u2069 and 2 other books" }));
    ASSERT_EQ(outcome.added.size(), 1);
    EXPECT_EQ(outcome.added[0].title, QStringLiteral("One"));
    EXPECT_EQ(outcome.failures,
        (QStringList { "\u2068missing\u2069: Couldn't read that file.",
            QString::fromUtf8("\u201C\u2068One\u2069\u201D is already in your library.") }));
    // Available before onboarding is finished, once there is a book.
    EXPECT_TRUE(a.readNowAction().isEnabled());

    OnboardingState answers;
    answers.firstName = QStringLiteral("Ada");
    a.coordinator().applyOnboarding(answers, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(qobject_cast<MainView*>(a.window().centralWidget()));
}

// Onboarding finished with the keyboard leaves the focus, ringed, on the library's first control
// rather than nowhere with the button that finished it.
TEST_F(AppFixture, TheLibraryTakesTheFocusAfterOnboarding)
{
    TomelioApp& a = start();
    a.window().show();
    a.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&a.window()));
    auto* onboarding = qobject_cast<OnboardingView*>(a.window().centralWidget());
    ASSERT_TRUE(onboarding);
    OnboardingState answers = onboarding->state();
    answers.firstName = QStringLiteral("Ada");
    answers.booksSkipped = true;
    answers.step = OnboardingStep::done;
    onboarding->setState(answers);
    QAbstractButton* open = nullptr;
    for (QAbstractButton* button : onboarding->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Open Tomelio")) open = button;
    ASSERT_TRUE(open);
    open->setFocus(Qt::TabFocusReason);
    QTest::keyClick(open, Qt::Key_Return);
    MainView* main = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (main = qobject_cast<MainView*>(a.window().centralWidget())) != nullptr; },
        testsupport::patienceMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::focusWidget() && FocusRing::ringed() == QApplication::focusWidget(); },
        testsupport::patienceMs));
    auto* first = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_TRUE(first && main->isAncestorOf(first));
    EXPECT_EQ(first->text(), QStringLiteral("My Books"));
}

TEST_F(AppFixture, SettingsTabEditsTheAppsOwnSettings)
{
    TomelioApp& a = start();
    a.coordinator().applyOnboarding(OnboardingState {}, QDateTime::currentDateTimeUtc());
    auto* main = qobject_cast<MainView*>(a.window().centralWidget());
    ASSERT_NE(main, nullptr);
    main->selectTab(MainView::LibraryTab::settings);
    auto* settings = qobject_cast<SettingsView*>(main->tabContent());
    ASSERT_NE(settings, nullptr);
    settings->textLarger()->click();
    EXPECT_DOUBLE_EQ(a.readerSettings().textScale(), 1.05);
    settings->nameField()->setText(QStringLiteral("Ada"));
    Q_EMIT settings->nameField()->textEdited(QStringLiteral("Ada"));
    EXPECT_EQ(a.coordinator().profileName(), QStringLiteral("Ada"));
}

TEST_F(AppFixture, SessionCoversTheScreensUntilDone)
{
    seed({ book(QStringLiteral("A"), 1) }, [](PersistedState& s) { s.goal = ReadingGoal::pages(5); });
    TomelioApp& a = start();
    a.panel().onQuit = [] {};
    a.readNowAction().trigger();
    ASSERT_TRUE(a.coordinator().active());
    ASSERT_TRUE(a.panel().isShown());
    ASSERT_FALSE(a.panel().panels().isEmpty());
    auto* host = a.panel().panels().first()->findChild<BlockerHost*>();
    ASSERT_TRUE(host);

    // "Read now" during a session starts a new one in place.
    const QUuid first = a.coordinator().active()->id;
    a.readNowAction().trigger();
    EXPECT_NE(a.coordinator().active()->id, first);
    EXPECT_TRUE(a.panel().isShown());

    // The old screen goes with the next round of deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    host = a.panel().panels().first()->findChild<BlockerHost*>();
    ASSERT_TRUE(host);
    auto button = [&](const QString& text) {
        for (StyledButton* b : host->findChildren<StyledButton*>())
            if (b->text() == text && b->isVisibleTo(host)) return b;
        return static_cast<StyledButton*>(nullptr);
    };
    // The intro follows the blur wipe.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return button(QStringLiteral("Start reading")) != nullptr; }, testsupport::patienceMs));
    button(QStringLiteral("Start reading"))->click();
    // A one-page slice with a pages goal is complete as soon as reading starts; the panel that
    // says so shows once the reader has shown the page's end, here all of it at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return button(QStringLiteral("Done Reading")) != nullptr; }, testsupport::patienceMs));
    button(QStringLiteral("Done Reading"))->click();
    EXPECT_FALSE(a.coordinator().active());
    EXPECT_FALSE(a.panel().isShown());
    EXPECT_EQ(a.coordinator().completedDays().size(), 1);
    EXPECT_EQ(a.coordinator().books()[0].book.currentPage, 1);
}

// Starting the readers' engine holds the GUI thread in one piece, over a second on one processor:
// it starts once the window is on the screen, so that the window never waits for it, whatever the
// library holds; and never again after.
TEST_F(AppFixture, ReadersEngineStartsOnceTheWindowShows)
{
    struct Case {
        const char* name;
        QList<PersistedBook> books;
        bool onboarded;
    };
    const Case cases[] = {
        { "web books", { book(QStringLiteral("A"), 10) }, true },
        // Either may add a book a web reader opens, from the shown window.
        { "PDFs alone", { book(QStringLiteral("P"), 10, 0, BookFormat::pdf) }, true },
        { "not onboarded yet", {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The app before goes first, or it would write its own library over the new one.
        app.reset();
        seed(c.books);
        QSettings(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("tomelio.onboarded"), c.onboarded);
        readersWarmed = 0;
        shownAtWarmUp.clear();
        // As the app starts: the library read in the background, the window shown once the app
        // is made.
        start(true).window().show();
        EXPECT_EQ(readersWarmed, 0) << "the engine started before the window showed";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return readersWarmed > 0; }, testsupport::patienceMs));
        EXPECT_TRUE(shownAtWarmUp.value(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->coordinator().isLoaded(); }, testsupport::patienceMs));
        // Nor does the library coming in start it again.
        EXPECT_EQ(readersWarmed, 1);
    }
}

// A session already due when the app starts comes with its first tick. The engine's start, a long
// wait in one piece, must hold up neither its screens nor their blur wipe: it starts once every
// screen is on the display past its wipe, whether the library is read before the window shows or
// after, though the window shown at launch is drawn first.
class DueAtLaunch : public AppFixture, public ::testing::WithParamInterface<bool> { };

TEST_P(DueAtLaunch, ReadersEngineWaitsForTheSessionsEntrance)
{
    seed({ book(QStringLiteral("A"), 10) },
        [](PersistedState& s) { s.schedule.pendingFire = QDateTime::currentDateTimeUtc().addSecs(-60); });
    QSettings(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("tomelio.onboarded"), true);
    TomelioApp::Options options;
    options.loadInBackground = GetParam();
    options.storeFolder = base();
    options.defaults
        = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat);
    options.trayAvailable = [] { return true; };
    struct AtWarmUp {
        bool panelsExposed;
        std::optional<BlockerPhase> phase;
    };
    QList<AtWarmUp> warmUps;
    options.warmReaders = [&] {
        const QList<QWidget*> panels = app->panel().panels();
        const bool exposed = !panels.isEmpty() && std::ranges::all_of(panels, [](QWidget* panel) {
            return panel && panel->windowHandle() && panel->windowHandle()->isExposed();
        });
        const LiveSession* live = app->coordinator().liveSession();
        warmUps.append({ exposed, live ? std::optional(live->session().phase) : std::nullopt });
    };
    app = std::make_unique<TomelioApp>(std::move(options));
    app->panel().onQuit = [] {};
    app->window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warmUps.isEmpty(); }, testsupport::patienceMs));
    EXPECT_TRUE(warmUps[0].panelsExposed) << "the engine started before the session's screens showed";
    EXPECT_EQ(warmUps[0].phase, BlockerPhase::intro) << "the engine started during the wipe";
}

INSTANTIATE_TEST_SUITE_P(AppFixture, DueAtLaunch, ::testing::Bool(),
    [](const auto& info) { return info.param ? "loadedInTheBackground" : "loadedAtOnce"; });

TEST_F(AppFixture, SessionKeepsTheWindowAndItsShortcutsAway)
{
    seed({ book(QStringLiteral("A"), 10) });
    for (const bool shownBefore : { false, true }) {
        SCOPED_TRACE(shownBefore ? "window shown before" : "window hidden before");
        TomelioApp& a = start();
        if (shownBefore) {
            a.showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&a.window()));
        }
        a.readNowAction().trigger();
        ASSERT_TRUE(a.panel().isShown());
        QWidget* first = a.panel().panels().first();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeWindow() == first; }, testsupport::patienceMs));
        const QUuid firing = a.coordinator().active()->id;

        // What a second start of Tomelio or the tray asks for.
        a.showWindow();
        EXPECT_EQ(a.window().isVisible(), shownBefore);
        QTest::qWait(50);
        EXPECT_EQ(QApplication::activeWindow(), first);

        // The menu's Read now and Quit keys do nothing during a session, from the panel or from
        // the window should it get the keys all the same.
        QTest::keyClick(first->windowHandle(), Qt::Key_R, Qt::ControlModifier);
        if (shownBefore) {
            a.window().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&a.window()));
            QTest::keyClick(a.window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        }
        EXPECT_EQ(a.coordinator().active()->id, firing);
        EXPECT_TRUE(a.panel().isShown());

        // Afterwards the window comes when asked.
        a.panel().dismiss();
        a.showWindow();
        EXPECT_TRUE(a.window().isVisible());
    }
}

TEST_F(AppFixture, LibraryCardsShowTitlesAsWritten)
{
    seed({ book(QStringLiteral("50%2 off"), 10, 3) });
    TomelioApp& a = start();
    a.coordinator().applyOnboarding(OnboardingState {}, clock);
    auto* card = a.window().centralWidget()->findChild<QAbstractButton*>(QStringLiteral("bookCard"));
    ASSERT_TRUE(card);
    QStringList texts;
    for (QLabel* label : card->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("50%2 off")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Page 4 of 10")));
}

TEST_F(AppFixture, LibraryReadInTheBackgroundFollowsTheWindow)
{
    seed({ book(QStringLiteral("A"), 10), book(QStringLiteral("B"), 10) });
    QSettings(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("tomelio.onboarded"), true);
    const QByteArray before = testsupport::readFile(statePath());

    // Gone before the state is in: nothing is written over it.
    start(true);
    EXPECT_FALSE(app->coordinator().isLoaded());
    app.reset();
    EXPECT_EQ(testsupport::readFile(statePath()), before);

    TomelioApp& a = start(true);
    a.window().show();
    EXPECT_FALSE(a.window().centralWidget());
    EXPECT_FALSE(a.readNowAction().isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.coordinator().isLoaded(); }, testsupport::patienceMs));
    EXPECT_EQ(a.coordinator().books().size(), 2);
    EXPECT_TRUE(qobject_cast<MainView*>(a.window().centralWidget()));
    EXPECT_TRUE(a.readNowAction().isEnabled());
    EXPECT_EQ(testsupport::readFile(statePath()), before) << "opening changed nothing, so saved nothing";
}

// Read now with every book finished opens the library window, which says why no session came.
TEST_F(AppFixture, ReadNowWithEveryBookFinishedSaysSo)
{
    seed({ book(QStringLiteral("A"), 10, 10) });
    QSettings(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("tomelio.onboarded"), true);
    TomelioApp& a = start();
    a.window().hide();
    ASSERT_TRUE(a.readNowAction().isEnabled());
    a.readNowAction().trigger();
    EXPECT_FALSE(a.coordinator().active());
    EXPECT_TRUE(a.window().isVisible());
    const auto shown = [&] {
        for (QLabel* label : a.window().findChildren<QLabel*>())
            if (label->text() == SessionCoordinator::everyBookFinished && label->isVisibleTo(&a.window()))
                return true;
        return false;
    };
    EXPECT_TRUE(shown());
}

TEST_F(AppFixture, AnUnreadableLibraryFileIsNamedInTheWindow)
{
    QDir().mkpath(base());
    {
        QFile state(QDir(base()).filePath(QStringLiteral("state.json")));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("{\"books\":[{\"book\":{\"title\":\"Cut off");
    }
    QSettings(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("tomelio.onboarded"), true);
    TomelioApp& a = start(true);
    a.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.window()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<MainView*>(a.window().centralWidget()); }, testsupport::patienceMs));

    const QStringList aside = QDir(base()).entryList({ QStringLiteral("state.json.unreadable-*") });
    ASSERT_EQ(aside.size(), 1);
    const QString keptAt = QDir(base()).filePath(aside[0]);
    auto shownLines = [](TomelioApp& shown) {
        QStringList lines;
        for (QLabel* label : shown.window().centralWidget()->findChildren<QLabel*>())
            if (label->isVisible()) lines.append(label->text());
        return lines;
    };
    const QString want
        = QStringLiteral("Your library file could not be read, so Tomelio started with an empty library. "
                         "The file was kept as %1.")
              .arg(keptAt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownLines(a).contains(want); }, testsupport::patienceMs))
        << shownLines(a).join(u'|').toStdString();

    // Told once: the next start finds nothing to tell.
    app.reset();
    TomelioApp& again = start(true);
    again.window().show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<MainView*>(again.window().centralWidget()); }, testsupport::patienceMs));
    for (const QString& line : shownLines(again))
        EXPECT_FALSE(line.startsWith(QStringLiteral("Your library file"))) << line.toStdString();
}

// Runs the application's event loop until something ends it; a loop still running after a few
// seconds is ended with 2, so a refused quit shows as that code.
int runEventLoop()
{
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(5000);
    return QCoreApplication::exec();
}

void pressQuitChord(QWidget* window)
{
    QTest::keyClick(
        window->windowHandle(), Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

TEST_F(AppFixture, QuitChordEndsTheApplicationAndSaves)
{
    seed({ book(QStringLiteral("A"), 10) });
    TomelioApp& a = start();
    a.window().show();
    a.readNowAction().trigger();
    ASSERT_TRUE(a.panel().isShown());
    QFile::remove(statePath());

    QWidget* panel = a.panel().panels().first();
    QTimer::singleShot(0, panel, [panel] { pressQuitChord(panel); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_TRUE(QFile::exists(statePath()));
}

// Answers the question quitting asks while the state cannot be saved: "Try Again" the first
// `retries` times, then `last`; `beforeAnswer` runs just before each answer.
struct QuitAnswers {
    int retries = 0;
    QString last;
    std::function<void(int asked)> beforeAnswer;
    int asked = 0;
    QTimer poll;

    QuitAnswers()
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ++asked;
            if (beforeAnswer) beforeAnswer(asked);
            const QString want = asked <= retries ? QStringLiteral("Try Again") : last;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == want) button->click();
        });
        poll.start();
    }
};

TEST_F(AppFixture, QuitWhileTheStateCannotBeSavedAsks)
{
    struct Case {
        const char* name;
        bool byChord; // from a session's panel, which must not cover the question
        bool nowhere; // nor can it be written beside the file
        QString answer;
        bool wantSaved;
    };
    const Case cases[] = {
        { "try again until it saves", false, false, QStringLiteral("Try Again"), true },
        { "quit with the library beside the file", false, false, QStringLiteral("Quit"), false },
        { "from the panel", true, false, QStringLiteral("Quit"), false },
        { "quit and lose the library", false, true, QStringLiteral("Quit and Lose Changes"), false },
    };
    const QStringList beside = LibraryStore(base()).besideURLs();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        for (const QString& path : beside) {
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
        for (const QString& path : beside) {
            if (tc.nowhere) {
                ASSERT_TRUE(QDir().mkpath(path));
            }
        }
        ASSERT_NO_FATAL_FAILURE(startWithAnUnsavableChange());
        TomelioApp& a = *app;
        if (tc.byChord) {
            a.readNowAction().trigger();
            ASSERT_TRUE(a.panel().isShown());
        }

        QuitAnswers answers;
        answers.retries = 1;
        answers.last = tc.answer;
        bool panelsDown = true;
        QString told;
        answers.beforeAnswer = [&](int asked) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                told = box->informativeText();
            panelsDown = panelsDown && !a.panel().isShown();
            // The disk recovers before the second "Try Again".
            if (asked == 2 && tc.wantSaved) QDir().rmdir(statePath());
        };
        if (tc.byChord) {
            QWidget* panel = a.panel().panels().first();
            QTimer::singleShot(0, panel, [panel] { pressQuitChord(panel); });
        } else {
            QTimer::singleShot(0, &a, [&a] { a.quit(); });
        }
        EXPECT_EQ(runEventLoop(), 0);
        EXPECT_EQ(answers.asked, 2);
        EXPECT_TRUE(panelsDown);
        if (tc.wantSaved)
            EXPECT_DOUBLE_EQ(LibraryStore(base()).load().value().value().speechRate, 1.25);
        else
            EXPECT_TRUE(QFileInfo(statePath()).isDir());
        // The question says what quitting really costs: nothing, with the library written beside
        // the file, where the next start finds it; all of it, where nothing could be written.
        if (tc.nowhere) {
            EXPECT_TRUE(told.contains(u"loses your whole library"_qs)) << told.toStdString();
        } else if (!tc.wantSaved) {
            EXPECT_TRUE(told.contains(beside[0])) << told.toStdString();
            EXPECT_DOUBLE_EQ(LibraryStore(base()).loadBeside(beside[0]).value().value().speechRate, 1.25);
        }
        app.reset();
        QDir(statePath()).removeRecursively();
    }
    for (const QString& path : beside)
        QDir(path).removeRecursively();
}

// A logout (what SIGTERM asks for) ends the app while its state cannot be saved, without a question
// that nobody may be there to answer, and closes one a quit already shows.
TEST_F(AppFixture, ALogoutEndsTheAppWithoutAskingAboutAFailedSave)
{
    for (const bool whileAsking : { false, true }) {
        SCOPED_TRACE(whileAsking ? "while quit asks" : "before any quit");
        ASSERT_NO_FATAL_FAILURE(startWithAnUnsavableChange());
        TomelioApp& a = *app;
        int asked = 0;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ++asked;
            a.quitWithoutAsking();
        });
        poll.start();
        QTimer::singleShot(0, &a, [&a, whileAsking] { whileAsking ? a.quit() : a.quitWithoutAsking(); });
        EXPECT_EQ(runEventLoop(), 0);
        EXPECT_EQ(asked, whileAsking ? 1 : 0);
        app.reset();
        QDir(statePath()).removeRecursively();
        // What was written beside it is offered at the next start, which is not this test's.
        for (const QString& path : LibraryStore(base()).besideURLs())
            QFile::remove(path);
    }
}

TEST_F(AppFixture, SessionFiringUnderAModalDialogCanBeReadAndQuit)
{
    for (bool byChord : { false, true }) {
        SCOPED_TRACE(byChord ? "chord" : "click");
        seed({ book(QStringLiteral("A"), 10) });
        TomelioApp& a = start();
        a.window().show();
        QMessageBox question(QMessageBox::Question, QStringLiteral("Remove"), QStringLiteral("Remove it?"),
            QMessageBox::Yes | QMessageBox::No, &a.window());
        ASSERT_EQ(question.windowModality(), Qt::ApplicationModal);
        // The session fires while the dialog waits for an answer.
        QTimer::singleShot(0, &a, [&a] { a.readNowAction().trigger(); });
        constexpr int leftOpen = 99;
        QTimer::singleShot(3000, &question, [&question] { question.done(leftOpen); });
        EXPECT_NE(question.exec(), leftOpen) << "the dialog is turned down when the session fires";
        ASSERT_TRUE(a.panel().isShown());

        QWidget* panel = a.panel().panels().first();
        if (byChord) {
            QTimer::singleShot(0, panel, [panel] { pressQuitChord(panel); });
            EXPECT_EQ(runEventLoop(), 0);
            continue;
        }
        // The intro card follows the blur wipe.
        StyledButton* startReading = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (StyledButton* b : panel->findChildren<StyledButton*>())
                    if (b->text() == QStringLiteral("Start reading") && b->isVisible()) startReading = b;
                return startReading != nullptr;
            },
            testsupport::patienceMs));
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {},
            startReading->mapTo(panel, startReading->rect().center()));
        ASSERT_TRUE(a.coordinator().liveSession());
        EXPECT_EQ(a.coordinator().liveSession()->session().phase, BlockerPhase::reading);
    }
}

TEST_F(AppFixture, QuitFromTheMenuAndTheTray)
{
    TomelioApp& a = start();
    QMenu* menu = a.window().menuBar()->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Tomelio"));
    EXPECT_EQ(menu->actions(), (QList<QAction*> { &a.readNowAction(), &a.quitAction() }));
    EXPECT_EQ(a.quitAction().text(), QStringLiteral("Quit"));
    EXPECT_EQ(a.quitAction().shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // The tray offers the window's own actions, so "Read now" follows the same rule.
    QMenu* tray = a.trayIcon().contextMenu();
    ASSERT_TRUE(tray);
    ASSERT_EQ(tray->actions().size(), 3);
    EXPECT_EQ(tray->actions()[0]->text(), QStringLiteral("Open Tomelio"));
    EXPECT_EQ(tray->actions()[1], &a.readNowAction());
    EXPECT_EQ(tray->actions()[2], &a.quitAction());

    a.window().show();
    QTimer::singleShot(
        0, &a.window(), [&a] { QTest::keyClick(a.window().windowHandle(), Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(runEventLoop(), 0);
}

TEST_F(AppFixture, ClosingTheWindowKeepsTheApplication)
{
    seed({ book(QStringLiteral("A"), 10) });
    for (bool tray : { true, false }) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        trayAvailable = tray;
        QFile::remove(tmp.filePath(QStringLiteral("app.ini")));
        TomelioApp& a = start();
        a.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.window()));
        QTimer::singleShot(0, &a.window(), [&a] { a.window().close(); });
        QTimer::singleShot(300, &a.window(), [] { QCoreApplication::exit(7); });
        EXPECT_EQ(runEventLoop(), 7) << "closing the window ended the application";

        auto* notice = a.window().findChild<QMessageBox*>();
        if (tray) {
            EXPECT_FALSE(a.window().isVisible());
            EXPECT_FALSE(notice);
            continue;
        }
        // Without a tray the first close says how to come back and how to quit, then hides.
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(a.window().isVisible());
        EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("Quit in the Tomelio menu (Ctrl+Q)")));
        notice->accept();
        EXPECT_FALSE(a.window().isVisible());

        // Once only, also after a restart.
        TomelioApp& again = start();
        again.showWindow();
        again.window().close();
        EXPECT_FALSE(again.window().isVisible());
        EXPECT_FALSE(again.window().findChild<QMessageBox*>());
    }
}

TEST_F(AppFixture, WindowKeepsItsPlaceAcrossRestarts)
{
    seed({ book(QStringLiteral("A"), 10) });
    TomelioApp& first = start();
    first.coordinator().applyOnboarding(OnboardingState {}, clock);
    // The first size is 900 x 680, held to the room the 800-pixel-wide test screen leaves.
    EXPECT_EQ(first.window().height(), 680);
    EXPECT_LE(first.window().width(), first.window().screen()->availableGeometry().width());
    EXPECT_GE(first.window().width(), 780);
    first.showWindow();
    const QRect placed(40, 30, 620, 470);
    first.window().setGeometry(placed);
    first.window().close();

    TomelioApp& second = start();
    EXPECT_EQ(second.window().geometry(), placed);
}
