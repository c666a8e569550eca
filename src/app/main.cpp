#include "app/scene/TomelioApp.h"
#include "core/AppInfo.h"
#include "core/model/LibraryStore.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(AppInfo::name());
    QApplication::setApplicationName(AppInfo::name());
    QApplication::setApplicationDisplayName(AppInfo::name());
    QApplication::setApplicationVersion(QString::fromLatin1(TomelioCore::version));
    QApplication::setDesktopFileName(QStringLiteral("tomelio"));

    if (TomelioApp::wantsSelfTest(QApplication::arguments())) {
        // The end-to-end self-test is not part of this build yet; say so rather than pass.
        QTextStream(stdout) << "SMOKE FAIL: the self-test is not available in this build\n";
        return 1;
    }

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
    return app.exec();
}
