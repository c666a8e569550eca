#include "ui/DrumPicker.h"
#include "ui/Easing.h"

#include "common/AccessibleEvents.h"
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace DrumPickerMath;

class CountingHaptics : public HapticFeedback {
public:
    void performAlignment() override { ++taps; }
    int taps = 0;
};

TEST(DrumPickerMath, RowLook)
{
    struct Case {
        qreal distance, opacity, scale;
    };
    const Case cases[] = {
        { 0, 1, 1 },
        { 1, 0.55, 0.91 },
        { -1, 0.55, 0.91 },
        { 1.5, 0.325, 0.865 },
        { 2, 0.22, 0.82 },
        { 5, 0.22, 0.82 },
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(rowOpacity(c.distance), c.opacity, 1e-9) << c.distance;
        EXPECT_NEAR(rowScale(c.distance), c.scale, 1e-9) << c.distance;
    }
    EXPECT_EQ(columnOffset(40, 3), -80); // row 3 sits in the second slot
    EXPECT_EQ(rowDistance(2, 3.5), -1.5);
}

TEST(DrumPickerMath, DragEnds)
{
    const qreal h = 40;
    struct Case {
        const char* name;
        int selected;
        qreal translation, predicted;
        int count, target;
    };
    const Case cases[] = {
        { "slow, under half a row keeps the value", 3, -0.4 * h, -0.4 * h, 12, 3 },
        { "slow 1.6 rows up from 3", 3, -1.6 * h, -1.6 * h, 12, 5 },
        { "fast fling adds at most 1.5 rows", 3, -1.6 * h, -11.6 * h, 12, 6 },
        { "downward brings earlier values", 5, 2 * h, 2 * h, 12, 3 },
        { "far past the end", 3, -100 * h, -100 * h, 12, 11 },
        { "far past the start", 3, 100 * h, 200 * h, 12, 0 },
        { "huge translation never overflows", 3, -1e300, -1e300, 12, 11 },
        { "not-a-number prediction", 3, -1.6 * h, std::numeric_limits<double>::quiet_NaN(), 12, 5 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(dragEndIndex(c.selected, c.translation, c.predicted, h, c.count), c.target) << c.name;
    EXPECT_EQ(dragEndIndex(3, -80, -80, 0, 12), 3); // zero row height
    EXPECT_EQ(dragEndIndex(3, -80, -80, 40, 0), 0); // empty list
}

TEST(DrumPickerMath, WheelAccumulation)
{
    struct Case {
        const char* name;
        QList<qreal> deltas;
        QList<int> steps;
        qreal remainder;
    };
    const Case cases[] = {
        { "one notch toward the start", { 20 }, { -1 }, 0 },
        { "precise 7, 7, 7", { 7, 7, 7 }, { 0, 0, -1 }, 1 },
        { "precise -45", { -45 }, { 2 }, -5 },
        { "zero", { 0 }, { 0 }, 0 },
        { "infinite is ignored", { std::numeric_limits<double>::infinity(), 5 }, { 0, 0 }, 5 },
    };
    for (const Case& c : cases) {
        ScrollAccumulator acc;
        QList<int> steps;
        for (qreal d : c.deltas)
            steps << acc.add(d);
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_DOUBLE_EQ(acc.remainder(), c.remainder) << c.name;
        EXPECT_LT(std::abs(acc.remainder()), scrollStep);
    }
}

TEST(DrumPickerMath, SelectionAndSteps)
{
    const QVariantList values { 1, 2, 3 };
    EXPECT_EQ(selectedIndex(values, 2), 1);
    EXPECT_EQ(selectedIndex(values, 9), 0);
    EXPECT_EQ(stepTarget(0, -1, 3), 0);
    EXPECT_EQ(stepTarget(2, 1, 3), 2);
    EXPECT_EQ(stepTarget(1, std::numeric_limits<qint64>::max() / 2, 3), 2);
    EXPECT_EQ(stepTarget(0, 1, 0), 0);
}

struct PickerFixture {
    CountingHaptics haptics;
    QVariantList hours;
    DrumPicker picker;

    PickerFixture()
    {
        for (int h = 1; h <= 12; ++h)
            hours << h;
        picker.setValues(hours);
        picker.setLabel(
            [](const QVariant& v) { return QStringLiteral("%1").arg(v.toInt(), 2, 10, QLatin1Char('0')); });
        picker.setRowFont(QFont());
        picker.setRowHeight(40);
        picker.setVisibleRows(3);
        picker.setAccessibilityTitle(QStringLiteral("Hour"));
        picker.setSelection(4); // index 3
        picker.setHaptics(&haptics);
        picker.resize(80, 120);
    }

    void mouse(QEvent::Type type, qreal y, ulong ms)
    {
        const QPointF pos(40, y);
        QMouseEvent event(type, pos, picker.mapToGlobal(pos), Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(ulong(ms));
        QApplication::sendEvent(&picker, &event);
    }

    // A drag from y=60 to y=60+dy: slow (1 s between moves) or fast (a few ms).
    void drag(qreal dy, bool fast)
    {
        const ulong gap = fast ? 5 : 1000;
        mouse(QEvent::MouseButtonPress, 60, 1000);
        mouse(QEvent::MouseMove, 60 + dy / 2, 1000 + gap);
        mouse(QEvent::MouseMove, 60 + dy, 1000 + 2 * gap);
        mouse(QEvent::MouseButtonRelease, 60 + dy, 1000 + 2 * gap);
    }
};

TEST(DrumPicker, LayoutPutsTheSelectionInTheMiddleRow)
{
    PickerFixture f;
    EXPECT_EQ(f.picker.height(), 120);
    EXPECT_EQ(f.picker.position(), 3);
    EXPECT_EQ(columnOffset(40, f.picker.position()) + 3 * 40, 40);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&f.picker);
    EXPECT_EQ(face->role(), QAccessible::SpinBox);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Hour"));
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("04"));
}

// Every change of the choice is announced, however it comes: a key, the wheel, an assistive
// technology's step, the owner. A list of words (AM, PM) reads as the word, and its value is the
// word's place in the list.
TEST(DrumPicker, AnnouncesEveryChangeOfItsValue)
{
    PickerFixture f;
    testsupport::AccessibleEventSpy spy;
    QTest::keyClick(&f.picker, Qt::Key_Down);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&f.picker);
    face->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    f.picker.setSelection(9);
    QWheelEvent wheel(QPointF(40, 60), f.picker.mapToGlobal(QPointF(40, 60)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.picker, &wheel);
    EXPECT_EQ(spy.values(&f.picker), (QVariantList { 5.0, 6.0, 9.0, 8.0 }));

    DrumPicker meridiem(QStringLiteral("AM"), { QStringLiteral("AM"), QStringLiteral("PM") }, QFont(), 40, 3,
        QStringLiteral("First session AM or PM"), {});
    QAccessibleInterface* half = QAccessible::queryAccessibleInterface(&meridiem);
    ASSERT_TRUE(half->valueInterface());
    ASSERT_TRUE(half->textInterface());
    EXPECT_EQ(half->valueInterface()->currentValue().toDouble(), 0.0);
    EXPECT_EQ(half->valueInterface()->maximumValue().toDouble(), 1.0);
    EXPECT_EQ(half->textInterface()->text(0, -1), QStringLiteral("AM"));
    spy.clear();
    half->valueInterface()->setCurrentValue(1);
    EXPECT_EQ(meridiem.selection(), QStringLiteral("PM"));
    EXPECT_EQ(half->textInterface()->text(0, half->textInterface()->characterCount()), QStringLiteral("PM"));
    EXPECT_EQ(spy.values(&meridiem), (QVariantList { 1.0 }));
}

TEST(DrumPicker, DragsSettleWithOneTapAndASpring)
{
    PickerFixture f;
    QSignalSpy spy(&f.picker, &DrumPicker::selectionChanged);

    f.drag(-3, false); // under the 4-pixel minimum: nothing at all
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(f.picker.spring().state(), QAbstractAnimation::Stopped);

    f.drag(-0.4 * 40, false); // less than half a row: springs back, no tap
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(f.haptics.taps, 0);
    EXPECT_EQ(f.picker.spring().state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.picker.spring().endValue().toReal(), 3.0);
    EXPECT_EQ(f.picker.dragOffset(), 0);

    f.drag(-1.6 * 40, false); // slow 1.6 rows upward from index 3
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(f.picker.selection().toInt(), 6); // index 5
    EXPECT_EQ(f.haptics.taps, 1);
    EXPECT_EQ(f.picker.spring().duration(), Easing::springDurationMs());
    f.picker.spring().setCurrentTime(f.picker.spring().duration());
    EXPECT_DOUBLE_EQ(f.picker.position(), 5.0);
}

TEST(DrumPicker, FastFlingAddsMomentum)
{
    PickerFixture f;
    f.drag(-1.6 * 40, true);
    EXPECT_EQ(f.picker.selection().toInt(), 7); // index 3 + 1.6 + 1.5 -> 6
}

TEST(DrumPicker, WheelAndKeysStepAndStopAtTheEnds)
{
    PickerFixture f;
    QSignalSpy spy(&f.picker, &DrumPicker::selectionChanged);
    QTest::keyClick(&f.picker, Qt::Key_Down);
    EXPECT_EQ(f.picker.selection().toInt(), 5);
    QTest::keyClick(&f.picker, Qt::Key_Up);
    QTest::keyClick(&f.picker, Qt::Key_Left); // nothing
    EXPECT_EQ(f.picker.selection().toInt(), 4);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(f.haptics.taps, 2);

    f.picker.setSelection(1);
    const int taps = f.haptics.taps;
    QTest::keyClick(&f.picker, Qt::Key_Up);
    f.picker.step(-1);
    QWheelEvent up(QPointF(40, 60), f.picker.mapToGlobal(QPointF(40, 60)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.picker, &up);
    EXPECT_EQ(f.picker.selection().toInt(), 1);
    EXPECT_EQ(f.haptics.taps, taps); // no tap, no animation at the first value

    f.picker.setSelection(12);
    QTest::keyClick(&f.picker, Qt::Key_Down);
    EXPECT_EQ(f.picker.selection().toInt(), 12);

    // A precise delta of -45 moves two rows toward the end in one step (one tap).
    f.picker.setSelection(4);
    const int before = f.haptics.taps;
    QWheelEvent precise(QPointF(40, 60), f.picker.mapToGlobal(QPointF(40, 60)), QPoint(0, -45),
        QPoint(0, -45), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(&f.picker, &precise);
    EXPECT_EQ(f.picker.selection().toInt(), 6);
    EXPECT_EQ(f.haptics.taps, before + 1);
    EXPECT_DOUBLE_EQ(f.picker.scrollRemainder(), -5);
}

TEST(DrumPicker, WheelInsideAScrollAreaDoesNotScrollIt)
{
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* picker = new DrumPicker(QVariant(3), { 1, 2, 3, 4, 5 }, QFont(), 30, 3, QStringLiteral("Minute"),
        [](const QVariant& v) { return v.toString(); });
    layout->addWidget(picker);
    for (int i = 0; i < 40; ++i)
        layout->addWidget(new QLabel(QStringLiteral("Filler")));
    area.setWidget(content);
    area.resize(200, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    area.verticalScrollBar()->setValue(0);

    const QPoint inside = picker->rect().center();
    QWheelEvent down(inside, picker->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &down);
    EXPECT_EQ(picker->selection().toInt(), 4);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);

    // Outside the picker the area scrolls as usual.
    QWheelEvent other(QPointF(10, 150), area.viewport()->mapToGlobal(QPointF(10, 150)), QPoint(),
        QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area.viewport(), &other);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    EXPECT_EQ(picker->selection().toInt(), 4);
}

TEST(DrumPicker, EmptyListAndBadRowHeightIgnoreInput)
{
    DrumPicker picker;
    picker.setRowHeight(std::nan(""));
    picker.resize(80, 100);
    QSignalSpy spy(&picker, &DrumPicker::selectionChanged);
    QTest::keyClick(&picker, Qt::Key_Down);
    picker.step(3);
    QImage image(80, 100, QImage::Format_ARGB32_Premultiplied);
    picker.render(&image);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(picker.height(), 0);
}

TEST(DrumPicker, ListEmptiedDuringADragEndsItQuietly)
{
    PickerFixture f;
    QSignalSpy spy(&f.picker, &DrumPicker::selectionChanged);
    f.mouse(QEvent::MouseButtonPress, 60, 1000);
    f.mouse(QEvent::MouseMove, 20, 2000);
    f.picker.setValues({});
    f.mouse(QEvent::MouseButtonRelease, 20, 3000);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(f.haptics.taps, 0);
    EXPECT_EQ(f.picker.dragOffset(), 0);

    DrumPicker huge;
    huge.setRowHeight(1e300);
    huge.setVisibleRows(3);
    EXPECT_EQ(huge.maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(DrumPicker, SelectionNotInTheListStepsFromTheFirst)
{
    PickerFixture f;
    f.picker.setSelection(99);
    EXPECT_EQ(f.picker.position(), 0);
    f.picker.step(-1);
    EXPECT_EQ(f.picker.selection().toInt(), 99);
    f.picker.step(1);
    EXPECT_EQ(f.picker.selection().toInt(), 2);
}

} // namespace
