#include "app/scene/TomelioApp.h"
#include "app/selftest/Smoke.h"
#include "core/AppInfo.h"
#include "core/model/LibraryStore.h"
#include "features/session/ReaderScheme.h"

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
    tomelio.window().resize(900, 680);
    tomelio.window().show();
    // The self-test runs beside the normal start-up and ends the process when it is done.
    if (TomelioApp::wantsSelfTest(QApplication::arguments()))
        QTimer::singleShot(0, &app, [] { Smoke::run(); });
    return app.exec();
}
