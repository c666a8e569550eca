#pragma once
// The application: the one coordinator, the main window with its "Tomelio" menu, onboarding
// until it is finished and the library afterwards, and the blocking panel that follows the
// session in progress. Closing the window leaves it running, so that sessions still start; a
// tray icon, where the desktop has a tray, brings the window back.
#include "features/onboarding/OnboardingView.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <memory>

class BlockerPanel;
class CoordinatorLibrary;
class NotificationReminder;
class QAction;
class QMainWindow;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class ReaderSettings;
class LiveSession;
class SessionCoordinator;
class SleepWatcher;
struct StoreError;

class TomelioApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Where the state file and the library folder live.
        QString storeFolder;
        std::unique_ptr<QSettings> defaults;
        bool startScheduler = true;
        // Reads the stored state off the GUI thread: the window shows at once, its content once
        // the state is in.
        bool loadInBackground = false;
        // Asks for book files; the open dialog unless replaced.
        std::function<QStringList()> pickFiles;
        // Whether the desktop shows tray icons; asked each time the window is closed.
        std::function<bool()> trayAvailable;
        // Starts the engine of the web readers, once the window has been drawn or a session's
        // screens have made their entrance; the real warm-up unless replaced.
        std::function<void()> warmReaders;
    };

    explicit TomelioApp(Options options, QObject* parent = nullptr);
    ~TomelioApp() override;

    // Ends the application. Unlike QCoreApplication::quit(), no window can refuse it (the panels
    // refuse every close); the state is saved on the way out, as on every quit. While it cannot
    // be saved the user chooses between trying again and quitting without it; the panels are
    // taken down first so that nothing covers that question or holds the keyboard from it.
    void quit();
    // As quit(), for a request from outside the app (a logout): a save that keeps failing ends
    // in no question, as nobody may be there to answer one, and a question already shown goes.
    void quitWithoutAsking();

    // Shows the main window in front: for the tray and for a second start of Tomelio. Nothing
    // happens while a session covers the screens.
    void showWindow();

    // "--smoke" exactly, anywhere among the arguments.
    static bool wantsSelfTest(const QStringList& arguments);

    SessionCoordinator& coordinator() { return *m_coordinator; }
    BlockerPanel& panel() { return *m_panel; }
    QMainWindow& window() { return *m_window; }
    QAction& readNowAction() { return *m_readNow; }
    QAction& quitAction() { return *m_quit; }
    QSystemTrayIcon& trayIcon() { return *m_tray; }
    // The reader's text size and appearance, shared by every screen that shows or edits them.
    ReaderSettings& readerSettings() { return *m_readerSettings; }

    // Imports picked files one by one for onboarding, telling `progress` about each.
    QCoro::Task<BookImportOutcome> pickAndImport(std::function<void(const QString&)> progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTray();
    void saveWindowGeometry();
    void showCloseNotice();
    // Whether to quit although the state could not be saved in place; otherwise the save is
    // tried again.
    bool confirmQuitUnsaved(const StoreError& error);
    // Offers back the library an earlier run could not write in place and saved beside it.
    void offerSavedBeside();
    void showContent();
    void followActiveSession();
    // Starts the readers' engine, once, when nothing on the screen waits to be drawn.
    void warmWhenQuiet();
    // Whether the session's screens are on every display, past their wipe.
    bool sessionEntered() const;
    void warmReaders();
    OnboardingView::Callbacks onboardingCallbacks();

    Options m_options;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
    std::unique_ptr<NotificationReminder> m_reminder;
    std::unique_ptr<SessionCoordinator> m_coordinator;
    std::unique_ptr<BlockerPanel> m_panel;
    std::unique_ptr<ReaderSettings> m_readerSettings;
    std::unique_ptr<QMainWindow> m_window;
    QAction* m_readNow = nullptr;
    QAction* m_quit = nullptr;
    // After the window: the tray's menu holds the window menu's actions.
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::optional<bool> m_showingLibrary;
    // The firing and live session the panel's screens were built for.
    std::optional<QUuid> m_shownFiring;
    QPointer<LiveSession> m_shownLive;
    CoordinatorLibrary* m_library = nullptr;
    bool m_quitting = false;
    bool m_readersWarmed = false;
    bool m_windowDrawn = false;
    bool m_panelsCovered = false;
    bool m_askBeforeLosing = true;
    QPointer<QMessageBox> m_lossQuestion;
    // The library last offered back, so that each is offered once.
    std::optional<QString> m_offered;
    // The offer on screen: it goes when another takes its place.
    QPointer<QMessageBox> m_offerBox;
};
