#include "ui/GoalSlider.h"

#include "common/AccessibleEvents.h"
#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace GoalSliderMath;

TEST(GoalSliderMath, StopsAndPicksOnAFiveStopSlider)
{
    EXPECT_EQ(trackWidth(332), 300);
    EXPECT_EQ(stepCount(5), 4);
    const qreal stops[] = { 16, 91, 166, 241, 316 };
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(stopX(i, 332, 5), stops[i]);

    struct Case {
        qreal x;
        int index;
    };
    const Case cases[] = {
        { 53, 0 }, // just short of halfway
        { 53.5, 1 }, // exactly halfway rounds away from zero
        { 0, 0 }, // left of the first stop
        { -1e9, 0 },
        { 316, 4 },
        { 400, 4 }, // right of the last stop
        { 1e300, 4 }, // far off: clamped before any integer conversion
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(indexAt(c.x, 332, 5), c.index) << c.x;
}

TEST(GoalSliderMath, DegenerateSizesAndLists)
{
    // A single value: one step, its stop at the inset, every click picks it.
    EXPECT_EQ(stepCount(1), 1);
    EXPECT_EQ(stopX(0, 332, 1), 16);
    EXPECT_EQ(indexAt(300, 332, 1), 0);
    // At most 33 wide: a 1-pixel track, all stops within a pixel of the inset.
    for (qreal w : { 33.0, 10.0, 0.0, -50.0 }) {
        EXPECT_EQ(trackWidth(w), 1);
        EXPECT_LE(stopX(4, w, 5) - 16, 1);
    }
    EXPECT_EQ(stepCount(0), 1);
    EXPECT_EQ(indexAt(100, 332, 0), -1);
}

TEST(GoalSliderMath, SelectionAndAdjustments)
{
    const QList<int> values { 5, 10, 15, 20 };
    EXPECT_EQ(selectedIndex(values, 15), 2);
    EXPECT_EQ(selectedIndex(values, 7), 0); // not listed: the first stop
    EXPECT_EQ(incremented(values, 20), 20);
    EXPECT_EQ(incremented(values, 10), 15);
    EXPECT_EQ(incremented(values, 7), 10);
    EXPECT_EQ(decremented(values, 5), 5);
    EXPECT_EQ(decremented(values, 7), 5);
    EXPECT_EQ(incremented({ 9 }, 3), 9);
    EXPECT_EQ(incremented({}, 3), 3);
}

struct SliderFixture {
    GoalSlider slider;
    SliderFixture()
    {
        slider.setValues({ 5, 10, 15, 20, 30 });
        slider.setLabel([](int v) { return QStringLiteral("%1 min").arg(v); });
        slider.setSelection(5);
        slider.resize(332, GoalSliderMath::height);
        slider.show();
    }
    QPoint at(qreal x) const { return QPoint(qRound(x), 14); }
};

TEST(GoalSlider, ClickWritesOnlyARealChange)
{
    SliderFixture f;
    QSignalSpy spy(&f.slider, &GoalSlider::selectionChanged);
    QTest::mouseClick(&f.slider, Qt::LeftButton, {}, f.at(166));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 15);
    EXPECT_EQ(f.slider.animation().duration(), 120);
    EXPECT_EQ(f.slider.animation().endValue().toReal(), 2.0);
    f.slider.animation().setCurrentTime(120);
    EXPECT_EQ(f.slider.thumbPosition(), 2.0);
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(&f.slider)->text(QAccessible::Value), QStringLiteral("15 min"));

    // The stop already chosen: no write, no animation.
    QTest::mouseClick(&f.slider, Qt::LeftButton, {}, f.at(170));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_NE(f.slider.animation().state(), QAbstractAnimation::Running);
}

TEST(GoalSlider, DragActsOnEveryMove)
{
    SliderFixture f;
    QSignalSpy spy(&f.slider, &GoalSlider::selectionChanged);
    QTest::mousePress(&f.slider, Qt::LeftButton, {}, f.at(20));
    QMouseEvent move(QEvent::MouseMove, QPointF(f.at(95)), f.slider.mapToGlobal(QPointF(f.at(95))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.slider, &move);
    QMouseEvent far(QEvent::MouseMove, QPointF(f.at(500)), f.slider.mapToGlobal(QPointF(f.at(500))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.slider, &far);
    QTest::mouseRelease(&f.slider, Qt::LeftButton, {}, f.at(500));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 10);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 30);
}

// Every change of the goal is announced as the user makes it, by pointer, key or assistive
// technology.
TEST(GoalSlider, AnnouncesEveryChangeOfItsValue)
{
    SliderFixture f;
    testsupport::AccessibleEventSpy spy;
    QTest::keyClick(&f.slider, Qt::Key_Right);
    QTest::mouseClick(&f.slider, Qt::LeftButton, {}, f.at(166));
    QAccessible::queryAccessibleInterface(&f.slider)->actionInterface()->doAction(
        QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(spy.values(&f.slider), (QVariantList { 10.0, 15.0, 10.0 }));
}

TEST(GoalSlider, KeysStepOneStopWithoutAnimation)
{
    SliderFixture f;
    QSignalSpy spy(&f.slider, &GoalSlider::selectionChanged);
    QTest::keyClick(&f.slider, Qt::Key_Left);
    EXPECT_EQ(spy.count(), 0); // already first
    QTest::keyClick(&f.slider, Qt::Key_Right);
    EXPECT_EQ(f.slider.selection(), 10);
    EXPECT_EQ(f.slider.thumbPosition(), 1.0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(f.slider.accessibleName(), QStringLiteral("Reading goal"));
}

TEST(GoalSlider, OutsideChangeShowsAtOnceAndEmptyListIgnoresInput)
{
    SliderFixture f;
    f.slider.setSelection(20);
    EXPECT_EQ(f.slider.thumbPosition(), 3.0);
    f.slider.setSelection(99); // not listed: drawn on the first stop
    EXPECT_EQ(f.slider.thumbPosition(), 0.0);

    GoalSlider empty;
    empty.resize(200, GoalSliderMath::height);
    empty.show();
    QSignalSpy spy(&empty, &GoalSlider::selectionChanged);
    QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(100, 14));
    QTest::keyClick(&empty, Qt::Key_Right);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(empty.height(), 54);
}

} // namespace
