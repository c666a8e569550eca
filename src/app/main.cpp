#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/TomelioApp.h"
#include "app/selftest/Smoke.h"
#include "app/shell/EndLog.h"
#include "app/shell/MainThreadWatchdog.h"
#include "core/AppInfo.h"
#include "core/model/LibraryStore.h"
#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWarmup.h"
#include "platform/GraphicsBackend.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/SuddenExit.h"
#include "speech/NaturalVoiceLibrary.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdlib>

namespace {
// How long background work may hold up the end of the process after the window has gone.
constexpr auto abandonAfter = std::chrono::seconds(3);

// A start whose first window has not shown after this has hung: far beyond the second or two it
// takes on one busy processor.
MainThreadWatchdog::Timings startTimings()
{
    MainThreadWatchdog::Timings timings;
    timings.timeout = std::chrono::seconds(60);
    return timings;
}
} // namespace

int main(int argc, char** argv)
{
    // Watched from the first moment: a start that hangs before its window shows ends as a hung
    // session does, with its log. Its folder is known before the application object exists.
    const auto store = LibraryStore::defaultStore();
    MainThreadWatchdog startWatch(startTimings());
    if (store) {
        // On a first start nothing has made the folders yet.
        const QString logs = EndLog::folder(store->baseURL());
        QDir().mkpath(logs);
        startWatch.setLogFolder(logs);
    }
    startWatch.setWatchedWork("it started, before its first window showed");
    startWatch.start();

    ReaderScheme::registerScheme();
    ReaderWarmup::prepare();
    GraphicsBackend::chooseBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(AppInfo::name());
    QApplication::setApplicationName(AppInfo::name());
    QApplication::setApplicationDisplayName(AppInfo::name());
    QApplication::setApplicationVersion(QString::fromLatin1(TomelioCore::version));
    QApplication::setDesktopFileName(QStringLiteral("tomelio"));

    if (!store) {
        // Never fall back to a folder the user did not choose.
        QMessageBox::critical(nullptr, AppInfo::name(), store.error().message());
        return 1;
    }

    // One instance per user and library, or two schedulers fire and two writers share the state
    // file. The self-test works in a folder of its own and stays out of it.
    const bool selfTest = TomelioApp::wantsSelfTest(QApplication::arguments());
    SingleInstance instance(SingleInstance::defaultFolder(), store->baseURL());
    if (!selfTest) {
        switch (instance.claim()) {
        case SingleInstance::Claim::primary:
            break;
        case SingleInstance::Claim::handedOver:
            return 0;
        case SingleInstance::Claim::unanswered:
            QMessageBox::critical(nullptr, AppInfo::name(),
                QStringLiteral("Tomelio is already running but does not answer. End it, then start "
                               "Tomelio again."));
            return 1;
        case SingleInstance::Claim::unavailable:
            QMessageBox::critical(
                nullptr, AppInfo::name(), SingleInstance::refusal(instance.failedPath(), instance.error()));
            return 1;
        }
    }

    // What a voice installation cut short left behind goes while the window opens.
    if (!selfTest) NaturalVoiceLibrary::cleanUpInterruptedInstall(NaturalVoiceLibrary::defaultFolder());
    GraphicsBackend::chooseForDisplay();

    int status = 0;
    {
        // A logout ends the app as its own Quit does, the state and the window's place saved. Its
        // handlers stay until the app is taken down.
        QuitSignals quitSignals;
        TomelioApp::Options options;
        options.storeFolder = store->baseURL();
        options.defaults = std::make_unique<QSettings>();
        options.loadInBackground = true;
        TomelioApp tomelio(std::move(options));
        QObject::connect(&instance, &SingleInstance::showRequested, &tomelio, &TomelioApp::showWindow);
        QObject::connect(&quitSignals, &QuitSignals::received, &tomelio, &TomelioApp::quitWithoutAsking);
        tomelio.window().show();
        // Once the event loop runs the window is on its way; sessions have a watchdog of their own.
        QTimer::singleShot(0, &app, [&startWatch] { startWatch.stop(); });
        // The self-test runs beside the normal start-up and ends the process when it is done.
        if (selfTest) QTimer::singleShot(0, &app, [] { Smoke::run(); });
        // Should the display go away, Qt ends the process from inside the event loop: the library
        // is written first, as at a quit. The pool its saves use is made before this, so it is
        // still there then.
        QThreadPool::globalInstance();
        SuddenExit suddenExit([&tomelio] { tomelio.coordinator().endOfProcess(); });
        status = app.exec();
        instance.stopServing();
    }
    // The state is saved and its only writer gone. Imports were told to stop; whatever still reads
    // a file in the background is not waited for without end, and the instance's claim is let go
    // only as the process ends.
    if (!QThreadPool::globalInstance()->waitForDone(int(std::chrono::milliseconds(abandonAfter).count()))) {
        qWarning("Tomelio ends without waiting for background work still running");
        std::_Exit(status);
    }
    return status;
}
