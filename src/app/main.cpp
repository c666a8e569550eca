#include "app/scene/TomelioApp.h"
#include "core/AppInfo.h"
#include "core/model/LibraryStore.h"
#include "features/session/ReaderScheme.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextStream>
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
    TomelioApp tomelio(std::move(options));
    tomelio.window().resize(900, 680);
    tomelio.window().show();
    if (TomelioApp::wantsSelfTest(QApplication::arguments())) {
        // The self-test runs beside the normal start-up; it is not part of this build yet, so it
        // says so and ends the process as a failure rather than pass.
        QTimer::singleShot(0, &app, [] {
            QTextStream(stdout) << "SMOKE FAIL: the self-test is not available in this build\n";
            QCoreApplication::exit(1);
        });
    }
    return app.exec();
}
