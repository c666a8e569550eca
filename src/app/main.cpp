#include "app/scene/TomelioApp.h"
#include "app/selftest/Smoke.h"
#include "core/AppInfo.h"
#include "core/model/LibraryStore.h"
#include "features/session/ReaderScheme.h"
#include "platform/GraphicsBackend.h"
#include "platform/SingleInstance.h"
#include "speech/NaturalVoiceLibrary.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

int main(int argc, char** argv)
{
    ReaderScheme::registerScheme();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(AppInfo::name());
    QApplication::setApplicationName(AppInfo::name());
    QApplication::setApplicationDisplayName(AppInfo::name());
    QApplication::setApplicationVersion(QString::fromLatin1(TomelioCore::version));
    QApplication::setDesktopFileName(QStringLiteral("tomelio"));

    // One instance per user, or two schedulers fire and two writers share the state file. The
    // self-test works in a folder of its own and stays out of it.
    const bool selfTest = TomelioApp::wantsSelfTest(QApplication::arguments());
    SingleInstance instance;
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
            QMessageBox::critical(nullptr, AppInfo::name(),
                QStringLiteral("Tomelio can't tell whether it is already running, so it doesn't start. "
                               "Check that %1 is a folder that belongs to you and that only you can open.")
                    .arg(instance.folder()));
            return 1;
        }
    }

    // What a voice installation cut short left behind goes while the window opens.
    if (!selfTest) NaturalVoiceLibrary::cleanUpInterruptedInstall(NaturalVoiceLibrary::defaultFolder());
    GraphicsBackend::chooseForDisplay();

    const auto store = LibraryStore::defaultStore();
    if (!store) {
        // Never fall back to a folder the user did not choose.
        QMessageBox::critical(nullptr, AppInfo::name(), store.error().message());
        return 1;
    }
    TomelioApp::Options options;
    options.storeFolder = store->baseURL();
    options.defaults = std::make_unique<QSettings>();
    options.loadInBackground = true;
    TomelioApp tomelio(std::move(options));
    QObject::connect(&instance, &SingleInstance::showRequested, &tomelio, &TomelioApp::showWindow);
    tomelio.window().show();
    // The self-test runs beside the normal start-up and ends the process when it is done.
    if (selfTest) QTimer::singleShot(0, &app, [] { Smoke::run(); });
    return app.exec();
}
