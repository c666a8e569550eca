#include "../ui/LayoutCheck.h"
#include "SettingsScreen.h"
#include "app/scene/CoordinatorLibrary.h"
#include "features/library/MainView.h"

#include <QMainWindow>
#include <QMenuBar>

namespace {

using SettingsLayout = SettingsScreen;

TEST_F(SettingsLayout, FitsAtTheSmallestAndTheFirstWindowSize)
{
    make();
    CoordinatorLibrary library(*coordinator);
    for (const QSize size : { QSize(560, 440), QSize(900, 680) }) {
        SCOPED_TRACE(size.width());
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("Tomelio"));
        auto* main = new MainView(library);
        main->makeSettingsView = [this] {
            show();
            return view.release();
        };
        window.setCentralWidget(main);
        window.setMinimumSize(560, 440);
        window.resize(size);
        main->selectTab(MainView::LibraryTab::settings);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QStringList faults = layoutcheck::faults(&window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
