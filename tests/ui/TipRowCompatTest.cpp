#include "ui/Compat.h"
#include "ui/TipRow.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScroller>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(TipRow, LongTipWrapsWithinTheRowWidth)
{
    TipRow row(QStringLiteral("internaldrive"),
        QStringLiteral("Books are copied into Tomelio and stay on this computer. ").repeated(4));
    EXPECT_EQ(row.maximumWidth(), 420);
    EXPECT_EQ(row.iconLabel()->width(), 24);
    EXPECT_FALSE(row.iconLabel()->pixmap().isNull());
    EXPECT_EQ(row.textLabel()->font().pixelSize(), 14);
    row.resize(420, row.heightForWidth(420) > 0 ? row.heightForWidth(420) : 100);
    row.show();
    EXPECT_LE(row.width(), 420);
    EXPECT_TRUE(row.textLabel()->wordWrap());
    // More than one line of text, the icon centred beside the block.
    EXPECT_GT(row.textLabel()->height(), 2 * row.textLabel()->fontMetrics().height());
    EXPECT_NEAR(row.iconLabel()->geometry().center().y(), row.textLabel()->geometry().center().y(), 1);
}

TEST(OnChangeCompat, CallsOnlyForRealChanges)
{
    QList<int> calls;
    auto observer = onChangeCompat<int>(3, [&](const int& value) { calls << value; });
    EXPECT_TRUE(calls.isEmpty()); // not for the starting value
    observer.update(3);
    EXPECT_TRUE(calls.isEmpty());
    observer.update(5);
    observer.update(5);
    EXPECT_EQ(calls, QList<int>({ 5 }));
}

TEST(CompatExtensions, ApplyToButtonsNowAndLater)
{
    QWidget root;
    auto* before = new QPushButton(QStringLiteral("Back"), &root);
    auto* flat = new QPushButton(QStringLiteral("Flat"), &root);
    flat->setFlat(true);
    capsuleBorderCompat(&root);
    extraLargeControlCompat(&root);
    auto* after = new QPushButton(QStringLiteral("Continue"), &root);
    root.show();
    EXPECT_NE(before->style(), root.style());
    EXPECT_EQ(flat->style(), root.style());
    EXPECT_EQ(after->style(), before->style());
    EXPECT_EQ(before->minimumHeight(), Compat::extraLargeControlHeight);
    EXPECT_EQ(after->minimumHeight(), Compat::extraLargeControlHeight);
}

// The largest vertical overshoot a scroll area's viewport is told about.
class OvershootSpy : public QObject {
public:
    qreal largest = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Scroll)
            largest = std::max(largest, std::abs(static_cast<QScrollEvent*>(event)->overshootDistance().y()));
        return QObject::eventFilter(watched, event);
    }
};

TEST(CompatExtensions, TouchDragBouncesOnlyAScrollableView)
{
    static QPointingDevice* touchscreen = QTest::createTouchDevice();
    struct Case {
        int contentHeight;
        bool bounces;
    };
    for (const Case c : { Case { 2000, true }, Case { 100, false } }) {
        QWidget root;
        root.resize(300, 300);
        auto* area = new QScrollArea(&root);
        area->setGeometry(0, 0, 300, 300);
        auto* content = new QWidget;
        content->setFixedSize(250, c.contentHeight);
        area->setWidget(content);
        bounceBasedOnSizeCompat(&root);
        OvershootSpy spy;
        area->viewport()->installEventFilter(&spy);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

        // Pull the top of the content down, past its start.
        QWidget* viewport = area->viewport();
        const QPoint rest = viewport->pos();
        QTest::touchEvent(&root, touchscreen).press(0, QPoint(150, 40), viewport);
        for (int step = 1; step <= 12; ++step) {
            QTest::qWait(10);
            QTest::touchEvent(&root, touchscreen).move(0, QPoint(150, 40 + step * 15), viewport);
        }
        QTest::touchEvent(&root, touchscreen).release(0, QPoint(150, 220), viewport);
        QTest::qWait(50);
        EXPECT_EQ(spy.largest > 0, c.bounces) << c.contentHeight << " overshoot " << spy.largest;

        // Then it springs back to the top.
        QScroller* scroller = QScroller::scroller(viewport);
        for (int i = 0; i < 300 && scroller->state() != QScroller::Inactive; ++i)
            QTest::qWait(10);
        EXPECT_EQ(scroller->state(), QScroller::Inactive);
        EXPECT_EQ(area->verticalScrollBar()->value(), 0);
        EXPECT_EQ(viewport->pos(), rest) << c.contentHeight;
    }
}

} // namespace
