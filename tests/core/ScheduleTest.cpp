/*
 * Exercises Calendar's wall-clock arithmetic and DailySchedule: where nextFire puts the next
 * reminder, how step turns a pending fire into a wait or a fire, the once-a-day postpone and its
 * reset, and the JSON round trip. Berlin and Santiago supply the clock changes, including
 * Santiago's skipped and repeated midnight hour. Expectations are mostly written as UTC instants,
 * so a wrong offset shows up as a different instant. Where nextFire takes lowerBoundPick, window
 * times are fixed. Without it the window pick can vary, so those tests sample many calls and check
 * only bounds.
 */
#include "ModelTestSupport.h"
#include "core/model/DailySchedule.h"

#include <QJsonDocument>

using testsupport::berlin;
using testsupport::santiago;
using testsupport::utc;

namespace {

// The milliseconds argument lets edge cases sit one millisecond past a boundary.
QDateTime utcAt(int y, int mo, int d, int h, int mi = 0, int s = 0, int ms = 0)
{
    return at(utc(), y, mo, d, h, mi, s, ms);
}

// Sets only the exact time; every other field stays at the DailySchedule default.
DailySchedule daily(int hour = 8, int minute = 0)
{
    DailySchedule s;
    s.exactHour = hour;
    s.exactMinute = minute;
    return s;
}

} // namespace

TEST(Calendar, ResolvesSkippedAndRepeatedTimes)
{
    const Calendar b(berlin()), s(santiago());
    struct Case {
        const Calendar* cal;
        QDateTime day;
        int h, m;
        QDateTime want;
    };
    // After the fall back, an ordinary 08:00 uses the new UTC+1 offset, giving 07:00 UTC. In
    // Santiago, 00:30 on the skipped midnight resolves to 01:00 at UTC-3 (04:00 UTC). The repeated
    // 23:30 takes its first occurrence, 02:30 UTC.
    const Case cases[] = {
        // Spring forward: 02:30 does not exist, the next time is 03:00.
        { &b, at(berlin(), 2026, 3, 29, 12), 2, 30, utcAt(2026, 3, 29, 1) },
        // Fall back: 02:30 happens twice, the first one counts.
        { &b, at(berlin(), 2026, 10, 25, 12), 2, 30, utcAt(2026, 10, 25, 0, 30) },
        { &b, at(berlin(), 2026, 10, 25, 12), 8, 0, utcAt(2026, 10, 25, 7) },
        // Santiago skips midnight: 00:30 becomes 01:00.
        { &s, at(santiago(), 2026, 9, 6, 12), 0, 30, utcAt(2026, 9, 6, 4) },
        // Santiago repeats 23:00-24:00 on 4 April.
        { &s, at(santiago(), 2026, 4, 4, 12), 23, 30, utcAt(2026, 4, 5, 2, 30) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cal->timeOfDay(c.h, c.m, c.day), c.want) << c.h << ":" << c.m;

    // timeOfDay returns an empty optional unless the hour is within 0–23 and the minute within
    // 0–59. So 24:00 is refused rather than rolled into the next day.
    for (auto [h, m] : { std::pair { 24, 0 }, std::pair { 25, 0 }, std::pair { -1, 0 }, std::pair { 8, 60 },
             std::pair { 8, -1 } })
        EXPECT_FALSE(b.timeOfDay(h, m, at(berlin(), 2026, 1, 1))) << h << ":" << m;
}

TEST(Calendar, DayArithmeticAcrossClockChanges)
{
    const Calendar s(santiago());
    // The day midnight is skipped starts at 01:00.
    EXPECT_EQ(s.startOfDay(at(santiago(), 2026, 9, 6, 12)), utcAt(2026, 9, 6, 4));
    // Adding a day keeps the wall time, or the first time after a gap.
    EXPECT_EQ(s.addDays(utcAt(2026, 9, 5, 4, 30), 1), utcAt(2026, 9, 6, 4));
    // From noon the wall time carries over unchanged. The 04:30 UTC start on the line above is
    // 00:30 local, which does not exist the next day, so it moves to 01:00 (04:00 UTC).
    EXPECT_EQ(s.addDays(at(santiago(), 2026, 9, 5, 12), 1), at(santiago(), 2026, 9, 6, 12));
    // The second 23:30 on the repeated evening still lies on 4 April.
    EXPECT_TRUE(s.isSameDay(utcAt(2026, 4, 5, 3, 30), at(santiago(), 2026, 4, 4, 10)));
    // Days between count local dates, whatever the time of day or the length of the days.
    struct Between {
        QDateTime from, to;
        qint64 want;
    };
    // From 9:00 on day 1 to 8:00 on day 3 is only 47 hours yet counts 2. Swapping the ends negates
    // the count, and the 23-hour day in the second case still counts as a whole day.
    const Between between[] = {
        { *s.startOfDay(at(santiago(), 2026, 9, 1, 9)), *s.startOfDay(at(santiago(), 2026, 9, 8, 9)), 7 },
        // From the day that starts at 01:00 to the next midnight a week on.
        { *s.startOfDay(at(santiago(), 2026, 9, 6, 9)), *s.startOfDay(at(santiago(), 2026, 9, 13, 9)), 7 },
        { *s.startOfDay(at(santiago(), 2026, 9, 13, 9)), *s.startOfDay(at(santiago(), 2026, 9, 6, 9)), -7 },
        { at(santiago(), 2026, 9, 1, 9), at(santiago(), 2026, 9, 3, 8), 2 },
        { at(santiago(), 2026, 9, 3, 9), at(santiago(), 2026, 9, 1, 9), -2 },
    };
    for (const Between& c : between)
        EXPECT_EQ(s.daysBetween(c.from, c.to), c.want) << c.from.toString(Qt::ISODate).toStdString();
}

TEST(NextFire, DailyRule)
{
    const Calendar cal(utc());
    const DailySchedule s = daily();
    struct Case {
        QDateTime after;
        QDateTime want;
    };
    // The fire must come strictly after `after`: passing exactly 08:00 yields the next day's
    // 08:00, so a time just fired is not returned again.
    for (auto c : { Case { utcAt(2026, 5, 1, 7, 59, 30), utcAt(2026, 5, 1, 8) },
             Case { utcAt(2026, 5, 1, 8), utcAt(2026, 5, 2, 8) },
             Case { utcAt(2026, 5, 1, 9), utcAt(2026, 5, 2, 8) } }) {
        auto next = s.nextFire(c.after, cal);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->date, c.want);
        EXPECT_EQ(next->source, FireSource::exact);
    }
}

TEST(NextFire, DailyRuleAcrossClockChanges)
{
    struct Case {
        QTimeZone zone;
        DailySchedule schedule;
        QDateTime after;
        QDateTime want;
    };
    // The Berlin rule at 08:00 fires at 06:00 UTC once the offset becomes +2. A rule at 02:30 on
    // that day moves to 03:00 local (01:00 UTC), and on the fall-back day it takes the first
    // 02:30. Santiago's 00:15 on the skipped-midnight day becomes 01:00 local (04:00 UTC), while
    // 08:00 that day keeps its wall time.
    const Case cases[] = {
        { berlin(), daily(8), at(berlin(), 2026, 3, 28, 9), utcAt(2026, 3, 29, 6) },
        { berlin(), daily(2, 30), at(berlin(), 2026, 3, 28, 9), utcAt(2026, 3, 29, 1) },
        { berlin(), daily(2, 30), at(berlin(), 2026, 10, 24, 9), utcAt(2026, 10, 25, 0, 30) },
        { santiago(), daily(0, 15), at(santiago(), 2026, 9, 5, 1), utcAt(2026, 9, 6, 4) },
        { santiago(), daily(8), at(santiago(), 2026, 9, 5, 9), at(santiago(), 2026, 9, 6, 8) },
        { santiago(), daily(23, 30), at(santiago(), 2026, 4, 4, 12), utcAt(2026, 4, 5, 2, 30) },
    };
    for (const Case& c : cases) {
        auto next = c.schedule.nextFire(c.after, Calendar(c.zone));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->date, c.want) << c.zone.id().toStdString() << " " << c.schedule.exactHour;
    }
}

TEST(NextFire, OverrideWinsOnlyWhileLater)
{
    const Calendar cal(utc());
    // For every frequency, an override still later than `after` beats the rule and is tagged as an
    // override.
    for (ReadingFrequency f : ReadingFrequencies::allCases()) {
        DailySchedule s = daily();
        s.frequency = f;
        s.nextOverride = utcAt(2026, 5, 1, 15);
        auto next = s.nextFire(utcAt(2026, 5, 1, 14), cal);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->date, utcAt(2026, 5, 1, 15));
        EXPECT_EQ(next->source, FireSource::override);
    }
    DailySchedule s = daily();
    s.nextOverride = utcAt(2026, 5, 1, 15);
    // An override equal to `after` is no longer later, so the rule's 08:00 wins. nextFire leaves
    // nextOverride set; the Step tests show step clearing a fired override.
    EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 15), cal)->source, FireSource::exact);
    EXPECT_TRUE(s.nextOverride);
}

TEST(NextFire, Window)
{
    const Calendar cal(utc());
    DailySchedule s = daily();
    // Window bounds are minutes from the start of the day: 600–660 is 10:00–11:00 on an ordinary
    // day.
    s.window = ReadingWindow { 600, 660 };
    // lowerBoundPick resolves a window to its start, which makes the expected dates exact.
    const auto low = DailySchedule::lowerBoundPick();
    EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 9), cal, low)->date, utcAt(2026, 5, 1, 10));
    EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 9), cal, low)->source, FireSource::window);
    // At 10:30 the day's window pick of 10:00 has already passed, so the next day's window is
    // used.
    EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 10, 30), cal, low)->date, utcAt(2026, 5, 2, 10));
    // Without a pick function the result may vary, so 200 samples are checked only to stay inside
    // 10:00–10:59.
    for (int i = 0; i < 200; ++i) {
        const QDateTime d = s.nextFire(utcAt(2026, 5, 1, 9), cal)->date;
        EXPECT_GE(d, utcAt(2026, 5, 1, 10));
        EXPECT_LE(d, utcAt(2026, 5, 1, 10, 59));
    }
    // Window minutes are elapsed minutes from the start of the day, so on a spring-forward
    // day minute 600 reads 11:00 on the wall clock.
    EXPECT_EQ(s.nextFire(at(berlin(), 2026, 3, 29, 5), Calendar(berlin()), low)->date, utcAt(2026, 3, 29, 9));

    // An empty window, one ending at minute 1440 and one with a negative start are each refused,
    // and the exact time is used instead.
    for (auto w : { ReadingWindow { 600, 600 }, ReadingWindow { 1380, 1440 }, ReadingWindow { -10, 60 } }) {
        s.window = w;
        EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 7), cal, low)->source, FireSource::exact);
    }
}

TEST(NextFire, TwiceDaily)
{
    const Calendar cal(utc());
    // The order of the two times does not matter: 8/20 and 20/8 both give 20:00 after noon and the
    // next day's 08:00 after 21:00.
    for (auto [first, second] : { std::pair { 8, 20 }, std::pair { 20, 8 } }) {
        DailySchedule s = daily(first);
        s.frequency = ReadingFrequency::twiceDaily;
        s.secondHour = second;
        s.secondMinute = 0;
        EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 12), cal)->date, utcAt(2026, 5, 1, 20));
        EXPECT_EQ(s.nextFire(utcAt(2026, 5, 1, 21), cal)->date, utcAt(2026, 5, 2, 8));
    }
    // With twiceDaily but no second hour, only the exact time fires, so after 09:00 the next fire
    // is the next day's 08:00.
    DailySchedule noSecond = daily();
    noSecond.frequency = ReadingFrequency::twiceDaily;
    EXPECT_EQ(noSecond.nextFire(utcAt(2026, 5, 1, 9), cal)->date, utcAt(2026, 5, 2, 8));
    // With a window, twenty calls without a pick function all return the window start at 10:00, so
    // this case does not vary as the plain daily window does.
    noSecond.window = ReadingWindow { 600, 700 };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(noSecond.nextFire(utcAt(2026, 5, 1, 9), cal)->date, utcAt(2026, 5, 1, 10));
}

TEST(NextFire, IntervalRules)
{
    const Calendar cal(utc());
    const QDateTime d = utcAt(2026, 5, 1, 0);
    DailySchedule every3 = daily();
    every3.frequency = ReadingFrequency::every3Days;
    every3.anchorDay = d;
    struct Case {
        const DailySchedule* s;
        QDateTime after;
        std::optional<QDateTime> want;
    };
    DailySchedule weekly = every3;
    weekly.frequency = ReadingFrequency::weekly;
    DailySchedule future = every3;
    future.anchorDay = utcAt(2026, 5, 6, 0);
    DailySchedule unanchored = every3;
    unanchored.anchorDay.reset();
    // Anchored on day 1, every3Days fires on day 1 if 08:00 is still ahead, and otherwise on day 4
    // (1 + 3). Weekly gives days 8 and 15. An anchor in the future yields no fire at all. Without
    // an anchor only the current day is eligible: 08:00 if still ahead, otherwise nothing.
    const Case cases[] = {
        { &every3, utcAt(2026, 5, 1, 7), utcAt(2026, 5, 1, 8) },
        { &every3, utcAt(2026, 5, 1, 9), utcAt(2026, 5, 4, 8) },
        { &every3, utcAt(2026, 5, 2, 10), utcAt(2026, 5, 4, 8) },
        { &weekly, utcAt(2026, 5, 2, 1), utcAt(2026, 5, 8, 8) },
        { &weekly, utcAt(2026, 5, 8, 9), utcAt(2026, 5, 15, 8) },
        { &future, utcAt(2026, 5, 1, 1), std::nullopt },
        { &unanchored, utcAt(2026, 5, 1, 7), utcAt(2026, 5, 1, 8) },
        { &unanchored, utcAt(2026, 5, 1, 9), std::nullopt },
    };
    for (const Case& c : cases) {
        auto next = c.s->nextFire(c.after, cal);
        EXPECT_EQ(next ? std::optional(next->date) : std::nullopt, c.want)
            << c.after.toString(Qt::ISODate).toStdString();
    }

    // A window pick before `after` on an eligible day moves on to the next eligible day.
    DailySchedule windowed = every3;
    windowed.window = ReadingWindow { 600, 660 };
    // The lowest window pick on day 1, 10:00, lies before 10:30, so the result jumps three days to
    // day 4 rather than to day 2.
    auto next = windowed.nextFire(utcAt(2026, 5, 1, 10, 30), cal, DailySchedule::lowerBoundPick());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->date, utcAt(2026, 5, 4, 10));
    EXPECT_EQ(next->source, FireSource::window);
}

TEST(NextFire, IntervalAnchoredAcrossClockChanges)
{
    // Anchors are starts of day; on a day whose midnight is skipped that start is 01:00.
    struct Case {
        QTimeZone zone;
        ReadingFrequency frequency;
        QDate anchor;
        QDateTime after;
        QDateTime want;
    };
    // Weekly anchored a week before the skipped-midnight day fires on that day at 08:00. Anchored
    // on that day, whose start is 01:00, it still counts whole local days, so the next fire is a
    // week later at 08:00. every3Days and the Berlin transitions follow the same rule.
    const Case cases[] = {
        { santiago(), ReadingFrequency::weekly, QDate(2026, 8, 30), at(santiago(), 2026, 8, 30, 9),
            at(santiago(), 2026, 9, 6, 8) },
        { santiago(), ReadingFrequency::weekly, QDate(2026, 9, 6), at(santiago(), 2026, 9, 6, 9),
            at(santiago(), 2026, 9, 13, 8) },
        { santiago(), ReadingFrequency::weekly, QDate(2026, 9, 6), at(santiago(), 2026, 9, 13, 9),
            at(santiago(), 2026, 9, 20, 8) },
        { santiago(), ReadingFrequency::every3Days, QDate(2026, 9, 6), at(santiago(), 2026, 9, 6, 9),
            at(santiago(), 2026, 9, 9, 8) },
        { santiago(), ReadingFrequency::every3Days, QDate(2026, 9, 4), at(santiago(), 2026, 9, 4, 9),
            at(santiago(), 2026, 9, 7, 8) },
        { berlin(), ReadingFrequency::weekly, QDate(2026, 3, 29), at(berlin(), 2026, 3, 29, 9),
            at(berlin(), 2026, 4, 5, 8) },
        { berlin(), ReadingFrequency::every3Days, QDate(2026, 3, 29), at(berlin(), 2026, 3, 29, 9),
            at(berlin(), 2026, 4, 1, 8) },
        { berlin(), ReadingFrequency::every3Days, QDate(2026, 10, 25), at(berlin(), 2026, 10, 25, 9),
            at(berlin(), 2026, 10, 28, 8) },
    };
    for (const Case& c : cases) {
        const Calendar cal(c.zone);
        DailySchedule s = daily(8);
        s.frequency = c.frequency;
        // The anchor is the start of the local day found from noon, so on the skipped-midnight day
        // it is the 01:00 instant.
        s.anchorDay = cal.startOfDay(at(c.zone, c.anchor.year(), c.anchor.month(), c.anchor.day(), 12));
        auto next = s.nextFire(c.after, cal);
        ASSERT_TRUE(next) << c.zone.id().toStdString() << " " << c.anchor.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(next->date, c.want)
            << c.zone.id().toStdString() << " " << c.anchor.toString(Qt::ISODate).toStdString();
    }
}

TEST(Step, GraceEdge)
{
    const Calendar cal(utc());
    struct Case {
        QDateTime now;
        FireDecision want;
    };
    // With a pending fire at 08:00, step waits before that time. It fires with false from 08:00 up
    // to exactly one minute later, and with true once the pending time is passed by more than a
    // minute, even by one millisecond.
    const Case cases[] = {
        { utcAt(2026, 5, 1, 7, 59, 59), FireDecision::wait() },
        { utcAt(2026, 5, 1, 8), FireDecision::fire(false) },
        { utcAt(2026, 5, 1, 8, 1), FireDecision::fire(false) },
        { utcAt(2026, 5, 1, 8, 1, 0, 1), FireDecision::fire(true) },
    };
    for (const Case& c : cases) {
        DailySchedule s = daily();
        s.pendingFire = utcAt(2026, 5, 1, 8);
        EXPECT_EQ(s.step(c.now, cal), c.want) << c.now.toString(Qt::ISODateWithMs).toStdString();
        // step clears pendingFire whenever it fires and keeps it while waiting.
        EXPECT_EQ(s.pendingFire.has_value(), c.want.isWait());
    }
    EXPECT_EQ(DailySchedule::fireDecision(utcAt(2026, 5, 1, 8), utcAt(2026, 5, 1, 8), 0),
        FireDecision::fire(false));
    // With 0 as the third argument, one second past the fire time already flips the flag to true.
    EXPECT_EQ(DailySchedule::fireDecision(utcAt(2026, 5, 1, 8), utcAt(2026, 5, 1, 8, 0, 1), 0),
        FireDecision::fire(true));
}

TEST(Step, ComputesPendingThenFiresAndDropsPassedOverride)
{
    const Calendar cal(utc());
    DailySchedule s = daily();
    // Without a pending fire, step computes one (08:00), stores it and waits.
    EXPECT_TRUE(s.step(utcAt(2026, 5, 1, 7), cal).isWait());
    EXPECT_EQ(s.pendingFire, utcAt(2026, 5, 1, 8));

    DailySchedule o = daily();
    o.nextOverride = utcAt(2026, 5, 1, 10);
    o.pendingFire = o.nextOverride;
    EXPECT_TRUE(o.step(utcAt(2026, 5, 1, 9, 59), cal).isWait());
    EXPECT_TRUE(o.pendingFire && o.nextOverride);
    // The override fire, 30 s late and so with a false flag, clears both pendingFire and
    // nextOverride.
    EXPECT_EQ(o.step(utcAt(2026, 5, 1, 10, 0, 30), cal), FireDecision::fire(false));
    EXPECT_FALSE(o.pendingFire);
    EXPECT_FALSE(o.nextOverride);

    DailySchedule later = daily();
    later.pendingFire = utcAt(2026, 5, 1, 8);
    later.nextOverride = utcAt(2026, 5, 1, 12);
    // Firing the rule's own pending time leaves a later override in place.
    EXPECT_TRUE(later.step(utcAt(2026, 5, 1, 8, 0, 5), cal).isFire());
    EXPECT_TRUE(later.nextOverride);

    DailySchedule none = daily();
    none.frequency = ReadingFrequency::every3Days;
    // every3Days with no anchor has nothing to schedule after 08:00, so step waits and pendingFire
    // stays empty.
    EXPECT_TRUE(none.step(utcAt(2026, 5, 1, 9), cal).isWait());
    EXPECT_FALSE(none.pendingFire);
}

TEST(Postpone, ChecksInOrder)
{
    const Calendar cal(utc());
    const QDateTime now = utcAt(2026, 5, 1, 9);
    struct Case {
        bool used;
        QDateTime to;
        std::optional<PostponeError> want;
    };
    // The checks run in order: a used postpone is reported before the target is examined. A target
    // on the next day is refused as notSameDay, and one at or before now as notInFuture. 23:59 the
    // same day is accepted.
    const Case cases[] = {
        { true, utcAt(2026, 5, 2, 1), PostponeError::alreadyUsed },
        { false, utcAt(2026, 5, 2, 0, 1), PostponeError::notSameDay },
        { false, utcAt(2026, 5, 1, 8), PostponeError::notInFuture },
        { false, now, PostponeError::notInFuture },
        { false, utcAt(2026, 5, 1, 23, 59), std::nullopt },
    };
    for (const Case& c : cases) {
        DailySchedule s = daily();
        s.postponeUsed = c.used;
        auto result = s.postpone(c.to, now, now, cal);
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.want);
        // nextOverride is set only when the postpone succeeds.
        EXPECT_EQ(s.nextOverride.has_value(), !c.want.has_value());
    }
    DailySchedule s = daily();
    ASSERT_TRUE(s.postpone(utcAt(2026, 5, 1, 12), now, now, cal));
    EXPECT_FALSE(s.canPostpone());
    // The second postpone fails and leaves the first override as it was.
    EXPECT_EQ(s.postpone(utcAt(2026, 5, 1, 13), now, now, cal).error(), PostponeError::alreadyUsed);
    EXPECT_EQ(s.nextOverride, utcAt(2026, 5, 1, 12));
}

TEST(Postpone, ResetOnNewDay)
{
    const Calendar cal(utc());
    const QDateTime now = utcAt(2026, 5, 2, 9);
    DailySchedule s = daily();
    s.lastFireDay = utcAt(2026, 5, 1, 8);
    s.postponeUsed = true;
    s.nextOverride = utcAt(2026, 5, 2, 8);
    // The last fire day lies before now's day, so postponeUsed resets, lastFireDay moves to the
    // start of now's day, and an override already passed is dropped.
    s.resetPostponeIfNewDay(now, cal);
    EXPECT_FALSE(s.postponeUsed);
    EXPECT_EQ(s.lastFireDay, utcAt(2026, 5, 2, 0));
    EXPECT_FALSE(s.nextOverride);

    DailySchedule keep = daily();
    keep.nextOverride = utcAt(2026, 5, 2, 12);
    // An override still ahead survives the reset, and lastFireDay is set even though it was unset
    // before.
    keep.resetPostponeIfNewDay(now, cal);
    EXPECT_TRUE(keep.nextOverride);
    EXPECT_EQ(keep.lastFireDay, utcAt(2026, 5, 2, 0));

    DailySchedule today = daily();
    today.lastFireDay = utcAt(2026, 5, 2, 0);
    today.postponeUsed = true;
    today.nextOverride = utcAt(2026, 5, 2, 8);
    // On the same local day nothing changes, not even the override that has already passed.
    today.resetPostponeIfNewDay(now, cal);
    EXPECT_TRUE(today.postponeUsed);
    EXPECT_TRUE(today.nextOverride);
}

TEST(DailySchedule, Json)
{
    auto parse
        = [](const char* json) { return DailySchedule::fromJson(QJsonDocument::fromJson(json).object()); };
    // Missing fields take defaults, so a bare exactHour parses to a daily schedule at that hour
    // with no optional parts.
    auto s = parse(R"({"exactHour":7})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->exactHour, 7);
    EXPECT_EQ(s->exactMinute, 0);
    EXPECT_EQ(s->frequency, ReadingFrequency::daily);
    EXPECT_FALSE(s->postponeUsed || s->window || s->pendingFire || s->secondHour);
    // A null exactHour becomes 8. An out-of-range 25 is accepted unchanged, since fromJson does
    // not check hour ranges.
    EXPECT_EQ(parse(R"({"exactHour":null})")->exactHour, 8);
    EXPECT_EQ(parse(R"({"exactHour":25})")->exactHour, 25);
    // A wrong type, an unknown frequency or a window missing a bound fails the whole parse rather
    // than defaulting that field.
    for (const char* bad :
        { R"({"frequency":"monthly"})", R"({"window":{"startMinutes":600}})", R"({"exactHour":"8"})",
            R"({"postponeUsed":1})", R"({"pendingFire":"soon"})", R"({"window":[1,2]})" })
        EXPECT_FALSE(parse(bad)) << bad;

    const QJsonObject plain = DailySchedule().toJson();
    // Unset optional fields are left out of toJson entirely, so only these four keys appear.
    EXPECT_EQ(plain.keys(), (QStringList { "exactHour", "exactMinute", "frequency", "postponeUsed" }));

    DailySchedule full = daily(6, 45);
    full.window = ReadingWindow { 60, 120 };
    full.frequency = ReadingFrequency::twiceDaily;
    full.secondHour = 19;
    full.secondMinute = 5;
    full.anchorDay = utcAt(2026, 5, 1, 0);
    full.pendingFire = utcAt(2026, 5, 1, 6, 45, 0, 250);
    full.nextOverride = utcAt(2026, 5, 1, 7);
    full.lastFireDay = utcAt(2026, 4, 30, 0);
    full.postponeUsed = true;
    // With every field set, the round trip reproduces the JSON, and pendingFire keeps its 250 ms.
    auto back = DailySchedule::fromJson(full.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), full.toJson());
    EXPECT_EQ(back->pendingFire, full.pendingFire);
}
