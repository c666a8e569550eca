#include "app/shell/StuckHint.h"
#include "common/Patience.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QKeyEvent key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return QKeyEvent(QEvent::KeyPress, code, modifiers);
}

QMouseEvent press(Qt::MouseButton button = Qt::LeftButton)
{
    return QMouseEvent(
        QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button, Qt::NoModifier);
}

// A full-screen window on `screen`, as a blocking panel is.
std::unique_ptr<QWidget> panelOn(QScreen* screen)
{
    auto panel = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    panel->setScreen(screen);
    panel->setGeometry(screen->geometry());
    panel->show();
    return panel;
}

class StuckHintTest : public ::testing::Test {
protected:
    void attemptAt(qint64 ms)
    {
        now = ms;
        QMouseEvent click = press();
        hint.note(&click, host.get());
    }

    qint64 now = 0;
    StuckHint hint { [this] { return now; } };
    std::unique_ptr<QWidget> host = panelOn(QGuiApplication::primaryScreen());
};

TEST_F(StuckHintTest, EscapeAttempts)
{
    const struct {
        const char* name;
        bool attempt;
    } keys[] = { { "Escape", true }, { "Shift+Escape", true }, { "Ctrl+Q", true }, { "Ctrl+W", true },
        { "Ctrl+H", true }, { "Ctrl+Shift+Q", true }, { "Ctrl+Alt+Meta+Q", true }, { "Q", false },
        { "W", false }, { "H", false }, { "Meta+Q", false }, { "Alt+Q", false }, { "Ctrl+R", false },
        { "Return", false } };
    for (const auto& k : keys) {
        const QKeyCombination combo = QKeySequence(QString::fromLatin1(k.name))[0];
        QKeyEvent event = key(combo.key(), combo.keyboardModifiers());
        EXPECT_EQ(StuckHint::isEscapeAttempt(&event), k.attempt) << k.name;
    }
    QKeyEvent ctrlTab = key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(StuckHint::isEscapeAttempt(&ctrlTab));
    QKeyEvent tab = key(Qt::Key_Tab);
    EXPECT_FALSE(StuckHint::isEscapeAttempt(&tab));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(StuckHint::isEscapeAttempt(&release));
    QMouseEvent left = press();
    QMouseEvent right = press(Qt::RightButton);
    EXPECT_TRUE(StuckHint::isEscapeAttempt(&left));
    EXPECT_FALSE(StuckHint::isEscapeAttempt(&right));
}

TEST_F(StuckHintTest, FourAttemptsWithinTheWindowShowTheToast)
{
    for (qint64 at : { 0, 1000, 2000 })
        attemptAt(at);
    EXPECT_EQ(hint.toast(), nullptr);
    attemptAt(5999);
    ASSERT_NE(hint.toast(), nullptr);
    EXPECT_EQ(hint.attemptCount(), 0);
}

TEST_F(StuckHintTest, OldAttemptsDropOut)
{
    for (qint64 at : { 0, 1000, 2000, 6500 })
        attemptAt(at);
    EXPECT_EQ(hint.toast(), nullptr);
    EXPECT_EQ(hint.attemptCount(), 3);
    attemptAt(6600);
    EXPECT_NE(hint.toast(), nullptr);
}

TEST_F(StuckHintTest, NotTwiceWithinTheCooldown)
{
    for (qint64 at : { 0, 1, 2, 3 })
        attemptAt(at);
    ASSERT_NE(hint.toast(), nullptr);
    hint.hide();
    for (qint64 at : { 10000, 10001, 10002, 10003, 10004 })
        attemptAt(at);
    EXPECT_EQ(hint.toast(), nullptr);
    now = 60003;
    hint.show(host.get()); // exactly the cooldown: still too soon
    EXPECT_EQ(hint.toast(), nullptr);
    for (qint64 at : { 61000, 61001, 61002, 61003 })
        attemptAt(at);
    EXPECT_NE(hint.toast(), nullptr);
}

TEST_F(StuckHintTest, OneToastAtATime)
{
    hint.cooldown = std::chrono::milliseconds(0);
    now = 1;
    hint.show(host.get());
    QPointer<QWidget> first = hint.toast();
    now = 100;
    hint.show(host.get());
    EXPECT_EQ(hint.toast(), first);
}

TEST_F(StuckHintTest, ToastSitsLowAndCentredInTheGivenWindow)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    for (QScreen* screen : screens) {
        StuckHint fresh { [this] { return now; } };
        const auto panel = panelOn(screen);
        QWidget content(panel.get());
        content.setGeometry(panel->rect());
        content.show();
        fresh.show(panel.get());
        QWidget* toast = fresh.toast();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->window(), panel.get());
        const QRect frame = screen->geometry();
        const QRect box(toast->mapToGlobal(QPoint(0, 0)), toast->size());
        EXPECT_LE(std::abs(box.center().x() - frame.center().x()), 1) << screen->name().toStdString();
        // In the margin below the session's card, clear of its read-aloud bar: the pill 12 above
        // the bottom edge, inside the toast's 8-wide margin for its shadow.
        EXPECT_EQ(frame.bottom() - box.bottom(), 12 - 8) << screen->name().toStdString();
        EXPECT_TRUE(toast->isVisible());
        // Drawn over the window's content, which still gets the clicks.
        EXPECT_GT(panel->children().indexOf(toast), panel->children().indexOf(&content));
        EXPECT_EQ(panel->childAt(box.center() - frame.topLeft()), &content);
        EXPECT_EQ(toast->focusPolicy(), Qt::NoFocus);
        auto* text = toast->findChild<QLabel*>("stuckHintText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QStringLiteral("Stuck? Press Ctrl+Alt+Meta+Q to quit Tomelio."));
    }
}

TEST_F(StuckHintTest, NothingWithoutAWindow)
{
    hint.show(nullptr);
    EXPECT_EQ(hint.toast(), nullptr);
    for (qint64 at : { 0, 1, 2, 3 }) {
        now = at;
        QMouseEvent click = press();
        hint.note(&click, nullptr);
    }
    EXPECT_EQ(hint.toast(), nullptr);
    // Nothing was shown, so nothing holds back the toast once there is a window.
    hint.show(host.get());
    EXPECT_NE(hint.toast(), nullptr);
}

TEST_F(StuckHintTest, ToastGoesAwayByItself)
{
    hint.toastDuration = std::chrono::milliseconds(50);
    hint.show(host.get());
    QPointer<QWidget> toast = hint.toast();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isNull(); }, testsupport::patienceMs));
    EXPECT_EQ(hint.toast(), nullptr);
}

} // namespace
