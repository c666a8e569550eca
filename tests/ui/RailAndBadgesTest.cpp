/*
 * Checks, with GoogleTest on Qt widgets, how the reader's progress badge and hover rail behave.
 * Table tests fix how PageIndicator and TimeIndicator turn raw numbers, including negative,
 * overflowing and non-finite ones, into short text, an arc fraction and spoken labels.
 * ProgressBadge tests then check that those values reach assistive technology, are announced
 * sparingly and are drawn as a ring image. The HoverRail tests build a real shown window, mostly
 * through RailFixture, and drive hover with synthetic enter and leave events and clicks with
 * QTest. They cover layout sizes, hover labels, enabled and disabled actions, rebuilding by id,
 * wrapping into columns and Tab order.
 */
#include "common/AccessibleEvents.h"
#include "common/Patience.h"
#include "ui/Appearance.h"
#include "ui/HoverRail.h"
#include "ui/ProgressBadges.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <variant>

namespace {

// Infinity for the non-finite TimeIndicator rows, used for both time left and goal.
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(PageIndicator, Table)
{
    // One row per input: the zero-based page and page count, then the expected short text, arc
    // fraction and spoken label.
    struct Case {
        int page, total;
        QString text;
        double fraction;
        QString label;
    };
    // The shown page is page plus one, clamped to 0 through total: page 0 of 10 reads 1/10 with
    // fraction 0.1, while 12 and 9 both read 10/10. With no pages the fraction is 0 rather than a
    // division by zero.
    const Case cases[] = {
        { 0, 10, QStringLiteral("1/10"), 0.1, QStringLiteral("Page 1 of 10") },
        { 12, 10, QStringLiteral("10/10"), 1.0, QStringLiteral("Page 10 of 10") },
        { 9, 10, QStringLiteral("10/10"), 1.0, QStringLiteral("Page 10 of 10") },
        { 0, 0, QStringLiteral("0/0"), 0.0, QStringLiteral("Page 0 of 0") },
        // Never below 0, and the last int never overflows when one is added.
        { -5, 10, QStringLiteral("0/10"), 0.0, QStringLiteral("Page 0 of 10") },
        { std::numeric_limits<int>::max(), 3, QStringLiteral("3/3"), 1.0, QStringLiteral("Page 3 of 3") },
    };
    for (const Case& c : cases) {
        const PageIndicator badge { c.page, c.total };
        // The streamed page and total name the failing row, since the loop gives no other trace.
        EXPECT_EQ(badge.text(), c.text) << c.page << "/" << c.total;
        EXPECT_DOUBLE_EQ(badge.fraction(), c.fraction) << c.page << "/" << c.total;
        EXPECT_EQ(badge.accessibilityLabel(), c.label);
    }
}

TEST(TimeIndicator, Table)
{
    // Seconds left and goal seconds, then the expected clock text, fraction of the goal left and
    // spoken text.
    struct Case {
        double remaining, total;
        QString text;
        double fraction;
        QString label;
    };
    // Seconds round up to whole seconds: 59.2 shows 1:00, yet its fraction uses the unrounded
    // 59.2. Negative time clamps to 0:00, more than the goal clamps the fraction to 1, and a zero
    // or NaN goal gives fraction 0 while the text still follows the time left. Minutes are not
    // folded into hours, so 3725 seconds reads 62:05; infinite time is capped, 166666:40 being
    // 10,000,000 seconds.
    const Case cases[] = {
        { 600, 600, QStringLiteral("10:00"), 1.0, QStringLiteral("10 minutes 0 seconds remaining") },
        { 59.2, 600, QStringLiteral("1:00"), 59.2 / 600, QStringLiteral("1 minutes 0 seconds remaining") },
        { 61, 600, QStringLiteral("1:01"), 61.0 / 600, QStringLiteral("1 minutes 1 seconds remaining") },
        { 0, 600, QStringLiteral("0:00"), 0.0, QStringLiteral("0 minutes 0 seconds remaining") },
        { -3, 600, QStringLiteral("0:00"), 0.0, QStringLiteral("0 minutes 0 seconds remaining") },
        { 900, 600, QStringLiteral("15:00"), 1.0, QStringLiteral("15 minutes 0 seconds remaining") },
        { 300, 0, QStringLiteral("5:00"), 0.0, QStringLiteral("5 minutes 0 seconds remaining") },
        { 3725, 3725, QStringLiteral("62:05"), 1.0, QStringLiteral("62 minutes 5 seconds remaining") },
        // Not finite: defined results instead of an undefined conversion.
        { std::nan(""), 600, QStringLiteral("0:00"), 0.0, QStringLiteral("0 minutes 0 seconds remaining") },
        { 60, std::nan(""), QStringLiteral("1:00"), 0.0, QStringLiteral("1 minutes 0 seconds remaining") },
        { inf, inf, QStringLiteral("166666:40"), 0.0, QStringLiteral("166666 minutes 40 seconds remaining") },
        { -inf, 600, QStringLiteral("0:00"), 0.0, QStringLiteral("0 minutes 0 seconds remaining") },
    };
    for (const Case& c : cases) {
        const TimeIndicator badge { c.remaining, c.total };
        EXPECT_EQ(badge.text(), c.text) << c.remaining << " of " << c.total;
        EXPECT_DOUBLE_EQ(badge.fraction(), c.fraction) << c.remaining << " of " << c.total;
        EXPECT_EQ(badge.accessibilityText(), c.label) << c.remaining;
    }
}

TEST(ProgressBadge, TextSizesAndLabels)
{
    // One badge is switched from a page indicator to a time indicator: time text is drawn a pixel
    // smaller, 8 against 9, and the badge stays 30 by 30.
    ProgressBadge badge;
    badge.setIndicator(PageIndicator { 0, 10 });
    EXPECT_EQ(badge.textPixelSize(), 9);
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("Page 1 of 10"));
    badge.setIndicator(TimeIndicator { 600, 600 });
    EXPECT_EQ(badge.textPixelSize(), 8);
    EXPECT_EQ(badge.text(), QStringLiteral("10:00"));
    EXPECT_EQ(badge.size(), QSize(30, 30));
}

// Assistive technology finds a progress bar, named by the spoken text, whose value is what the
// arc shows.
TEST(ProgressBadge, ReadsAsAProgressBar)
{
    // Each row gives the indicator to set, the expected accessible name and value text, and the
    // numbers the value interface must report, whose minimum is 0 in every row.
    struct Case {
        std::variant<PageIndicator, TimeIndicator> indicator;
        QString name;
        QString text;
        double value;
        double maximum;
    };
    // The current value is in the indicator's own units: page 2 of 10 reports 3 of 10, and 59.2
    // seconds reports 60, the whole seconds it shows.
    const Case cases[] = {
        { PageIndicator { 2, 10 }, QStringLiteral("Page 3 of 10"), QStringLiteral("3/10"), 3, 10 },
        { PageIndicator { 0, 0 }, QStringLiteral("Page 0 of 0"), QStringLiteral("0/0"), 0, 0 },
        { TimeIndicator { 59.2, 600 }, QStringLiteral("1 minutes 0 seconds remaining"),
            QStringLiteral("1:00"), 60, 600 },
        // More left than the whole goal: never past the maximum.
        { TimeIndicator { 900, 600 }, QStringLiteral("15 minutes 0 seconds remaining"),
            QStringLiteral("15:00"), 600, 600 },
    };
    // A single badge takes every row in turn, so each setIndicator must replace what the
    // accessible interface reported for the row before.
    ProgressBadge badge;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // std::visit calls the setIndicator overload matching whichever indicator the variant
        // holds.
        std::visit([&](const auto& indicator) { badge.setIndicator(indicator); }, c.indicator);
        // The interface is looked up afresh for each row; ASSERT ends the test before a null
        // interface would be used.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&badge);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->role(), QAccessible::ProgressBar);
        EXPECT_EQ(face->text(QAccessible::Name), c.name);
        EXPECT_EQ(face->text(QAccessible::Value), c.text);
        QAccessibleValueInterface* value = face->valueInterface();
        ASSERT_TRUE(value);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.value);
        EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0);
        EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), c.maximum);
    }
}

// Every page is announced as it changes; a countdown only as its whole minutes do, so that a screen
// reader is not made to speak over the book every second.
TEST(ProgressBadge, AnnouncesItsValueAsItChanges)
{
    ProgressBadge badge;
    testsupport::AccessibleEventSpy spy;
    // Setting page 2 twice must announce once: a repeated value raises no event, so the spy sees 3
    // and then 4, the one-based pages.
    badge.setIndicator(PageIndicator { 2, 10 });
    badge.setIndicator(PageIndicator { 2, 10 });
    badge.setIndicator(PageIndicator { 3, 10 });
    EXPECT_EQ(spy.values(&badge), (QVariantList { 3.0, 4.0 }));
    // Clearing the spy keeps the page events out of the countdown check.
    spy.clear();
    // Announcements follow the minutes rounded up: 600 is ten minutes, 599 and 541 still round up
    // to ten and stay silent, 540 is the first at nine, 539 stays at nine, and 0 is announced. The
    // announced value is the seconds left, not the minutes.
    for (const double left : { 600.0, 599.0, 541.0, 540.0, 539.0, 0.0 })
        badge.setIndicator(TimeIndicator { left, 600 });
    EXPECT_EQ(spy.values(&badge), (QVariantList { 600.0, 540.0, 0.0 }));
}

// The ring is drawn by hand: the arc starts at 12 o'clock and runs clockwise over the track, the
// middle stays clear, at any pixel ratio.
TEST(ProgressBadge, RingImage)
{
    // Track and arc colours passed to ringImage: a faint white track and an opaque blue arc, so
    // the red channel tells them apart.
    const QColor track(255, 255, 255, 51);
    const QColor arc(0, 122, 255);
    struct Case {
        double fraction;
        double degrees; // clockwise from 12 o'clock, on the middle of the line
        bool onArc;
    };
    // A quarter fill covers 0 to 90 degrees, so 45 is on it while 135 and 270 are not; three
    // quarters reach 270, so 260 is on and 340 is off; an empty ring has no arc even near the
    // start.
    const Case cases[] = {
        { 0.25, 45, true },
        { 0.25, 135, false },
        { 0.25, 270, false },
        { 0.75, 260, true },
        { 0.75, 340, false },
        { 1.0, 355, true },
        { 0.0, 10, false },
    };
    // Every row runs at device pixel ratio 1 and 2; the image grows with the ratio while probe
    // positions are scaled from 30 by 30 logical coordinates.
    for (const qreal ratio : { 1.0, 2.0 }) {
        for (const Case& c : cases) {
            const QImage ring = ProgressBadge::ringImage(ratio, track, arc, c.fraction);
            ASSERT_EQ(ring.size(), QSize(30, 30) * ratio);
            // The most covered pixel across the line at that angle (the frame cuts off the line's
            // outer half at the sides).
            const double radians = c.degrees * M_PI / 180;
            QColor pixel(0, 0, 0, 0);
            // Steps radius 12 to 17 in quarter pixels from the centre at (15, 15), sine giving x
            // and minus cosine giving y so that 0 degrees points up and angles grow clockwise;
            // points outside the image are skipped.
            for (qreal r = 12; r <= 17; r += 0.25) {
                const QPointF at = QPointF(15 + r * std::sin(radians), 15 - r * std::cos(radians)) * ratio;
                if (!ring.rect().contains(at.toPoint())) continue;
                const QColor here = ring.pixelColor(int(at.x()), int(at.y()));
                if (here.alpha() > pixel.alpha()) pixel = here;
            }
            const QString where
                = QStringLiteral("%1 at %2 degrees, ratio %3").arg(c.fraction).arg(c.degrees).arg(ratio);
            // On the arc the pixel must be nearly opaque and low in red; off it, it must match the
            // track's alpha within 15 and stay white.
            if (c.onArc) {
                EXPECT_GT(pixel.alpha(), 200) << qPrintable(where);
                EXPECT_LT(pixel.red(), 60) << qPrintable(where);
            } else {
                EXPECT_NEAR(pixel.alpha(), track.alpha(), 15) << qPrintable(where);
                EXPECT_GT(pixel.red(), 240) << qPrintable(where);
            }
        }
        // At half fill the centre and the top-left corner must be fully transparent, the ring
        // being only a band.
        const QImage ring = ProgressBadge::ringImage(ratio, track, arc, 0.5);
        EXPECT_EQ(ring.pixelColor((QPointF(15, 15) * ratio).toPoint()).alpha(), 0);
        EXPECT_EQ(ring.pixelColor(QPoint(0, 0)).alpha(), 0);
    }
}

// Shared setup: a shown 400 by 400 window with a stretch before the rail, so the rail sits at the
// right edge with free space to its left for hover labels. It holds three groups; switch and done
// are set disabled by the fourth RailItem field, switch with a reason, and the postpone and done
// actions count their runs here.
struct RailFixture {
    QWidget window;
    // Created without a parent; adding it to the window's layout makes the window its owner, so
    // the fixture never deletes it itself.
    HoverRail* rail = new HoverRail;
    int postponeRuns = 0;
    int doneRuns = 0;

    RailFixture()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addStretch();
        layout->addWidget(rail);
        rail->setGroups({
            { RailItem { QStringLiteral("postpone"), QStringLiteral("clock"), QStringLiteral("Postpone"),
                false, std::nullopt, [this] { ++postponeRuns; } } },
            { RailItem { QStringLiteral("next"), QStringLiteral("calendar"),
                  QStringLiteral("Next time\u2026"), false, std::nullopt, [] {} },
                RailItem { QStringLiteral("switch"), QStringLiteral("books.vertical"),
                    QStringLiteral("Switch book"), true, QStringLiteral("Only one unfinished book."),
                    [] {} } },
            { RailItem { QStringLiteral("done"), QStringLiteral("checkmark.circle"),
                QStringLiteral("Done Reading"), true, std::nullopt, [this] { ++doneRuns; } } },
        });
        window.resize(400, 400);
        window.show();
    }

    // Sends an enter event at (5, 5) inside the button, with window and screen positions mapped
    // from it, straight to the button: no real pointer is needed, and the test controls the order
    // of enters and leaves.
    void enter(RailButton* button)
    {
        QEnterEvent event(
            QPointF(5, 5), button->mapTo(&window, QPointF(5, 5)), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &event);
    }
    // A plain Leave event; tests send it after another button's enter to mimic late delivery.
    void leave(RailButton* button)
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(button, &event);
    }
};

TEST(HoverRail, BadgeChoice)
{
    // The time badge needs both the time left and the goal; missing either keeps the page badge.
    EXPECT_TRUE(HoverRail::showsTimeBadge(300, 600));
    EXPECT_FALSE(HoverRail::showsTimeBadge(300, std::nullopt));
    EXPECT_FALSE(HoverRail::showsTimeBadge(std::nullopt, 600));
    HoverRail rail;
    // Page 2 of 5 reads 3/5. Setting the time left alone keeps the page badge; only once the goal
    // arrives does it switch, with 125.2 seconds rounded up to 126, shown as 2:06.
    rail.setPage(2);
    rail.setTotalPages(5);
    EXPECT_EQ(rail.badge()->text(), QStringLiteral("3/5"));
    rail.setTimeRemaining(125.2);
    EXPECT_FALSE(rail.badge()->showsTime());
    rail.setTimeTotal(600);
    EXPECT_TRUE(rail.badge()->showsTime());
    EXPECT_EQ(rail.badge()->text(), QStringLiteral("2:06"));
    // Empty groups: only the badge.
    rail.setGroups({});
    EXPECT_TRUE(rail.groupColumns().isEmpty());
}

TEST(HoverRail, DrawsDarkInsideALightScreen)
{
    // A light palette on the parent screen; the rail, its badge and its buttons must still resolve
    // to the dark scheme rather than inherit the light one.
    QWidget screen;
    QPalette light;
    light.setColor(QPalette::Window, QColor(250, 248, 245));
    light.setColor(QPalette::WindowText, Qt::black);
    screen.setPalette(light);
    auto* rail = new HoverRail(&screen);
    rail->setGroups({ { RailItem {
        QStringLiteral("a"), QStringLiteral("clock"), QStringLiteral("A"), false, std::nullopt, [] {} } } });
    screen.show();
    EXPECT_EQ(Appearance::scheme(&screen), ColorScheme::light);
    EXPECT_EQ(Appearance::scheme(rail->badge()), ColorScheme::dark);
    EXPECT_EQ(Appearance::scheme(rail->button(QStringLiteral("a"))), ColorScheme::dark);
}

TEST(HoverRail, LayoutSizes)
{
    RailFixture f;
    // A column is 56 wide, and the two-button group is 6 padding, 44 per button, 2 between them
    // and 6 padding. QRect::bottom is inclusive, hence the minus one when measuring the 2-pixel
    // gap.
    ASSERT_EQ(f.rail->groupColumns().size(), 3);
    EXPECT_EQ(f.rail->groupColumns().at(0)->width(), 56);
    EXPECT_EQ(f.rail->groupColumns().at(1)->height(), 6 + 44 + 2 + 44 + 6);
    const RailButton* next = f.rail->button(QStringLiteral("next"));
    const RailButton* sw = f.rail->button(QStringLiteral("switch"));
    EXPECT_EQ(sw->geometry().top() - next->geometry().bottom() - 1, 2);
}

TEST(HoverRail, AccessibilityAndHoverTexts)
{
    RailFixture f;
    // Each row gives the button id, the hover label text, and the expected accessible name and
    // description.
    struct Case {
        const char* id;
        QString text;
        // Named as what it does, a disabled one with its reason as its description.
        QString name;
        QString description;
    };
    const Case cases[] = {
        { "postpone", QStringLiteral("Postpone"), QStringLiteral("Postpone"), {} },
        { "switch", QStringLiteral("Only one unfinished book."), QStringLiteral("Switch book"),
            QStringLiteral("Only one unfinished book.") },
        // Disabled without a reason: the tag.
        { "done", QStringLiteral("Done Reading"), QStringLiteral("Done Reading"), {} },
    };
    // Every button shows a pointing-hand cursor, enabled or not; a hover label exists once the
    // button is entered, and the leave resets hover before the next row.
    for (const Case& c : cases) {
        RailButton* button = f.rail->button(QString::fromLatin1(c.id));
        EXPECT_EQ(button->accessibleName(), c.name) << c.id;
        EXPECT_EQ(button->accessibleDescription(), c.description) << c.id;
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor) << c.id;
        f.enter(button);
        ASSERT_NE(button->hoverLabel(), nullptr);
        EXPECT_EQ(button->hoverLabel()->text(), c.text) << c.id;
        f.leave(button);
    }
}

TEST(HoverRail, EnabledHoverLightsAndDisabledOnlyLabels)
{
    RailFixture f;
    // Entering an enabled button makes it the rail's hovered id and lights it; running the 220 ms
    // hover animation to its end grows the icon to 1.12 and fully shows the label.
    RailButton* postpone = f.rail->button(QStringLiteral("postpone"));
    f.enter(postpone);
    EXPECT_EQ(f.rail->hoveringID(), QStringLiteral("postpone"));
    EXPECT_TRUE(postpone->isLit());
    EXPECT_EQ(postpone->hoverAnimation().duration(), 220);
    postpone->hoverAnimation().setCurrentTime(220);
    EXPECT_DOUBLE_EQ(postpone->iconScale(), 1.12);
    EXPECT_DOUBLE_EQ(postpone->hoverLabel()->appearance(), 1.0);
    EXPECT_TRUE(postpone->hoverLabel()->isVisible());
    // The label sits left of the button: it ends 8 clear of it, on the window, beyond the rail.
    const QRect button = QRect(postpone->mapTo(&f.window, QPoint(0, 0)), postpone->size());
    const QRect label = postpone->hoverLabel()->geometry();
    EXPECT_EQ(label.right() + 1 - 4, button.right() + 1 - 52);
    EXPECT_NEAR(label.center().y(), button.center().y(), 1);

    // A disabled button still shows its label on hover but is not lit: its icon keeps scale 1 and
    // is dimmed to 0.35 opacity.
    RailButton* sw = f.rail->button(QStringLiteral("switch"));
    f.enter(sw);
    sw->hoverAnimation().setCurrentTime(220);
    EXPECT_FALSE(sw->isLit());
    EXPECT_DOUBLE_EQ(sw->iconScale(), 1.0);
    EXPECT_DOUBLE_EQ(sw->iconOpacity(), 0.35);
    EXPECT_DOUBLE_EQ(sw->hoverLabel()->appearance(), 1.0);
}

TEST(HoverRail, LateLeaveDoesNotClearTheNeighbour)
{
    RailFixture f;
    RailButton* next = f.rail->button(QStringLiteral("next"));
    RailButton* sw = f.rail->button(QStringLiteral("switch"));
    f.enter(next);
    f.enter(sw); // the enter of the next button arrives before the leave of the first
    // The leave of a button that is no longer hovered must be treated as stale, keeping switch as
    // the hovered id.
    f.leave(next);
    EXPECT_EQ(f.rail->hoveringID(), QStringLiteral("switch"));
    EXPECT_TRUE(sw->isHovered());
    EXPECT_FALSE(next->isHovered());
    // Leaving the button that is hovered clears the rail's hovered id.
    f.leave(sw);
    EXPECT_FALSE(f.rail->hoveringID().has_value());
}

TEST(HoverRail, ClicksRunEnabledActionsOnce)
{
    RailFixture f;
    RailButton* postpone = f.rail->button(QStringLiteral("postpone"));
    // Pressing shows feedback at once, a 100 ms animation toward scale 0.92; the action runs on
    // release, exactly once.
    QTest::mousePress(postpone, Qt::LeftButton);
    EXPECT_TRUE(postpone->pressFeedback().isPressed());
    EXPECT_EQ(postpone->pressFeedback().animation().endValue().toReal(), 0.92);
    EXPECT_EQ(postpone->pressFeedback().animation().duration(), 100);
    QTest::mouseRelease(postpone, Qt::LeftButton);
    EXPECT_EQ(f.postponeRuns, 1);

    // done is disabled in the fixture, so a full click neither runs its action nor shows press
    // feedback.
    RailButton* done = f.rail->button(QStringLiteral("done"));
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_EQ(f.doneRuns, 0);
    EXPECT_FALSE(done->pressFeedback().isPressed());
}

TEST(HoverRail, RebuildKeepsButtonsAndShowsNewFlagsAtOnce)
{
    RailFixture f;
    // Hover the old done button, then rebuild with done alone and now enabled. The button with the
    // same id is reused, keeps its hover and is lit at once without a fresh enter; postpone,
    // absent from the new groups, is no longer found; the new closure is the one that runs.
    RailButton* before = f.rail->button(QStringLiteral("done"));
    f.enter(before);
    f.rail->setGroups({ { RailItem { QStringLiteral("done"), QStringLiteral("checkmark.circle"),
        QStringLiteral("Done Reading"), false, std::nullopt, [&f] { ++f.doneRuns; } } } });
    RailButton* after = f.rail->button(QStringLiteral("done"));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(after->isHovered());
    EXPECT_TRUE(after->isLit());
    EXPECT_EQ(f.rail->button(QStringLiteral("postpone")), nullptr);
    QTest::mouseClick(after, Qt::LeftButton);
    EXPECT_EQ(f.doneRuns, 1);
}

// Notes whether the closure that is running is destroyed under it. Only globals are touched
// after the action's own work, so a faulty caller is seen without reading freed memory.
struct ClosureWatch {
    // Address of the closure copy whose action is executing, or null between runs.
    static inline const void* running = nullptr;
    static inline bool destroyedWhileRunning = false;
    // Runs for every copy destroyed; only the copy currently running sets the flag.
    ~ClosureWatch()
    {
        if (running == this) destroyedWhileRunning = true;
    }
};

TEST(HoverRail, AnActionMayRebuildOrDeleteItsRail)
{
    // Statics, so the action, which captures only its watch, can reach the rail, the mode and the
    // counter across rebuilds.
    static QPointer<HoverRail> rail;
    static bool deletes = false;
    static int runs = 0;
    // groups builds fresh items on each call; the action calls it again to rebuild, so each
    // rebuild replaces the very closure that is running, and the captured ClosureWatch notes if
    // that closure is destroyed before it returns.
    static std::function<QList<QList<RailItem>>()> groups = [] {
        return QList<QList<RailItem>> { { RailItem { QStringLiteral("done"),
            QStringLiteral("checkmark.circle"), QStringLiteral("Done Reading"), false, std::nullopt,
            [watch = ClosureWatch {}] {
                ClosureWatch::running = &watch;
                ++runs;
                // What a screen does when the state the rail shows changes, or when it closes.
                if (deletes)
                    delete rail.data();
                else
                    rail->setGroups(groups());
                ClosureWatch::running = nullptr;
            } } } };
    };
    // Runs once rebuilding and once deleting. After a rebuild the rail and the same button survive
    // and a second click runs the new action; after deletion the QPointer reads null.
    for (bool d : { false, true }) {
        deletes = d;
        runs = 0;
        ClosureWatch::destroyedWhileRunning = false;
        QWidget window;
        rail = new HoverRail(&window);
        rail->setGroups(groups());
        window.show();
        RailButton* button = rail->button(QStringLiteral("done"));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(runs, 1) << d;
        EXPECT_FALSE(ClosureWatch::destroyedWhileRunning) << d;
        EXPECT_EQ(rail.isNull(), d);
        if (!d) {
            EXPECT_EQ(rail->button(QStringLiteral("done")), button);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(runs, 2);
            EXPECT_FALSE(ClosureWatch::destroyedWhileRunning);
        }
    }
}

// A rail too short for its groups in one column goes on in more, side by side, in order; every
// button stays within the rail.
TEST(HoverRail, WrapsIntoColumnsWhenShort)
{
    // Items share an icon and use their id as tag, so only grouping and count vary.
    const auto item = [](const char* id) {
        return RailItem { QString::fromLatin1(id), QStringLiteral("clock"), QString::fromLatin1(id), false,
            std::nullopt, [] {} };
    };
    const QList<QList<RailItem>> groups { { item("1"), item("2"), item("3") }, { item("4") },
        { item("5"), item("6") }, { item("7"), item("8") }, { item("9") } };
    // At 800 pixels all five groups fit in one 56-wide column; at 344 and 200 they wrap and the
    // rail widens. processEvents lets the layout settle after show before geometries are read.
    for (const int height : { 800, 344, 200 }) {
        SCOPED_TRACE(height);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch();
        auto* rail = new HoverRail;
        layout->addWidget(rail);
        rail->setGroups(groups);
        window.resize(600, height);
        window.show();
        QCoreApplication::processEvents();
        const QRect inside = rail->rect();
        QList<QRect> placed;
        // Each column must lie inside the rail, overlap no earlier one, and follow the previous
        // either further right or lower down.
        for (const QWidget* column : rail->groupColumns()) {
            const QRect at = column->geometry();
            EXPECT_TRUE(inside.contains(at)) << at.y() << "+" << at.height() << " in " << inside.height();
            for (const QRect& other : std::as_const(placed))
                EXPECT_FALSE(other.intersects(at));
            // Column by column, top to bottom.
            if (!placed.isEmpty()) {
                EXPECT_TRUE(at.left() > placed.last().left() || at.top() > placed.last().bottom());
            }
            placed << at;
        }
        // The badge's container must also stay within the rail.
        EXPECT_TRUE(inside.contains(rail->badge()->parentWidget()->geometry()));
        EXPECT_EQ(rail->width() == 56, height == 800) << rail->width();
    }
}

// A label faces its own button. Where that spot would cover something it slides along the rail to
// a place that covers nothing, as long as it stays beside its button; with no such place, it goes
// further up or down rather than over a control, and lies over the page being read only for a
// glance.
TEST(HoverRail, LabelsStayBesideTheirButtonsAndOffControls)
{
    // Each row puts one obstacle left of the rail, spanning from and to pixels around the middle
    // of the next button, either a push button or a widget set as the reading area.
    struct Case {
        const char* what;
        // Where the obstacle left of the rail starts and ends, from the button's middle.
        int from;
        int to;
        bool page;
        bool besideButton;
    };
    // Offsets of 8 or -8 leave room on one side within the button's height, while a wall from -60
    // or to 60 covers all of it, so the label must leave its button's span; equal bounds hide the
    // obstacle.
    const Case cases[] = {
        { "nothing beside it", 0, 0, false, true },
        { "a control just below its middle", 8, 400, false, true },
        { "a control just above its middle", -400, -8, false, true },
        { "a wall with room far above", -60, 400, false, false },
        { "a wall with room far below", -400, 60, false, false },
        { "the page", -400, 400, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RailFixture f;
        f.window.resize(400, 600);
        QCoreApplication::processEvents();
        RailButton* next = f.rail->button(QStringLiteral("next"));
        const QRect button = QRect(next->mapTo(&f.window, QPoint(0, 0)), next->size());
        const int railLeft = f.rail->mapTo(&f.window, QPoint(0, 0)).x();
        QWidget* obstacle
            = c.page ? new QWidget(&f.window) : new QPushButton(QStringLiteral("obstacle"), &f.window);
        // setReadingArea is called through the class, not on this fixture's rail.
        if (c.page) HoverRail::setReadingArea(obstacle);
        const int middle = button.center().y();
        obstacle->setGeometry(QRect(QPoint(0, middle + c.from), QPoint(railLeft - 1, middle + c.to)));
        obstacle->setVisible(c.from != c.to);
        f.enter(next);
        // Jump the hover animation to its end so the label is fully placed before its geometry is
        // read.
        next->hoverAnimation().setCurrentTime(RailButton::hoverMs);
        RailHoverLabel* label = next->hoverLabel();
        ASSERT_TRUE(label->isVisible());
        // Strip the 4-pixel margin to get the drawn pill; its right edge must sit 8 left of the
        // button whatever the obstacle.
        const QRect pill = label->geometry().adjusted(4, 4, -4, -4);
        EXPECT_EQ(pill.right() + 1, button.left() - 8);
        if (c.besideButton) {
            EXPECT_GE(pill.center().y(), button.top());
            EXPECT_LE(pill.center().y(), button.bottom());
        }
        // labelIsGlance must be true only when the label lies over the reading area.
        EXPECT_EQ(next->labelIsGlance(), c.page);
        if (c.page) {
            // Over the page, and gone after a glance while the pointer stays.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !label->isVisible(); }, testsupport::patienceMs));
            EXPECT_TRUE(next->isHovered());
        } else {
            // Elsewhere the pill must not overlap a visible obstacle; a hidden one may be covered.
            EXPECT_FALSE(obstacle->isVisible() && pill.intersects(obstacle->geometry()));
        }
    }
}

// A control named otherwise elsewhere on the screen keeps its short hover label.
TEST(HoverRail, AnItemMayBeNamedOtherwiseThanItsTag)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* rail = new HoverRail;
    layout->addWidget(rail);
    // The seventh field gives an accessible name that differs from the tag; the hover label still
    // shows the tag.
    RailItem stop { QStringLiteral("stop"), QStringLiteral("stop.fill"), QStringLiteral("Stop"), false,
        std::nullopt, [] {}, QStringLiteral("Stop reading aloud") };
    rail->setGroups({ { stop } });
    window.show();
    RailButton* button = rail->button(QStringLiteral("stop"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
        QStringLiteral("Stop reading aloud"));
    // hoverEntered is called by id, without any enter event, to bring up the label.
    rail->hoverEntered(QStringLiteral("stop"));
    ASSERT_TRUE(button->hoverLabel());
    EXPECT_EQ(button->hoverLabel()->text(), QStringLiteral("Stop"));
}

// A button added to a group later still comes in the Tab order where it is shown.
TEST(HoverRail, TabFollowsTheButtonsAsShown)
{
    const auto item = [](const char* id) {
        return RailItem { QString::fromLatin1(id), QStringLiteral("clock"), QString::fromLatin1(id), false,
            std::nullopt, [] {} };
    };
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* rail = new HoverRail;
    layout->addWidget(rail);
    rail->setGroups({ { item("a") }, { item("b") } });
    window.show();
    // Rebuilding with new after a in the first group checks that a button created later is placed
    // in the focus chain by its position, not by when it was made.
    rail->setGroups({ { item("a"), item("new") }, { item("b") } });
    QList<QString> order;
    // Walks the focus chain from a, keeping only RailButtons, until three ids are collected.
    for (QWidget* w = rail->button(QStringLiteral("a")); order.size() < 3; w = w->nextInFocusChain())
        if (auto* button = qobject_cast<RailButton*>(w)) order << button->item().id;
    EXPECT_EQ(order, (QList<QString> { QStringLiteral("a"), QStringLiteral("new"), QStringLiteral("b") }));
}

} // namespace
