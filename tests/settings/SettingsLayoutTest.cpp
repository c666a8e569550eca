#include "../ui/LayoutCheck.h"
#include "SettingsScreen.h"
#include "app/scene/CoordinatorLibrary.h"
#include "features/library/MainView.h"
#include "ui/FocusRing.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

namespace {

struct SettingsLayout : SettingsScreen {
    // The library window of `size` on its Settings tab; `main` is its view.
    std::unique_ptr<QMainWindow> openWindow(
        CoordinatorLibrary& library, QSize size, QSize minimum, MainView*& main)
    {
        auto shown = std::make_unique<QMainWindow>();
        shown->menuBar()->addMenu(QStringLiteral("Tomelio"));
        main = new MainView(library);
        main->makeSettingsView = [this] {
            show();
            return view.release();
        };
        shown->setCentralWidget(main);
        shown->setMinimumSize(minimum);
        shown->resize(size);
        main->selectTab(MainView::LibraryTab::settings);
        shown->show();
        return shown;
    }
};

TEST_F(SettingsLayout, FitsAtTheSmallestAndTheFirstWindowSize)
{
    make();
    CoordinatorLibrary library(*coordinator);
    for (const QSize size : { QSize(560, 440), QSize(900, 680) }) {
        SCOPED_TRACE(size.width());
        MainView* main = nullptr;
        const auto shown = openWindow(library, size, QSize(560, 440), main);
        QMainWindow& window = *shown;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QStringList faults = layoutcheck::faults(&window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// Windows as short as a display of 1280 x 720 at twice the scale leaves, with and without the room
// a window's frame and the desktop's panels take: wherever Tab takes the focus, twice round, the
// control shows whole with its ring.
TEST_F(SettingsLayout, TheFocusedControlShowsWholeInShortWindows)
{
    make();
    CoordinatorLibrary library(*coordinator);
    for (const QSize size : { QSize(632, 316), QSize(632, 356) }) {
        SCOPED_TRACE(size.height());
        MainView* main = nullptr;
        const auto shown = openWindow(library, size, QSize(0, 0), main);
        QMainWindow& window = *shown;
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_EQ(window.height(), size.height());
        auto* settings = main->tabContent();
        QWidget* first = nullptr;
        int passes = 0;
        for (int presses = 0; presses < 400; ++presses) {
            QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
            QTest::keyClick(from, Qt::Key_Tab);
            for (int turn = 0; turn < 3; ++turn)
                QApplication::processEvents();
            QWidget* control = QApplication::focusWidget();
            if (!control) break;
            if (!first)
                first = control;
            else if (control == first && ++passes == 2)
                break;
            if (!settings->isAncestorOf(control)) continue;
            SCOPED_TRACE(QStringLiteral("pass %1, ").arg(passes + 1).toStdString()
                + layoutcheck::describe(control).toStdString());
            const QWidget* frame = layoutcheck::ringedFrame(control);
            // The ring, drawn over the window, shows where the scrolled views let it.
            const QRect whole = QRect(frame->mapTo(&window, QPoint(0, 0)), frame->size())
                                    .adjusted(0, -FocusRing::outside, 0, FocusRing::outside);
            const QRect shown = whole & layoutcheck::scrollAreasView(frame, &window);
            EXPECT_EQ(shown, whole) << "shows " << shown.top() << " to " << shown.bottom() << " of "
                                    << whole.top() << " to " << whole.bottom();
        }
        EXPECT_EQ(passes, 2);
    }
}

} // namespace
