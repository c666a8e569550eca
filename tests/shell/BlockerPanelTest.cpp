#include "app/shell/BlockerPanel.h"
#include "common/Patience.h"

#include "features/session/BlurWipeView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPromise>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Trust is a switch; the keyboard holder is a plain pointer, so nothing is really grabbed.
class FakeKiosk : public KioskControl {
public:
    bool isTrusted = false;
    QPointer<QWidget> holder;
    int holds = 0;

    bool trusted() const override { return isTrusted; }
    QWidget* inputHolder() const override { return holder; }
    void holdInput(QWidget* w) override
    {
        ++holds;
        holder = w;
    }
};

// Counts the key presses and clicks that reach the content.
class Content : public QLabel {
public:
    explicit Content(QScreen* screen)
        : QLabel(screen ? screen->name() : QString())
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    QList<int> keys;
    int clicks = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

class BlockerPanelTest : public ::testing::Test {
protected:
    BlockerPanelTest()
    {
        auto fake = std::make_unique<FakeKiosk>();
        kiosk = fake.get();
        panel = std::make_unique<BlockerPanel>(std::move(fake));
        panel->onQuit = [this] { ++quits; };
    }
    ~BlockerPanelTest() override
    {
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    BlockerPanel::ContentFactory factory()
    {
        return [this](QScreen* screen) {
            auto* content = new Content(screen);
            built.append({ screen, content });
            return content;
        };
    }

    Content* contentOf(QWidget* window) const { return window->findChild<Content*>(); }

    static void press(QWidget* window, int key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(window->windowHandle(), Qt::Key(key), modifiers);
    }

    FakeKiosk* kiosk = nullptr;
    std::unique_ptr<BlockerPanel> panel;
    QList<std::pair<QScreen*, QPointer<Content>>> built;
    int quits = 0;
};

TEST_F(BlockerPanelTest, OnePanelCoversEachScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    panel->present(factory());

    ASSERT_TRUE(panel->isShown());
    const QList<QWidget*> panels = panel->panels();
    ASSERT_EQ(panels.size(), 2);
    ASSERT_EQ(built.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QWidget* window = panels[i];
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(window->screen(), screens[i]);
        EXPECT_EQ(window->geometry(), screens[i]->geometry());
        EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        // A window named for what it holds, to assistive technology as to the window manager.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->role(), QAccessible::Window);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Reading session"));
        // Each screen gets content of its own, built for it.
        EXPECT_EQ(built[i].first, screens[i]);
        EXPECT_EQ(contentOf(window), built[i].second);
        EXPECT_TRUE(built[i].second->isVisible());
    }
    EXPECT_TRUE(panel->watchdog().isRunning());

    // Closing from the window manager leaves the cover in place.
    EXPECT_FALSE(panels[1]->close());
    EXPECT_TRUE(panels[1]->isVisible());
}

TEST_F(BlockerPanelTest, PresentingAgainOnlyReplacesTheContent)
{
    kiosk->isTrusted = true;
    QWidget before;
    kiosk->holder = &before;
    panel->present(factory());
    const QList<QWidget*> panels = panel->panels();
    ASSERT_EQ(kiosk->holder, panels.first());

    panel->present(factory());
    EXPECT_EQ(panel->panels(), panels);
    ASSERT_EQ(built.size(), 4);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(built[0].second.isNull());
    EXPECT_TRUE(built[1].second.isNull());
    EXPECT_EQ(contentOf(panels[0]), built[2].second);
    EXPECT_EQ(contentOf(panels[1]), built[3].second);

    // What is restored is what held the keyboard before the first presentation.
    panel->dismiss();
    EXPECT_EQ(kiosk->holder, &before);
}

TEST_F(BlockerPanelTest, DismissRestoresTheKeyboardAndStopsEverything)
{
    const struct {
        bool trusted;
        bool heldBefore;
    } cases[] = { { true, false }, { true, true }, { false, false }, { false, true } };
    for (const auto& c : cases) {
        QWidget other;
        kiosk->isTrusted = c.trusted;
        kiosk->holder = c.heldBefore ? &other : nullptr;
        kiosk->holds = 0;
        panel->present(factory());
        QPointer<QWidget> first = panel->panels().first();
        if (c.trusted) {
            EXPECT_EQ(kiosk->holder, first.data());
        } else {
            EXPECT_EQ(kiosk->holds, 0);
        }

        panel->stuckHint().show(first);
        ASSERT_NE(panel->stuckHint().toast(), nullptr);
        panel->dismiss();
        EXPECT_FALSE(panel->isShown());
        EXPECT_TRUE(panel->panels().isEmpty());
        EXPECT_FALSE(panel->watchdog().isRunning());
        EXPECT_EQ(panel->stuckHint().toast(), nullptr);
        EXPECT_EQ(kiosk->holder, c.heldBefore ? &other : nullptr) << c.trusted << c.heldBefore;
        if (!c.trusted) {
            EXPECT_EQ(kiosk->holds, 0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());

        panel->dismiss(); // again: nothing left to undo
        EXPECT_EQ(kiosk->holder, c.heldBefore ? &other : nullptr);
        panel->stuckHint().cooldown = std::chrono::milliseconds(-1);
    }
}

TEST_F(BlockerPanelTest, KeyboardStateIsSavedOncePerPresentation)
{
    // No screen: nothing is built, yet the presentation has begun and took the keyboard state.
    panel->screens = [] { return QList<QScreen*>(); };
    kiosk->isTrusted = true;
    kiosk->holder = nullptr;
    panel->present(factory());
    EXPECT_TRUE(panel->panels().isEmpty());
    EXPECT_TRUE(panel->isShown());

    // Presenting again must not take the state in force now for the one to restore.
    QWidget grabbedMeanwhile;
    kiosk->holder = &grabbedMeanwhile;
    panel->present(factory());
    panel->dismiss();
    EXPECT_EQ(kiosk->holder, nullptr);
}

TEST_F(BlockerPanelTest, QuitChordQuitsWhileShown)
{
    panel->present(factory());
    QWidget* window = panel->panels().first();
    const struct {
        Qt::KeyboardModifiers modifiers;
        int key;
        bool quits;
    } cases[] = {
        { Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, Qt::Key_Q, true },
        { Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_Q, true },
        { Qt::ControlModifier, Qt::Key_Q, false },
        { Qt::ControlModifier | Qt::AltModifier, Qt::Key_Q, false },
        { Qt::AltModifier | Qt::MetaModifier, Qt::Key_Q, false },
        { Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, Qt::Key_W, false },
        { Qt::NoModifier, Qt::Key_Escape, false },
    };
    for (const auto& c : cases) {
        Content* content = contentOf(window);
        content->setFocus();
        const int quitsBefore = quits;
        const qsizetype keysBefore = content->keys.count(c.key);
        press(window, c.key, c.modifiers);
        EXPECT_EQ(quits - quitsBefore, c.quits ? 1 : 0) << int(c.modifiers) << " " << c.key;
        // The chord is swallowed; everything else reaches the content unchanged.
        EXPECT_EQ(content->keys.count(c.key) - keysBefore, c.quits ? 0 : 1)
            << int(c.modifiers) << " " << c.key;
    }

    panel->dismiss();
    QWidget plain;
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    press(&plain, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_EQ(quits, 2);
}

TEST_F(BlockerPanelTest, NoApplicationShortcutActsWhileShown)
{
    // The main window with its menu's shortcuts: one for every window, one for itself.
    QWidget window;
    QAction readNow(QStringLiteral("Read now"));
    readNow.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    readNow.setShortcutContext(Qt::ApplicationShortcut);
    QAction quit(QStringLiteral("Quit"));
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.addActions({ &readNow, &quit });
    QSignalSpy readNowSpy(&readNow, &QAction::triggered);
    QSignalSpy quitSpy(&quit, &QAction::triggered);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    panel->present(factory());
    QWidget* first = panel->panels().first();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == first; }, testsupport::patienceMs));
    press(first, Qt::Key_R, Qt::ControlModifier);
    // Even in the window itself, in the moment it has the keys before they go back to the panel.
    QApplication::setActiveWindow(&window);
    press(&window, Qt::Key_Q, Qt::ControlModifier);
    press(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(readNowSpy.count(), 0);
    EXPECT_EQ(quitSpy.count(), 0);
    EXPECT_EQ(quits, 0);

    panel->dismiss();
    window.activateWindow();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, testsupport::patienceMs));
    press(&window, Qt::Key_Q, Qt::ControlModifier);
    press(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(readNowSpy.count(), 1);
    EXPECT_EQ(quitSpy.count(), 1);
}

TEST_F(BlockerPanelTest, ModalDialogsGiveWayToThePanels)
{
    // Windows under an application-modal dialog get no input at all.
    QDialog dialog;
    QWidget modalWindow;
    for (QWidget* w : { static_cast<QWidget*>(&dialog), &modalWindow }) {
        w->setWindowModality(Qt::ApplicationModal);
        w->show();
    }
    QWidget sheet; // modal to its own window only: the panels are not blocked by it
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    panel->present(factory());
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(modalWindow.isVisible());
    EXPECT_TRUE(sheet.isVisible());

    QWidget* second = panel->panels().last();
    QTest::mouseClick(second->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(contentOf(second)->clicks, 1);
    press(second, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(BlockerPanelTest, EscapeAttemptsBringTheHintToTheFirstScreen)
{
    panel->present(factory());
    QWidget* first = panel->panels().first();
    QWidget* second = panel->panels().last();
    Content* content = contentOf(second);
    QTest::mouseClick(second->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    press(second, Qt::Key_Escape, Qt::NoModifier);
    press(second, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(panel->stuckHint().toast(), nullptr);
    EXPECT_EQ(content->clicks, 1); // clicks pass through
    press(second, Qt::Key_W, Qt::ControlModifier);
    QPointer<QWidget> toast = panel->stuckHint().toast();
    ASSERT_NE(toast, nullptr);
    // Inside the first panel: a window of its own would stack under the full-screen panels.
    EXPECT_EQ(toast->window(), first);
    EXPECT_TRUE(toast->isVisible());

    // New content (the reader after the intro) comes in under it.
    panel->present(factory());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(toast, nullptr);
    EXPECT_GT(first->children().indexOf(toast), first->children().indexOf(contentOf(first)));

    panel->dismiss();
    EXPECT_EQ(panel->stuckHint().toast(), nullptr);
}

TEST_F(BlockerPanelTest, RecoveryShowsTheHintOnTheFirstScreen)
{
    panel->present(factory());
    ASSERT_TRUE(panel->watchdog().onRecovered);
    panel->watchdog().onRecovered();
    ASSERT_NE(panel->stuckHint().toast(), nullptr);
    EXPECT_EQ(panel->stuckHint().toast()->window(), panel->panels().first());
}

// The blur wipe starts from what was on each screen: without a compositing window manager a
// window that lets the desktop through shows black instead, so the panel itself shows the desktop
// as it was, under a wipe that has not begun yet.
TEST_F(BlockerPanelTest, PanelFirstShowsWhatWasOnItsScreen)
{
    // The screen at the origin: this platform places a grab of a screen's area on the desktop as a
    // whole, X11 on the screen itself.
    QScreen* screen = QGuiApplication::screens().first();
    ASSERT_EQ(screen->geometry().topLeft(), QPoint(0, 0));
    const QColor colour(40, 110, 170);
    QWidget desktop;
    desktop.setAutoFillBackground(true);
    desktop.setPalette(QPalette(colour));
    desktop.setGeometry(screen->geometry());
    desktop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));

    panel->present([](QScreen*) {
        auto* wipe = new BlurWipeView;
        wipe->setReduceMotion(false);
        return wipe;
    });
    const QImage shown = panel->panels().first()->grab().toImage();
    for (const QPoint at : { QPoint(5, 5), QPoint(shown.width() / 2, shown.height() / 2),
             QPoint(shown.width() - 5, shown.height() - 5) })
        EXPECT_EQ(shown.pixelColor(at), colour) << at.x() << "," << at.y();
}

// Screens read away from the GUI thread, as on X11: the pictures come when the test gives them,
// never before the panel lets the reading start.
struct ScreensReadLater {
    std::optional<QPromise<QList<QImage>>> promise;
    QFuture<void> start;
    int reads = 0;

    std::function<std::optional<QFuture<QList<QImage>>>(const QList<QScreen*>&, QFuture<void>)> reader()
    {
        return [this](const QList<QScreen*>&, QFuture<void> after) -> std::optional<QFuture<QList<QImage>>> {
            ++reads;
            start = after;
            promise.emplace();
            promise->start();
            return promise->future();
        };
    }
    // A picture of one colour for each screen.
    void give(const QList<QColor>& colours)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return start.isFinished(); }, testsupport::patienceMs))
            << "the reading may start";
        QList<QImage> pictures;
        for (qsizetype i = 0; i < colours.size(); ++i) {
            QImage picture(QGuiApplication::screens().value(i)->size(), QImage::Format_RGB32);
            picture.fill(colours[i]);
            pictures.append(picture);
        }
        promise->addResult(pictures);
        promise->finish();
    }
};

TEST_F(BlockerPanelTest, ScreensReadInTheBackgroundAreCoveredWithTheirPicturesOnceTheyCome)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ScreensReadLater later;
    panel->readScreens = later.reader();
    kiosk->isTrusted = true;
    const auto emptyContent = [](QScreen*) { return new QWidget; };

    panel->present(emptyContent);
    EXPECT_TRUE(panel->isShown());
    EXPECT_TRUE(panel->panels().isEmpty()) << "no panel before its screen's picture";
    // Asked again while the screens are read, as a book switch does: the same reading serves.
    panel->present(factory());
    EXPECT_EQ(later.reads, 1);

    const QList<QColor> colours { QColor(40, 110, 170), QColor(170, 60, 40) };
    later.give(colours);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return kiosk->holder && panel->panels().size() == 2; }, testsupport::patienceMs))
        << "every screen covered, then the input taken";
    const QList<QWidget*> panels = panel->panels();
    EXPECT_EQ(kiosk->holder, panels[0]);
    for (qsizetype i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panels[i]->screen(), screens[i]);
        EXPECT_NE(contentOf(panels[i]), nullptr) << "the content asked for last";
        EXPECT_EQ(panels[i]->grab().toImage().pixelColor(5, 5), colours[i]);
    }
    EXPECT_EQ(built.size(), 2);
}

// A window of the app is in its screen's picture as the user last saw it: what it had yet to
// draw (the library's content just set at launch, a change waiting for its frame) is drawn, laid
// out, before the screens are read.
TEST_F(BlockerPanelTest, ScreensAreReadOnceTheAppsWindowsHaveDrawnWhatIsPending)
{
    struct Painted : QWidget {
        QList<QSize> frames;
        void paintEvent(QPaintEvent*) override { frames.append(size()); }
    };
    const struct {
        const char* name;
        bool drawnBefore;
    } cases[] = { { "content just set", false }, { "content changed", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow window;
        window.resize(500, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* content = new Painted;
        if (c.drawnBefore) {
            window.setCentralWidget(content);
            ASSERT_TRUE(QTest::qWaitFor([&] { return content->frames.size() > 0; }, testsupport::patienceMs));
            content->update();
        } else {
            window.setCentralWidget(content);
        }
        const qsizetype framesBefore = content->frames.size();

        std::optional<QList<QSize>> framesAtRead;
        QPromise<QList<QImage>> pictures;
        panel->readScreens = [&](const QList<QScreen*>&, QFuture<void> after) {
            after.then(QtFuture::Launch::Sync, [&] { framesAtRead = content->frames; });
            pictures.start();
            return std::optional(pictures.future());
        };
        panel->present(factory());
        ASSERT_TRUE(QTest::qWaitFor([&] { return framesAtRead.has_value(); }, testsupport::patienceMs))
            << "the screens were read";
        ASSERT_GT(framesAtRead->size(), framesBefore) << "the pending frame came first";
        EXPECT_EQ(framesAtRead->last(), window.centralWidget()->size()) << "laid out";
        EXPECT_EQ(framesAtRead->last(), content->size());
        pictures.finish();
        panel->dismiss();
    }
}

TEST_F(BlockerPanelTest, PicturesThatComeAfterTheSessionEndedCoverNothing)
{
    ScreensReadLater later;
    panel->readScreens = later.reader();
    panel->present(factory());
    panel->dismiss();
    later.give({ Qt::red, Qt::blue });
    // Long enough for the pictures to arrive and every screen to be covered after them.
    QTest::qWait(500);
    EXPECT_TRUE(panel->panels().isEmpty());
    EXPECT_TRUE(built.isEmpty());
    EXPECT_FALSE(panel->isShown());
}

TEST_F(BlockerPanelTest, PanelsFollowScreensComingAndGoing)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    kiosk->isTrusted = true;
    panel->present(factory());

    emit qApp->screenRemoved(screens[0]);
    ASSERT_EQ(panel->panels().size(), 1);
    EXPECT_EQ(panel->panels().first()->screen(), screens[1]);
    EXPECT_EQ(kiosk->holder, panel->panels().first()); // the keyboard moves to the remaining panel

    emit qApp->screenAdded(screens[0]);
    const QList<QWidget*> panels = panel->panels();
    ASSERT_EQ(panels.size(), 2);
    EXPECT_EQ(panels[0]->screen(), screens[0]);
    EXPECT_EQ(panels[0]->geometry(), screens[0]->geometry());
    EXPECT_EQ(panels[1]->screen(), screens[1]);
    EXPECT_EQ(built.size(), 3);
    EXPECT_EQ(kiosk->holder, panels[0]);

    panel->dismiss();
    emit qApp->screenAdded(screens[0]); // not shown: nothing is built
    EXPECT_TRUE(panel->panels().isEmpty());
    EXPECT_EQ(built.size(), 3);
}

TEST_F(BlockerPanelTest, TakesTheFrontBackWhileShown)
{
    panel->present(factory());
    QWidget* first = panel->panels().first();
    // On screen, the first panel takes the front; only then does someone else take it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == first; }, testsupport::patienceMs));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, testsupport::patienceMs));

    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == first; }, testsupport::patienceMs));

    panel->dismiss();
    other.activateWindow();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, testsupport::patienceMs));
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeWindow(), &other);
}

TEST_F(BlockerPanelTest, KeysGoBackToTheFirstScreen)
{
    panel->present(factory());
    QWidget* first = panel->panels().first();
    QWidget* second = panel->panels().last();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == first; }, testsupport::patienceMs));

    // The window manager focuses the second panel when it brings it back, or on a click; it may
    // also focus the library window, which stays under the panels.
    QWidget library;
    library.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
    for (QWidget* elsewhere : { second, &library }) {
        QSignalSpy moved(qApp, &QGuiApplication::focusWindowChanged);
        elsewhere->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !moved.isEmpty() && QApplication::activeWindow() == first; },
            testsupport::patienceMs))
            << (elsewhere == second ? "from the second panel" : "from the library window");
    }

    // A sheet a screen opened over its panel keeps the keys it was given.
    for (QWidget* screen : { first, second }) {
        QDialog sheet(contentOf(screen));
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeWindow() == &sheet; }, testsupport::patienceMs));
        QTest::qWait(50);
        EXPECT_EQ(QApplication::activeWindow(), &sheet) << (screen == first ? "first" : "second");
    }
}

TEST_F(BlockerPanelTest, TakesTheInputBackWhenAPopUpCloses)
{
    kiosk->isTrusted = true;
    panel->present(factory());
    QWidget* first = panel->panels().first();
    ASSERT_EQ(kiosk->holder, first);

    // Qt's grab for a menu or a list replaces the panel's, and ends when it closes.
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(first->geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    kiosk->holder = nullptr;
    const int holdsBefore = kiosk->holds;
    menu.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return kiosk->holder == first; }, testsupport::patienceMs));
    EXPECT_GT(kiosk->holds, holdsBefore);

    // After the session a closing pop-up takes nothing.
    panel->dismiss();
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const int holdsAfter = kiosk->holds;
    menu.close();
    QTest::qWait(50);
    EXPECT_EQ(kiosk->holds, holdsAfter);
}

} // namespace
