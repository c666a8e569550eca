#include "common/ButtonPressKeys.h"
#include "ui/ButtonStyles.h"
#include "ui/FocusRing.h"
#include "ui/HoverRail.h"
#include "ui/PressFeedback.h"
#include "ui/SegmentButton.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

QPalette schemePalette(ColorScheme scheme)
{
    QPalette palette;
    palette.setColor(
        QPalette::Window, scheme == ColorScheme::dark ? QColor(30, 30, 30) : QColor(245, 245, 245));
    return palette;
}

TEST(PrimaryButtonStyle, ColoursFollowTheScheme)
{
    const PrimaryButtonStyle style;
    EXPECT_EQ(style.fillColor(ColorScheme::light), QColor(Qt::black));
    EXPECT_EQ(style.labelColor(ColorScheme::light), QColor(Qt::white));
    EXPECT_EQ(style.fillColor(ColorScheme::dark), QColor(Qt::white));
    EXPECT_EQ(style.labelColor(ColorScheme::dark), QColor(Qt::black));

    StyledButton button(PrimaryButtonStyle {}, QStringLiteral("Confirm"));
    button.setPalette(schemePalette(ColorScheme::dark));
    EXPECT_EQ(button.labelColor(), QColor(Qt::black));
    button.setPalette(schemePalette(ColorScheme::light));
    EXPECT_EQ(button.labelColor(), QColor(Qt::white));
}

TEST(PrimaryButtonStyle, PaddingUnlessLarge)
{
    StyledButton padded(PrimaryButtonStyle { .large = false }, QStringLiteral("Go"));
    StyledButton large(PrimaryButtonStyle { .large = true }, QStringLiteral("Go"));
    StyledButton outline(OutlineButtonStyle { .lineWidth = 2 }, QStringLiteral("Go"));
    EXPECT_EQ(padded.sizeHint() - large.sizeHint(), QSize(28, 12));
    // No padding of their own: the label's size is the capsule's.
    EXPECT_EQ(large.sizeHint(), outline.sizeHint());
    large.setContentsMargins(20, 10, 20, 10);
    EXPECT_EQ(large.sizeHint() - outline.sizeHint(), QSize(40, 20));
}

TEST(PrimaryButtonStyle, DisabledIsDimmedAndInert)
{
    StyledButton button(PrimaryButtonStyle {}, QStringLiteral("Confirm"));
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    EXPECT_EQ(button.drawOpacity(), 1.0);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    button.setEnabled(false);
    EXPECT_DOUBLE_EQ(button.drawOpacity(), 0.4);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button.pressFeedback().isPressed());
}

TEST(ButtonStyles, PressShrinksAndReleaseRestores)
{
    struct Case {
        ButtonStyle style;
        qreal scale;
        int duration;
        bool pointingHand;
    };
    const Case cases[] = {
        { PrimaryButtonStyle {}, 0.96, 120, true },
        { OutlineButtonStyle { 1.5 }, 0.96, 120, true },
        { PressScaleStyle {}, 0.92, 100, false },
    };
    for (const Case& c : cases) {
        StyledButton button(c.style, QStringLiteral("Button"));
        button.resize(120, 30);
        button.show();
        EXPECT_EQ(button.cursor().shape() == Qt::PointingHandCursor, c.pointingHand);
        QTest::mousePress(&button, Qt::LeftButton);
        EXPECT_TRUE(button.pressFeedback().isPressed());
        EXPECT_EQ(button.pressFeedback().animation().endValue().toReal(), c.scale);
        EXPECT_EQ(button.pressFeedback().animation().duration(), c.duration);
        EXPECT_EQ(button.pressFeedback().animation().easingCurve().type(), QEasingCurve::BezierSpline);
        QTest::mouseRelease(&button, Qt::LeftButton);
        EXPECT_FALSE(button.pressFeedback().isPressed());
        EXPECT_EQ(button.pressFeedback().animation().endValue().toReal(), 1.0);
        // The shrink never changes the layout size.
        EXPECT_EQ(button.size(), QSize(120, 30));
    }
}

TEST(ButtonStyles, ClickFiresOnce)
{
    StyledButton button(OutlineButtonStyle {}, QStringLiteral("Add"));
    button.resize(80, 30);
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(PressFeedback, AnimationReachesItsEndValue)
{
    PressFeedback feedback;
    feedback.setPressed(true);
    feedback.animation().setCurrentTime(60);
    EXPECT_GT(feedback.scale(), 0.96);
    EXPECT_LT(feedback.scale(), 1.0);
    feedback.animation().setCurrentTime(120);
    EXPECT_DOUBLE_EQ(feedback.scale(), 0.96);
    // Releasing mid-way starts from where the scale is, so it never jumps.
    feedback.setPressed(false);
    EXPECT_DOUBLE_EQ(feedback.animation().startValue().toReal(), 0.96);
    feedback.animation().setCurrentTime(120);
    EXPECT_DOUBLE_EQ(feedback.scale(), 1.0);
}

TEST(Pressable, PressOnContentShrinksAndActionStillRuns)
{
    QWidget card;
    auto* layout = new QHBoxLayout(&card);
    auto* inner = new QPushButton(QStringLiteral("Open"), &card);
    layout->addWidget(inner);
    PressFeedback* feedback = pressable(&card);
    EXPECT_EQ(pressable(&card), feedback);
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
    card.resize(200, 80);
    card.show();

    QSignalSpy clicks(inner, &QPushButton::clicked);
    QTest::mousePress(inner, Qt::LeftButton);
    EXPECT_TRUE(feedback->isPressed());
    QTest::mouseRelease(inner, Qt::LeftButton);
    EXPECT_FALSE(feedback->isPressed());
    EXPECT_EQ(clicks.count(), 1);

    // Children added later are watched too.
    auto* later = new QPushButton(QStringLiteral("Later"), &card);
    layout->addWidget(later);
    later->show();
    QTest::mousePress(later, Qt::LeftButton);
    EXPECT_TRUE(feedback->isPressed());
    QTest::mouseRelease(later, Qt::LeftButton);
    EXPECT_FALSE(feedback->isPressed());
}

// Return and Enter press the focused button as Space does, whatever draws it; a toggle leaves
// them to its window.
TEST(ButtonKeys, ReturnAndEnterPressTheFocusedButton)
{
    QWidget screen;
    FocusRing::install(&screen);
    auto* layout = new QHBoxLayout(&screen);
    auto* rail = new HoverRail;
    int railRuns = 0;
    rail->setGroups({ { RailItem { QStringLiteral("a"), QStringLiteral("clock"), QStringLiteral("A"), false,
        std::nullopt, [&railRuns] { ++railRuns; } } } });
    const QList<QAbstractButton*> buttons { new QPushButton(QStringLiteral("Push")),
        new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Styled")),
        rail->button(QStringLiteral("a")) };
    auto* toggle = new QCheckBox(QStringLiteral("Toggle"));
    for (QAbstractButton* button : buttons)
        if (button->parent() == nullptr) layout->addWidget(button);
    layout->addWidget(rail);
    layout->addWidget(toggle);
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));

    for (const bool gnome : { false, true })
        for (const auto& [key, modifiers] :
            { std::pair(Qt::Key_Return, Qt::NoModifier), std::pair(Qt::Key_Enter, Qt::KeypadModifier) }) {
            SCOPED_TRACE(gnome ? "Return presses buttons in the desktop's theme" : "Qt's own keys");
            std::optional<testsupport::ButtonPressKeys> theme;
            if (gnome) theme.emplace(testsupport::ButtonPressKeys::gnome());
            for (QAbstractButton* button : buttons) {
                SCOPED_TRACE(button->accessibleName().isEmpty() ? button->text().toStdString()
                                                                : button->accessibleName().toStdString());
                QSignalSpy clicks(button, &QAbstractButton::clicked);
                button->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), button);
                QTest::keyClick(button, key, modifiers);
                EXPECT_EQ(clicks.count(), 1) << key;
            }
            toggle->setFocus(Qt::TabFocusReason);
            QTest::keyClick(toggle, key, modifiers);
            EXPECT_FALSE(toggle->isChecked());
        }
    EXPECT_EQ(railRuns, 4);
}

// A switch's segments: Return chooses another segment, and from the chosen one goes on to the
// window (the step's Continue, say) as from a radio button.
TEST(ButtonKeys, ReturnFromTheChosenSegmentGoesToTheWindow)
{
    struct Window : QWidget {
        int returns = 0;
        void keyPressEvent(QKeyEvent* event) override
        {
            if (event->key() == Qt::Key_Return) ++returns;
        }
    } screen;
    FocusRing::install(&screen);
    auto* layout = new QHBoxLayout(&screen);
    QButtonGroup group;
    QList<QPushButton*> segments;
    for (const char* title : { "Time", "Pages" }) {
        auto* segment = new QPushButton(QString::fromLatin1(title));
        segment->setCheckable(true);
        group.addButton(segment);
        layout->addWidget(segment);
        segments << segment;
    }
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));

    // Also where the desktop's theme has Return press a button, the chosen one's press included.
    for (const bool gnome : { false, true }) {
        SCOPED_TRACE(gnome ? "Return presses buttons in the desktop's theme" : "Qt's own keys");
        std::optional<testsupport::ButtonPressKeys> theme;
        if (gnome) theme.emplace(testsupport::ButtonPressKeys::gnome());
        screen.returns = 0;
        segments[0]->setChecked(true);
        segments[0]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(segments[0], Qt::Key_Return);
        EXPECT_EQ(screen.returns, 1);
        EXPECT_TRUE(segments[0]->isChecked());
        segments[1]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(segments[1], Qt::Key_Return);
        EXPECT_EQ(screen.returns, 1);
        EXPECT_TRUE(segments[1]->isChecked());
    }
}

} // namespace

namespace {

// A segment's symbol reads on it whatever colour the theme draws it in: the accent itself, which
// the chosen one's fill is made from, or the dark grey of a light theme's symbols on a dark segment.
TEST(SegmentButton, TheSymbolReadsOnTheSegment)
{
    for (const ColorScheme scheme : { ColorScheme::light, ColorScheme::dark })
        for (const bool chosen : { true, false })
            for (const QColor drawn : { QColor(0x3D, 0xAE, 0xE9), QColor(0x2E, 0x34, 0x36) }) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                                 .arg(scheme == ColorScheme::dark ? "dark" : "light",
                                     chosen ? "chosen" : "not chosen", drawn.name())
                                 .toStdString());
                QWidget row;
                // Buttons and window alike, their text in the scheme's colour.
                const QColor surface
                    = scheme == ColorScheme::dark ? QColor(0x32, 0x32, 0x32) : QColor(245, 245, 245);
                QPalette palette(surface, surface);
                palette.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
                row.setPalette(palette);
                auto* layout = new QHBoxLayout(&row);
                QPixmap square(32, 32);
                square.fill(Qt::transparent);
                {
                    QPainter painter(&square);
                    painter.fillRect(QRect(4, 4, 24, 24), drawn);
                }
                auto* segment = new SegmentButton(QIcon(square), QString(), &row);
                segment->setIconSize(QSize(24, 24));
                segment->setChecked(chosen);
                layout->addWidget(segment);
                row.resize(120, 48);
                row.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
                const QImage image = segment->grab().toImage();
                // The fill (or face) at the thumb's edge; the symbol's colour at the middle.
                const QPoint middle = segment->rect().center();
                const QColor fill = image.pixelColor(6, middle.y());
                const QColor symbol = image.pixelColor(middle);
                EXPECT_GE(Appearance::contrastRatio(fill, symbol), Appearance::largeTextContrast)
                    << fill.name().toStdString() << " " << symbol.name().toStdString();
            }
}

} // namespace
