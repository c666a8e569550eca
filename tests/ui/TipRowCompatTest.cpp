#include "ui/Compat.h"
#include "ui/TipRow.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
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

TEST(CompatExtensions, BounceOnlyWhenScrollable)
{
    QWidget root;
    auto* area = new QScrollArea(&root);
    bounceBasedOnSizeCompat(&root);
    const QVariant policy = QScroller::scroller(area->viewport())
                                ->scrollerProperties()
                                .scrollMetric(QScrollerProperties::VerticalOvershootPolicy);
    EXPECT_EQ(
        policy.value<QScrollerProperties::OvershootPolicy>(), QScrollerProperties::OvershootWhenScrollable);
}

} // namespace
