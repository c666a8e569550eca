#include "app/shell/StuckHint.h"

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

class StuckHintTest : public ::testing::Test {
protected:
    void attemptAt(qint64 ms, QScreen* screen = nullptr)
    {
        now = ms;
        QMouseEvent click = press();
        hint.note(&click, screen);
    }

    qint64 now = 0;
    StuckHint hint { [this] { return now; } };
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
    hint.show(nullptr); // exactly the cooldown: still too soon
    EXPECT_EQ(hint.toast(), nullptr);
    for (qint64 at : { 61000, 61001, 61002, 61003 })
        attemptAt(at);
    EXPECT_NE(hint.toast(), nullptr);
}

TEST_F(StuckHintTest, OneToastAtATime)
{
    hint.cooldown = std::chrono::milliseconds(0);
    now = 1;
    hint.show(nullptr);
    QPointer<QWidget> first = hint.toast();
    now = 100;
    hint.show(nullptr);
    EXPECT_EQ(hint.toast(), first);
}

TEST_F(StuckHintTest, ToastSitsLowAndCentredOnTheGivenScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    for (QScreen* screen : screens) {
        StuckHint fresh { [this] { return now; } };
        fresh.show(screen);
        QWidget* toast = fresh.toast();
        ASSERT_NE(toast, nullptr);
        const QRect frame = screen->geometry();
        const QRect box = toast->geometry();
        EXPECT_LE(std::abs(box.center().x() - frame.center().x()), 1) << screen->name().toStdString();
        EXPECT_EQ(frame.bottom() - box.bottom(), 80) << screen->name().toStdString();
        EXPECT_EQ(toast->screen(), screen);
        EXPECT_TRUE(toast->isVisible());
        // It never takes clicks or focus.
        EXPECT_TRUE(toast->windowFlags() & Qt::WindowTransparentForInput);
        EXPECT_TRUE(toast->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_TRUE(toast->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));
        auto* text = toast->findChild<QLabel*>("stuckHintText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QStringLiteral("Stuck? Press Ctrl+Alt+Meta+Q to quit Tomelio."));
    }
}

TEST_F(StuckHintTest, WithoutAScreenThePrimaryOneIsUsed)
{
    hint.show(nullptr);
    ASSERT_NE(hint.toast(), nullptr);
    EXPECT_EQ(hint.toast()->screen(), QGuiApplication::primaryScreen());
}

TEST_F(StuckHintTest, ToastGoesAwayByItself)
{
    hint.toastDuration = std::chrono::milliseconds(50);
    hint.show(nullptr);
    QPointer<QWidget> toast = hint.toast();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isNull(); }, 2000));
    EXPECT_EQ(hint.toast(), nullptr);
}

} // namespace
