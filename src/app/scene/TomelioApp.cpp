#include "app/scene/TomelioApp.h"

#include "app/coordinator/LiveSession.h"
#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/BlockerHost.h"
#include "app/scene/CoordinatorLibrary.h"
#include "app/scene/CoordinatorSettings.h"
#include "app/shell/AppPermissions.h"
#include "app/shell/BlockerPanel.h"
#include "app/shell/DataFolderNotice.h"
#include "app/shell/EndLog.h"
#include "app/shell/NotificationReminder.h"
#include "core/ProcessMemory.h"
#include "core/catalog/CatalogFetcher.h"
#include "features/library/BookFilePicker.h"
#include "features/library/MainView.h"
#include "features/library/PickedFiles.h"
#include "features/onboarding/OnboardingSuggestions.h"
#include "features/session/ReaderSettings.h"
#include "features/session/ReaderWarmup.h"
#include "platform/SleepWatcher.h"
#include "ui/WindowFit.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <qcoro/qcorotimer.h>

namespace {

const QString geometryKey = QStringLiteral("tomelio.windowGeometry");
const QString closeNoticeKey = QStringLiteral("tomelio.closeNoticeShown");
// Long enough after a session for its screens to be deleted.
constexpr int freeAfterSessionMs = 2000;

QStringList openBookFiles(QWidget* window)
{
    const std::unique_ptr<QFileDialog> dialog(BookFilePicker::make(window, true));
    if (dialog->exec() != QDialog::Accepted) return {};
    return dialog->selectedFiles();
}

} // namespace

TomelioApp::TomelioApp(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    ProcessMemory::holdLargeBlocks();
    if (!m_options.pickFiles) m_options.pickFiles = [this] { return openBookFiles(m_window.get()); };
    if (!m_options.defaults) m_options.defaults = std::make_unique<QSettings>();
    if (!m_options.trayAvailable) m_options.trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    if (!m_options.warmReaders) m_options.warmReaders = &ReaderWarmup::start;
    // Sessions start from this process: closing the window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    m_panel = std::make_unique<BlockerPanel>();
    m_panel->onQuit = [this] { quit(); };
    const QString logs = EndLog::folder(m_options.storeFolder);
    m_panel->watchdog().setLogFolder(logs);
    m_sleepWatcher = std::make_unique<SleepWatcher>();
    m_reminder = std::make_unique<NotificationReminder>(AppPermissions::services().notifications);

    SessionCoordinator::Environment env;
    env.defaults = m_options.defaults.get();
    env.reminder = m_reminder.get();
    env.wakeSource = m_sleepWatcher.get();
    env.wakeSignal = SIGNAL(woke());
    env.startScheduler = m_options.startScheduler;
    env.loadInBackground = m_options.loadInBackground;
    env.startNotice = EndLog::tellUntold(logs);
    if (env.startNotice) qWarning("%s", qUtf8Printable(*env.startNotice));
    if (const auto readOnly = DataFolderNotice::of(m_options.storeFolder)) {
        qWarning("%s", qUtf8Printable(*readOnly));
        env.startNotice = env.startNotice ? *readOnly + QLatin1Char(' ') + *env.startNotice : *readOnly;
    }
    m_coordinator = std::make_unique<SessionCoordinator>(LibraryStore(m_options.storeFolder), env);
    m_readerSettings = std::make_unique<ReaderSettings>(m_options.defaults.get());
    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Tomelio"));
    m_window->setWindowIcon(QIcon(QStringLiteral(":/tomelio/app/tomelio.svg")));
    if (!m_window->restoreGeometry(m_options.defaults->value(geometryKey).toByteArray()))
        WindowFit::resize(m_window.get(), QSize(900, 680));
    WindowFit::install(m_window.get());
    m_window->installEventFilter(this);
    // Until the readers' engine starts, for the window's first exposure.
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TomelioApp::saveWindowGeometry);
    QMenu* menu = m_window->menuBar()->addMenu(QStringLiteral("Tomelio"));
    m_readNow = menu->addAction(QStringLiteral("Read now"));
    m_readNow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_readNow->setShortcutContext(Qt::ApplicationShortcut);
    // The panels are separate windows; the shortcut must reach them too.
    connect(m_readNow, &QAction::triggered, m_coordinator.get(), [this] { m_coordinator->fireTest(); });
    auto updateReadNow = [this] { m_readNow->setEnabled(!m_coordinator->books().isEmpty()); };
    connect(m_coordinator.get(), &SessionCoordinator::booksChanged, this, updateReadNow);
    connect(m_coordinator.get(), &SessionCoordinator::loaded, this, updateReadNow);
    updateReadNow();
    // Only from the window: during a session the panels leave just their own chord.
    m_quit = menu->addAction(QStringLiteral("Quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QAction::triggered, this, &TomelioApp::quit);
    buildTray();

    connect(m_coordinator.get(), &SessionCoordinator::onboardedChanged, this, &TomelioApp::showContent);
    connect(m_coordinator.get(), &SessionCoordinator::activeChanged, this, &TomelioApp::followActiveSession);
    connect(
        m_coordinator.get(), &SessionCoordinator::liveSessionChanged, this, &TomelioApp::followActiveSession);
    connect(m_coordinator.get(), &SessionCoordinator::loaded, this, &TomelioApp::showContent);
    // A window drawn before the library was in waits for the first tick the load queues after
    // this signal, which may start a session due at launch.
    connect(m_coordinator.get(), &SessionCoordinator::loaded, this, [this] {
        QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &TomelioApp::warmWhenQuiet); });
    });
    connect(m_panel.get(), &BlockerPanel::covered, this, [this] { m_panelsCovered = true; });
    // Read now, or a session due, with every book finished: the library window says so.
    connect(m_coordinator.get(), &SessionCoordinator::nothingToRead, this, &TomelioApp::showWindow);
    connect(
        m_coordinator.get(), &SessionCoordinator::savedBesideChanged, this, &TomelioApp::offerSavedBeside);
    showContent();
}

TomelioApp::~TomelioApp()
{
    m_window->removeEventFilter(this);
    m_panel->dismiss();
}

void TomelioApp::quit()
{
    // A second quit while the first still asks about a failed save has its answer coming.
    if (m_quitting) return;
    m_quitting = true;
    m_panel->dismiss();
    m_coordinator->completeMetGoal();
    for (;;) {
        const StateWriter::Result saved = m_coordinator->finishSaving();
        if (saved || !m_askBeforeLosing || confirmQuitUnsaved(saved.error())) break;
    }
    QCoreApplication::exit(0);
}

void TomelioApp::quitWithoutAsking()
{
    m_askBeforeLosing = false;
    // Answered as Try Again: the save is tried once more, then the quit goes on.
    if (m_lossQuestion) m_lossQuestion->done(0);
    quit();
}

void TomelioApp::showWindow()
{
    // Under the panels the window would only take the keys from the reader (and offer Ctrl+Q);
    // a second start or the tray during a session changes nothing.
    if (m_panel->isShown()) return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TomelioApp::buildTray()
{
    m_trayMenu = std::make_unique<QMenu>();
    connect(m_trayMenu->addAction(QStringLiteral("Open Tomelio")), &QAction::triggered, this,
        &TomelioApp::showWindow);
    m_trayMenu->addAction(m_readNow);
    m_trayMenu->addAction(m_quit);
    m_tray = std::make_unique<QSystemTrayIcon>(m_window->windowIcon());
    m_tray->setToolTip(QStringLiteral("Tomelio"));
    m_tray->setContextMenu(m_trayMenu.get());
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) showWindow();
        });
    // Shown also without a tray: Qt docks the icon when a tray appears later in the session.
    m_tray->show();
}

// The readers' engine starts once the window has been drawn, or once the screens of a session
// have made their entrance, whichever comes first. Its start holds the GUI thread in one piece, a
// second or more on one processor: before the window it would keep the user waiting for any
// window at all, and before a session's screens it would keep them off the displays or stop their
// wipe. Their intro needs no engine; a reader made before the warm-up starts it itself. It starts
// whatever the library holds, often not read yet: PDFs alone or a library still to be onboarded
// may gain a book a web reader opens.
void TomelioApp::warmWhenQuiet()
{
    if (m_readersWarmed) return;
    if (m_panel->isShown() || m_coordinator->active()) {
        if (!sessionEntered()) return;
    } else if (!m_windowDrawn || !m_coordinator->isLoaded()) {
        return;
    }
    warmReaders();
}

bool TomelioApp::sessionEntered() const
{
    return m_panelsCovered && m_shownLive && m_shownLive->session().phase != BlockerPhase::blurring;
}

void TomelioApp::warmReaders()
{
    if (m_readersWarmed) return;
    m_readersWarmed = true;
    qApp->removeEventFilter(this);
    m_options.warmReaders();
}

bool TomelioApp::eventFilter(QObject* watched, QEvent* event)
{
    // Queued behind the drawing the exposure sets going, so that the window is on the screen first.
    if (event->type() == QEvent::Expose && !m_readersWarmed
        && watched == static_cast<QObject*>(m_window->windowHandle())
        && m_window->windowHandle()->isExposed()) {
        m_windowDrawn = true;
        QTimer::singleShot(0, this, &TomelioApp::warmWhenQuiet);
    }
    // The first drawing of a session's screens past their wipe: their intro, on the screen once
    // the drawing is done.
    if (event->type() == QEvent::Paint && !m_readersWarmed && watched->isWidgetType() && sessionEntered()
        && m_panel->panels().contains(static_cast<QWidget*>(watched)->window()))
        QTimer::singleShot(0, this, &TomelioApp::warmWhenQuiet);
    if (watched != m_window.get() || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    // Hidden rather than closed: Qt may end the application when its last window closes, whatever
    // quitOnLastWindowClosed says (seen on X11 with the tray icon docked).
    event->ignore();
    saveWindowGeometry();
    if (!m_options.trayAvailable() && !m_options.defaults->value(closeNoticeKey).toBool())
        showCloseNotice();
    else
        m_window->hide();
    return true;
}

void TomelioApp::saveWindowGeometry()
{
    m_options.defaults->setValue(geometryKey, m_window->saveGeometry());
}

// Without a tray nothing shows that Tomelio still runs, so the first close says so once.
void TomelioApp::showCloseNotice()
{
    m_options.defaults->setValue(closeNoticeKey, true);
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tomelio"),
        QStringLiteral("Tomelio keeps running after you close its window, so your reading sessions "
                       "still start on time."),
        QMessageBox::Ok, m_window.get());
    box->setInformativeText(QStringLiteral("To open the window again, start Tomelio from your application "
                                           "menu. To quit, choose Quit in the Tomelio menu (Ctrl+Q)."));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, m_window.get(), &QWidget::hide);
    box->open();
}

bool TomelioApp::confirmQuitUnsaved(const StoreError& error)
{
    const bool savedBeside = !error.savedAs.isEmpty();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tomelio"),
        savedBeside ? QStringLiteral("Your library could not be saved in its place.")
                    : QStringLiteral("Your library could not be saved."));
    box.setInformativeText(error.message() + QStringLiteral("\n\n")
        + (savedBeside ? QStringLiteral("It was saved as %1 instead, and Tomelio offers it back when it "
                                        "next starts. Quitting now loses nothing.")
                             .arg(error.savedAs)
                       : m_coordinator->whatQuittingLoses()));
    QPushButton* retry = box.addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
    box.addButton(savedBeside ? QStringLiteral("Quit") : QStringLiteral("Quit and Lose Changes"),
        savedBeside ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(retry);
    m_lossQuestion = &box;
    box.exec();
    return box.clickedButton() && box.clickedButton() != retry;
}

bool TomelioApp::wantsSelfTest(const QStringList& arguments)
{
    return arguments.mid(1).contains(QStringLiteral("--smoke"));
}

void TomelioApp::offerSavedBeside()
{
    const std::optional<QString> path = m_coordinator->savedBeside();
    if (!path || m_offered == path || !m_coordinator->isLoaded()) return;
    // A file gone since it was found is not offered; the next one waiting is.
    if (!m_coordinator->offerStillThere()) return;
    m_offered = path;
    if (m_offerBox) m_offerBox->close();
    const auto kind = LibraryGuard::kindOf(*path);
    QString question = QStringLiteral("Restore the library Tomelio saved last time?");
    QString origin
        = QStringLiteral("When Tomelio last ran, it could not write your library in its place, so it "
                         "saved it as %1.");
    if (kind == LibraryGuard::Kind::found) {
        question = QStringLiteral("Restore the library another program put in place of yours?");
        origin = QStringLiteral("Tomelio kept it as %1.");
    } else if (kind == LibraryGuard::Kind::kept) {
        question = QStringLiteral("Restore the library you had before a Restore?");
        origin = QStringLiteral("Tomelio kept it as %1 when another library was restored in its place.");
    } else if (kind == LibraryGuard::Kind::partial) {
        question = QStringLiteral("Restore what is whole of the library another program left cut short?");
        origin
            = QStringLiteral("Another program left it cut short in place of yours; Tomelio kept it as %1.");
    } else if (kind == LibraryGuard::Kind::unreadable) {
        question = QStringLiteral("Restore what is whole of the library file Tomelio could not read?");
        origin = QStringLiteral("Tomelio could not read it and kept it as %1.");
    }
    const std::optional<LibrarySummary>& other = m_coordinator->savedBesideSummary();
    const LibrarySummary shown = m_coordinator->currentSummary();
    const QString holds = other && !other->whole
        ? QStringLiteral("It is cut short and holds %1 whole; yours %2.")
        : QStringLiteral("It holds %1; yours %2.");
    QString what = other ? holds.arg(other->bookCount(), shown.bookCount()) + QLatin1Char('\n')
            + other->differencesFrom(shown).join(QLatin1Char('\n'))
                         : QStringLiteral("It could not be read.");
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Tomelio"), question, QMessageBox::NoButton, m_window.get());
    box->setInformativeText(origin.arg(*path) + QLatin1Char('\n') + what
        + QStringLiteral("\n\nWhichever you choose, the other is kept aside."));
    QPushButton* restore = box->addButton(QStringLiteral("Restore Library"), QMessageBox::AcceptRole);
    QPushButton* keep = box->addButton(QStringLiteral("Keep Current Library"), QMessageBox::RejectRole);
    box->setDefaultButton(restore);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_offerBox = box;
    // Closed without an answer, it is offered again at the next start.
    connect(box, &QMessageBox::finished, this, [this, box, restore, keep, path] {
        if (m_coordinator->savedBeside() != path) return;
        if (box->clickedButton() == restore)
            (void)m_coordinator->restoreSavedBeside();
        else if (box->clickedButton() == keep)
            (void)m_coordinator->setSavedBesideAside();
    });
    box->open();
}

void TomelioApp::showContent()
{
    // Until the library is in, the window stays empty rather than show a library that is not.
    if (!m_coordinator->isLoaded()) return;
    if (m_coordinator->savedBeside()) QTimer::singleShot(0, this, &TomelioApp::offerSavedBeside);
    const bool library = m_coordinator->onboarded();
    if (m_showingLibrary == library) return;
    m_showingLibrary = library;
    if (!m_library) m_library = new CoordinatorLibrary(*m_coordinator, this);
    if (library) {
        WindowFit::setMinimumSize(m_window.get(), QSize(560, 440));
        auto* view = new MainView(*m_library);
        view->makeSettingsView
            = [this] { return CoordinatorSettings::makeView(*m_coordinator, *m_readerSettings); };
        m_window->setCentralWidget(view);
        // The keys start on the library's first control once that shows, at a start as after the
        // onboarding, whose last button took the focus with it.
        QTimer::singleShot(0, view, [view] { view->focusFirstControl(); });
        return;
    }
    QList<OnboardedBookPreview> existing;
    for (const LoadedBook& entry : m_coordinator->books())
        existing.append(
            OnboardedBookPreview { entry.id(), entry.book.title, m_coordinator->coverData(entry.book) });
    WindowFit::setMinimumSize(m_window.get(), QSize(480, 620));
    m_window->setCentralWidget(new OnboardingView(existing, onboardingCallbacks(), *m_options.defaults,
        PermissionReader::Sources::desktop(AppPermissions::services().notifications.get())));
}

OnboardingView::Callbacks TomelioApp::onboardingCallbacks()
{
    OnboardingView::Callbacks callbacks;
    callbacks.onRequestNotifications = [] { AppPermissions::requestNotifications(); };
    callbacks.onRequestLaunchAtLogin = [] { AppPermissions::setLaunchAtLogin(true); };
    callbacks.onRequestAccessibility = [] { AppPermissions::promptAccessibility(); };
    callbacks.onPickBooks
        = [this](std::function<void(const QString&)> progress) { return pickAndImport(std::move(progress)); };
    callbacks.discoverBooks = [this](std::function<void(const OnboardedBookPreview&)> onAdded) -> QWidget* {
        return new OnboardingSuggestions(*m_library,
            CatalogClient(std::make_shared<CatalogFetcher>(CatalogFetcher::makeSession())),
            std::move(onAdded));
    };
    callbacks.onReadNow = [this](const OnboardingState& state) {
        m_coordinator->applyOnboarding(state, QDateTime::currentDateTimeUtc());
        m_coordinator->fireTest();
    };
    callbacks.onFinish = [this](const OnboardingState& state) {
        m_coordinator->applyOnboarding(state, QDateTime::currentDateTimeUtc());
    };
    return callbacks;
}

void TomelioApp::followActiveSession()
{
    // Quitting has taken the panels down for good.
    if (m_quitting) return;
    const auto& active = m_coordinator->active();
    LiveSession* live = m_coordinator->liveSession();
    if (!active) {
        m_shownFiring.reset();
        m_shownLive.clear();
        const bool shown = m_panel->isShown();
        // The screens, their pictures and readers are freed once deleted, many on the engine's
        // threads; the heaps keep what a session took unless asked to give it back.
        if (shown) {
            ProcessMemory::releaseAsFreed();
            QTimer::singleShot(freeAfterSessionMs, this, [] { ProcessMemory::release(); });
        }
        m_panel->dismiss();
        m_panelsCovered = false;
        // A session gone before its entrance leaves the window to start the engine.
        QTimer::singleShot(0, this, &TomelioApp::warmWhenQuiet);
        return;
    }
    // The coordinator publishes a new firing before its live session: until the live session
    // changes too, the one still set belongs to the firing before.
    if (!live || (active->id != m_shownFiring && live == m_shownLive)) return;
    // Same firing and session (its book moved in the library, say): the screens stay as they are.
    if (active->id == m_shownFiring && live == m_shownLive) return;
    m_shownFiring = active->id;
    m_shownLive = live;
    const ActiveFiring firing = *active;
    QPointer<LiveSession> session(live);
    if (!m_panel->isShown()) m_panelsCovered = false;
    m_panel->present([this, firing, session](QScreen*) -> QWidget* {
        if (!session) return new QWidget;
        BlockerHost::Services services;
        services.settings = m_readerSettings.get();
        services.wakeSource = m_sleepWatcher.get();
        services.wakeSignal = SIGNAL(woke());
        return new BlockerHost(*m_coordinator, firing, *session, services);
    });
}

QCoro::Task<BookImportOutcome> TomelioApp::pickAndImport(std::function<void(const QString&)> progress)
{
    BookImportOutcome outcome;
    const QStringList files = m_options.pickFiles();
    if (files.isEmpty()) co_return outcome;
    QPointer<TomelioApp> self(this);
    const QString firstName = PickedFiles::displayName(files.first());
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (progress) progress(PickedFiles::progressText(files.size(), i, firstName));
        // A moment for the progress text to be drawn before a blocking import.
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(50);
        co_await pause;
        if (!self) co_return outcome;
        QCoro::Task<std::expected<LoadedBook, ImportError>> importing = m_coordinator->importBook(files[i]);
        const auto result = co_await std::move(importing);
        if (!self) co_return outcome;
        if (result)
            outcome.added.append(OnboardedBookPreview {
                result->id(), result->book.title, m_coordinator->coverData(result->book) });
        else
            outcome.failures.append(PickedFiles::failureLine(files[i], result.error()));
    }
    co_return outcome;
}
