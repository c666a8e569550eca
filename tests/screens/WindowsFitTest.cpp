/*
 * Opens the app's main window on the primary screen in all four combinations of onboarded or not
 * and restored geometry or not. It checks that the window's frame stays within the screen's
 * available area and that layoutcheck finds no faults. Each case gets its own temporary folder for
 * the store and the ini defaults. The scheduler is off, and the file picker, the tray check and
 * reader warm-up are replaced with stubs that do nothing.
 */
#include "../ui/LayoutCheck.h"
#include "app/scene/TomelioApp.h"

#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(WindowsFit, TheWindowOpensWithinSmallAndScaledScreens)
{
    // The screen the test runs on: small, or scaled twice.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    struct Case {
        bool onboarded;
        // A geometry kept from an earlier run on a larger screen.
        bool restored;
    };
    const Case cases[] = { { false, false }, { true, false }, { false, true }, { true, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                         .arg(screen->name(), c.onboarded ? "library" : "onboarding",
                             c.restored ? "restored" : "first")
                         .toStdString());
        QTemporaryDir dir;
        TomelioApp::Options options;
        options.storeFolder = dir.filePath(QStringLiteral("Tomelio"));
        options.defaults
            = std::make_unique<QSettings>(dir.filePath(QStringLiteral("app.ini")), QSettings::IniFormat);
        options.defaults->setValue(QStringLiteral("tomelio.onboarded"), c.onboarded);
        if (c.restored) {
            // A 1400 x 900 geometry is saved as if from a larger screen, so a restored window must
            // still end up within this screen.
            QWidget large;
            large.setGeometry(0, 0, 1400, 900);
            options.defaults->setValue(QStringLiteral("tomelio.windowGeometry"), large.saveGeometry());
        }
        options.startScheduler = false;
        options.pickFiles = [] { return QStringList {}; };
        options.trayAvailable = [] { return true; };
        options.warmReaders = [] {};
        TomelioApp app(std::move(options));
        QMainWindow& window = app.window();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QRect available = screen->availableGeometry();
        // frameGeometry includes the window frame, so the whole decorated window must fit.
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " at "
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " on " << available.width()
            << "x" << available.height() << " at " << available.x() << "," << available.y();
        // Within the room it has, everything still fits, scrolls or reflows.
        const QStringList faults = layoutcheck::faults(&window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        // Hidden before the next case, while `app` is still in scope.
        window.hide();
    }
}

} // namespace
