/*
 * Tests the settings screen. Two static formatters, the next-fire summary and the text-size
 * percent, are checked directly against a schedule and a fixed UTC clock. The other tests drive a
 * SettingsView opened by the SettingsScreen fixture: they click its widgets, then read back the
 * coordinator's schedule and goal, the stored defaults, and the reader's text scale and
 * appearance. Tests that must prepare the coordinator first call make(), change it, then show(),
 * so the view reads that state when it opens. Tests with dates in their expected strings set
 * British English as the default locale and restore it afterwards.
 */
#include "SettingsScreen.h"

#include "features/settings/PillMenuButton.h"
#include "ui/GoalSlider.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimeEdit>

namespace {

// A UTC calendar, so the summaries' day boundaries match the UTC times built by day().
const Calendar utcCalendar { QTimeZone::utc() };

// Builds a UTC time in May 2026, on the 4th by default. For example, day(8, 30) is 08:30 on 4 May
// and day(21, 15, 6) is 21:15 on 6 May.
QDateTime day(int hour, int minute = 0, int dayOfMonth = 4)
{
    return QDateTime(QDate(2026, 5, dayOfMonth), QTime(hour, minute), QTimeZone::utc());
}

} // namespace

TEST(SettingsSummary, NextSessionLine)
{
    // Dates are shown in the user's locale; British English writes them as below.
    const QLocale saved;
    // The default locale is process-wide, so the one saved above is put back at the end, and later
    // tests see the locale they started with.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Now is 09:00 on 4 May. A pending fire at 08:30 has therefore passed, and so has the default
    // exact time of 08:00, which pushes that case to 5 May.
    const QDateTime now = day(9);
    struct Case {
        const char* name;
        std::function<void(DailySchedule&)> edit;
        const char* expected;
    };
    // A pending fire later than now is reported as scheduled, unless it equals the override, which
    // is reported as the one-time time. With nothing pending, the override or the window decides.
    // With neither, the exact time is used, and an exact hour of 24 leaves no next fire.
    const Case cases[] = {
        { "pending fire ahead", [&](DailySchedule& s) { s.pendingFire = day(20); },
            "Fires 4 May 2026, 20:00 (scheduled)." },
        { "pending fire is the override",
            [&](DailySchedule& s) {
                s.pendingFire = day(15);
                s.nextOverride = day(15);
            },
            "Fires 4 May 2026, 15:00 (one-time time)." },
        { "no pending fire", [](DailySchedule&) {}, "Fires 5 May 2026, 08:00 (exact time)." },
        { "pending fire in the past", [&](DailySchedule& s) { s.pendingFire = day(8, 30); },
            "Fires 5 May 2026, 08:00 (exact time)." },
        { "override, nothing pending", [&](DailySchedule& s) { s.nextOverride = day(11); },
            "Fires 4 May 2026, 11:00 (one-time time)." },
        { "reading window shows its first minute",
            [](DailySchedule& s) {
                // Window bounds are minutes after midnight: 14 * 60 = 840 and 16 * 60 = 960, that
                // is 14:00 to 16:00, and the summary reports 14:00.
                s.window = ReadingWindow { 14 * 60, 16 * 60 };
            },
            "Fires 4 May 2026, 14:00 (window)." },
        { "no next fire", [](DailySchedule& s) { s.exactHour = 24; }, "No upcoming session." },
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's name.
        SCOPED_TRACE(c.name);
        // A fresh default schedule for each case, so one case's edits never carry into the next.
        DailySchedule schedule;
        c.edit(schedule);
        EXPECT_EQ(SettingsView::nextFireSummary(schedule, now, utcCalendar).toStdString(), c.expected);
    }
    QLocale::setDefault(saved);
}

TEST(SettingsSummary, TextSizePercent)
{
    // The last pair is a scale carrying a floating-point error; it must still show as a whole
    // percent, with no extra digits.
    for (auto [scale, text] :
        { std::pair { 1.0, "100%" }, { 1.15, "115%" }, { 1.3, "130%" }, { 1.2000000000000002, "120%" } })
        EXPECT_EQ(SettingsView::textSizePercent(scale), QString::fromLatin1(text)) << scale;
}

using SettingsViewTest = SettingsScreen;

TEST_F(SettingsViewTest, FirstNameIsStoredAsTypedOnEveryKeystroke)
{
    SettingsView& screen = show();
    // keyClicks sends one key per character. The leading space checks that the name is stored
    // untrimmed, in both the coordinator and the defaults, with no separate commit step.
    QTest::keyClicks(screen.nameField(), QStringLiteral(" Ada"));
    EXPECT_EQ(coordinator->profileName(), QStringLiteral(" Ada"));
    EXPECT_EQ(defaults->value("tomelio.firstName").toString(), QStringLiteral(" Ada"));
}

// Assistive technology finds the fields by name, the sections by their headings and the frequency
// with its label.
TEST_F(SettingsViewTest, AssistiveTechnologyReadsNamesAndHeadings)
{
    SettingsView& screen = show();
    // Returns the accessible interface Qt reports for a widget.
    const auto face = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w); };
    EXPECT_EQ(face(screen.nameField())->text(QAccessible::Name), QStringLiteral("First name"));
    EXPECT_EQ(face(screen.frequencyButton())->text(QAccessible::Name), QStringLiteral("Frequency: Daily"));
    // Choosing another entry renames the button, so its accessible name follows the current
    // frequency rather than being set once.
    item(screen.frequencyMenu(), QStringLiteral("Every week"))->trigger();
    EXPECT_EQ(face(screen.frequencyButton())->text(QAccessible::Name), QStringLiteral("Frequency: Weekly"));
    QStringList headings;
    // Headings are found through the role accessibility reports, not through their text or style.
    for (QLabel* label : screen.findChildren<QLabel*>())
        if (face(label)->role() == QAccessible::Heading) headings << face(label)->text(QAccessible::Name);
    for (const char* title : { "Profile", "Reading times", "Schedule", "Reading goal" })
        EXPECT_TRUE(headings.contains(QString::fromLatin1(title))) << title;

    // Every field is named, the times by the text beside them, which labels them.
    QStringList fields;
    for (QWidget* w : screen.findChildren<QWidget*>()) {
        // Fields are spin boxes (QTimeEdit is one), combo boxes, sliders other than scroll bars,
        // and line edits. A line edit inside a spin box is excluded, so only the spin box itself
        // is checked.
        const bool field = qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)
            || (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w))
            || (qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()));
        if (!field) continue;
        const QString name = face(w)->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << w->metaObject()->className();
        // The spin boxes here are the time fields. Each must also have a label relation, meaning
        // its name comes from the text beside it.
        if (qobject_cast<QAbstractSpinBox*>(w)) {
            fields << name;
            EXPECT_FALSE(face(w)->relations(QAccessible::Label).isEmpty()) << name.toStdString();
        }
    }
    for (const char* name : { "First session", "Second session", "Move next session to" })
        EXPECT_TRUE(fields.contains(QString::fromLatin1(name))) << name;
}

TEST_F(SettingsViewTest, SecondSessionRowFollowsTheFrequency)
{
    SettingsView& screen = show();
    // isVisible() below is true only once the top-level window itself is shown.
    screen.show();
    EXPECT_FALSE(screen.secondTimeRow()->isVisible());
    QAction* twice = item(screen.frequencyMenu(), QStringLiteral("Twice a day"));
    ASSERT_NE(twice, nullptr);
    twice->trigger();
    EXPECT_EQ(coordinator->schedule().frequency, ReadingFrequency::twiceDaily);
    EXPECT_TRUE(screen.secondTimeRow()->isVisible());
    // Turning on twice daily gives the second session 18:00 as its starting time.
    EXPECT_EQ(screen.secondTimeEdit()->time(), QTime(18, 0));
    EXPECT_EQ(screen.frequencyButton()->text(), QStringLiteral("Twice daily"));
    EXPECT_EQ(
        screen.frequencyDescription()->text(), QStringLiteral("Two sessions a day, morning and evening."));
    // The chosen entry is marked with a check mark in front of its text.
    EXPECT_EQ(items(screen.frequencyMenu()),
        (QStringList { "Every day", "✓ Twice a day", "Every 3 days", "Every week" }));

    // Setting the time alone writes hour and minute to the schedule.
    screen.secondTimeEdit()->setTime(QTime(19, 30));
    EXPECT_EQ(coordinator->schedule().secondHour, 19);
    EXPECT_EQ(coordinator->schedule().secondMinute, 30);

    // Leaving twice daily hides the row again.
    item(screen.frequencyMenu(), QStringLiteral("Every week"))->trigger();
    EXPECT_FALSE(screen.secondTimeRow()->isVisible());
}

TEST_F(SettingsViewTest, ChoosingTheCurrentFrequencyAgainDropsTheOverride)
{
    // The override is set on the coordinator before show(), so the view opens with it in force.
    make();
    coordinator->setNextTime(day(15), clock);
    SettingsView& screen = show();
    ASSERT_TRUE(coordinator->schedule().nextOverride);
    // Daily is already the frequency, yet choosing it again still acts and clears the pending
    // override.
    item(screen.frequencyMenu(), QStringLiteral("Every day"))->trigger();
    EXPECT_FALSE(coordinator->schedule().nextOverride);
}

TEST_F(SettingsViewTest, SetNextTimeRefusesThePastThenMovesTheSession)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
    SettingsView& screen = show();
    screen.show();
    // Kept to show that a refused move leaves the daily exact hour as it was.
    const qint64 firstHour = coordinator->schedule().exactHour;

    // The clock has moved past the picked date.
    clock = screen.nextDate().addSecs(60);
    screen.setNextButton()->click();
    EXPECT_EQ(screen.nextErrorLabel()->text(), QStringLiteral("Pick a future time."));
    EXPECT_TRUE(screen.nextErrorLabel()->isVisible());
    EXPECT_FALSE(coordinator->schedule().nextOverride);
    EXPECT_EQ(coordinator->schedule().exactHour, firstHour);

    // Correcting the date leaves the line until a move succeeds.
    const QDateTime target = day(21, 15, 6);
    // Editing the date leaves the error showing; only a successful click below hides it.
    screen.setNextDate(target);
    EXPECT_TRUE(screen.nextErrorLabel()->isVisible());
    screen.setNextButton()->click();
    EXPECT_FALSE(screen.nextErrorLabel()->isVisible());
    EXPECT_EQ(coordinator->schedule().nextOverride, target);
    // The summary now reports the override on 6 May instead of the daily time.
    EXPECT_EQ(screen.summaryLabel()->text(), u"Fires 6 May 2026, 21:15 (one-time time)."_qs);
    EXPECT_TRUE(screen.overrideRow()->isVisible());
    EXPECT_FALSE(screen.movePicker()->isVisible());
    EXPECT_EQ(screen.overrideLabel()->text(), u"One-time override: 6 May 2026, 21:15"_qs);
    // The move also sets the first session's time edit to the override's time, 21:15.
    EXPECT_EQ(screen.firstTimeEdit()->time(), QTime(21, 15));

    // With the override cleared, the exact hour stays 21, so the moved time remains the daily
    // time.
    screen.clearOverrideButton()->click();
    EXPECT_FALSE(coordinator->schedule().nextOverride);
    EXPECT_FALSE(screen.overrideRow()->isVisible());
    EXPECT_TRUE(screen.movePicker()->isVisible());
    EXPECT_EQ(coordinator->schedule().exactHour, 21);
}

TEST_F(SettingsViewTest, PassedOverrideShowsThePicker)
{
    make();
    // The override is at 10:00 and the clock at 11:00, so the override has passed and the view
    // shows the picker instead of the override row.
    coordinator->setNextTime(day(10), clock);
    clock = day(11);
    SettingsView& screen = show();
    screen.show();
    EXPECT_FALSE(screen.overrideRow()->isVisible());
    EXPECT_TRUE(screen.movePicker()->isVisible());
}

TEST_F(SettingsViewTest, PostponeLineFollowsTheSchedule)
{
    make();
    SettingsView& screen = show();
    EXPECT_EQ(screen.postponeLine()->text(),
        QStringLiteral("Postpone available — once per day, to a later time today."));
    DailySchedule schedule = coordinator->schedule();
    schedule.postponeUsed = true;
    // Changing the schedule on an already open view updates the line, so the view follows the
    // coordinator.
    coordinator->setSchedule(schedule);
    EXPECT_EQ(screen.postponeLine()->text(),
        QStringLiteral("Postponed today — the screen stays until you finish reading."));
}

TEST_F(SettingsViewTest, GoalKindSwitchStartsFromTen)
{
    make();
    coordinator->setGoal(ReadingGoal::time(30), clock);
    SettingsView& screen = show();
    EXPECT_EQ(screen.goalSlider()->selection(), 30);
    EXPECT_EQ(screen.goalLine()->text(),
        QStringLiteral("30 minutes per session — applies to the next session and every one after."));

    // Button 1 is pages and button 0 is time. Switching kinds resets the goal to 10 of the new
    // kind instead of keeping 30.
    screen.goalKindGroup()->button(1)->click();
    EXPECT_EQ(coordinator->goal(), ReadingGoal::pages(10));
    // The pages stops, whose labels are bare numbers.
    EXPECT_EQ(screen.goalSlider()->values(), (QList<int> { 5, 10, 20, 30, 50 }));
    EXPECT_EQ(screen.goalSlider()->labelFor(50), QStringLiteral("50"));

    screen.goalKindGroup()->button(0)->click();
    EXPECT_EQ(coordinator->goal(), ReadingGoal::time(10));
    // Time labels carry an "m" suffix, for example "5m".
    EXPECT_EQ(screen.goalSlider()->labelFor(5), QStringLiteral("5m"));

    // The slider's last stop.
    GoalSlider* slider = screen.goalSlider();
    // A 400-pixel width, so a click 2 pixels from the right edge lands on the last stop, which for
    // time goals is 30 minutes.
    slider->resize(400, slider->sizeHint().height());
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
    EXPECT_EQ(coordinator->goal(), ReadingGoal::time(30));
    EXPECT_TRUE(screen.goalLine()->text().startsWith(QStringLiteral("30 minutes per session")));
}

TEST_F(SettingsViewTest, TrackingStatistics)
{
    show();
    auto values = [&] {
        QStringList out;
        for (QLabel* label : view->statValues())
            out << label->text();
        return out;
    };
    // With no history, the three statistics read zero.
    EXPECT_EQ(values(), (QStringList { "0 days", "0 days", "0m" }));

    // The view is dropped so the next show() builds a new one from the seeded state.
    view.reset();
    seed({}, [&](PersistedState& state) {
        // Three completed days, on 2, 3 and 4 May, give both day counts 3. 3900 seconds is 65
        // minutes, shown as "1h 5m".
        state.completedDays = { day(7, 0, 2), day(7, 0, 3), day(8, 0, 4) };
        state.totalSeconds = 3900;
    });
    make();
    show();
    EXPECT_EQ(values(), (QStringList { "3 days", "3 days", "1h 5m" }));
}

TEST_F(SettingsViewTest, TextSizeStepsWithinItsRangeAndLeavesAStoredScaleAlone)
{
    make();
    // A stored 1.15 is kept and shown as 115%, not snapped to a step.
    defaults->setValue("tomelio.textScale", 1.15);
    SettingsView& screen = show();
    EXPECT_EQ(screen.textSizeLabel()->text(), QStringLiteral("115%"));
    // One step up from 1.15 gives 1.2, so a step is 0.05.
    screen.textLarger()->click();
    EXPECT_EQ(screen.textSizeLabel()->text(), QStringLiteral("120%"));
    EXPECT_DOUBLE_EQ(defaults->value("tomelio.textScale").toDouble(), 1.2);
    // At most five more clicks, and only while the button is enabled. The scale stops at 1.3,
    // where the button turns off.
    for (int i = 0; i < 5; ++i)
        if (screen.textLarger()->isEnabled()) screen.textLarger()->click();
    EXPECT_DOUBLE_EQ(reader->textScale(), 1.3);
    EXPECT_FALSE(screen.textLarger()->isEnabled());

    // A scale beyond the range, written by hand, shows as it is until the user steps.
    reader.reset();
    defaults->setValue("tomelio.textScale", 2.0);
    SettingsView& again = show();
    // 2.0 is shown as 200% and is not written back clamped.
    EXPECT_EQ(again.textSizeLabel()->text(), QStringLiteral("200%"));
    EXPECT_DOUBLE_EQ(defaults->value("tomelio.textScale").toDouble(), 2.0);
    EXPECT_FALSE(again.textLarger()->isEnabled());
    // One step down from beyond the range lands on the maximum, 1.3, not on 1.95.
    again.textSmaller()->click();
    EXPECT_DOUBLE_EQ(reader->textScale(), 1.3);

    // A scale set on the reader directly reaches the view. At 1.0, the minimum, the smaller button
    // is off.
    reader->setTextScale(1.0);
    EXPECT_FALSE(again.textSmaller()->isEnabled());
    EXPECT_EQ(again.textSizeLabel()->text(), QStringLiteral("100%"));
}

TEST_F(SettingsViewTest, AppearanceIsWrittenAtOnce)
{
    SettingsView& screen = show();
    EXPECT_TRUE(screen.appearanceGroup()->button(0)->isChecked());
    // The button's index is the appearance value, written at once to the reader and to the
    // defaults.
    screen.appearanceGroup()->button(2)->click();
    EXPECT_EQ(reader->appearance(), 2);
    EXPECT_EQ(defaults->value("tomelio.appearance").toInt(), 2);
    // A change made on the reader checks the matching button, so the view follows the reader.
    reader->setAppearance(1);
    EXPECT_TRUE(screen.appearanceGroup()->button(1)->isChecked());
}
