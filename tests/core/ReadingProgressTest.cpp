/*
 * Checks the streak counts, the duration and day-count texts, and the greeting title picked from a
 * streak and a date. All of these are pure functions fed fixed instants built with `at` and a
 * Calendar over one zone. The reference moment is always passed in, so no result depends on the
 * real clock. Each test walks a table of cases and tags a failure with the case's name or input.
 */
#include "core/model/ReadingProgress.h"
#include "ModelTestSupport.h"

using testsupport::santiago;
using testsupport::utc;

TEST(ReadingProgress, Streaks)
{
    const Calendar cal(utc());
    // day(d, h) gives day d of one fixed month in UTC, at noon unless an hour is given, so cases
    // differ only in day and hour.
    auto day = [](int d, int h = 12) { return at(utc(), 2026, 5, d, h); };
    // The reference moment is day 10 at 15:00, and the current streak counts back from that local
    // day.
    const QDateTime now = day(10, 15);
    struct Case {
        const char* name;
        QList<QDateTime> days;
        qint64 current, longest;
    };
    // Traced: days 9 and 8 give a current streak of 2 with nothing read on day 10, so a streak
    // ending yesterday stays alive. Day 8 alone gives 0, because the gap to today breaks it, while
    // the longest is still 1. A future day counts toward the longest but not the current streak.
    // Same-day duplicates collapse and input order is ignored, so days 8, 9 and 10 give 3.
    const Case cases[] = {
        { "none", {}, 0, 0 },
        { "twice today", { day(10, 9), day(10, 21) }, 1, 1 },
        { "yesterday and before", { day(9), day(8) }, 2, 2 },
        { "two days ago only", { day(8) }, 0, 1 },
        { "today, yesterday, four days ago", { day(10), day(9), day(6) }, 2, 2 },
        { "future only", { day(12) }, 0, 1 },
        { "unsorted with duplicates", { day(9, 1), day(10), day(9, 23), day(8), day(10, 1) }, 3, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadingProgress::currentStreak(c.days, now, cal), c.current) << c.name;
        EXPECT_EQ(ReadingProgress::longestStreak(c.days, cal), c.longest) << c.name;
    }
    // Day 4 is missing: the current streak at day 6 is 2 (days 5 and 6), and the longest is the
    // run of days 1–3.
    const QList<QDateTime> gaps { day(1), day(2), day(3), day(5), day(6) };
    EXPECT_EQ(ReadingProgress::currentStreak(gaps, day(6, 20), cal), 2);
    EXPECT_EQ(ReadingProgress::longestStreak(gaps, cal), 3);
}

TEST(ReadingProgress, StreakAcrossMidnightClockChange)
{
    // Santiago skips midnight on 6 September and repeats 23:00 on 4 April.
    const Calendar cal(santiago());
    // The third reading, at 01:30 on the day whose midnight is skipped, still counts as its own
    // local day, giving three consecutive days.
    const QList<QDateTime> spring { at(santiago(), 2026, 9, 4, 20), at(santiago(), 2026, 9, 5, 20),
        at(santiago(), 2026, 9, 6, 1, 30) };
    EXPECT_EQ(ReadingProgress::currentStreak(spring, at(santiago(), 2026, 9, 6, 12), cal), 3);
    EXPECT_EQ(ReadingProgress::currentStreak(spring, at(santiago(), 2026, 9, 7, 12), cal), 3);
    // Two days after the last reading the streak is gone, as in the UTC cases.
    EXPECT_EQ(ReadingProgress::currentStreak(spring, at(santiago(), 2026, 9, 8, 12), cal), 0);

    // The second 23:30 of 4 April still belongs to 4 April.
    const QDateTime secondHalfHour = QDateTime(QDate(2026, 4, 5), QTime(3, 30), QTimeZone::utc());
    // Paired with the reading on the evening before, the repeated-hour reading lands on the next
    // local date, so both the current and the longest streak are 2.
    const QList<QDateTime> autumn { at(santiago(), 2026, 4, 3, 20), secondHalfHour };
    EXPECT_EQ(ReadingProgress::currentStreak(autumn, at(santiago(), 2026, 4, 5, 12), cal), 2);
    EXPECT_EQ(ReadingProgress::longestStreak(autumn, cal), 2);
}

TEST(ReadingProgress, Texts)
{
    using namespace ReadingProgress;
    struct Case {
        double seconds;
        const char* total;
        const char* compact;
    };
    // Durations are floored to whole minutes (59.9 s gives 0m, 3659 s gives 1h 0m). Negative and
    // NaN inputs read as zero. Hours are never folded into days (90000 s gives 25h). The compact
    // form drops a zero minute part, which the total form keeps.
    for (auto c :
        { Case { 0, "0m total", "0m" }, Case { 59.9, "0m total", "0m" }, Case { 59, "0m total", "0m" },
            Case { 3599, "59m total", "59m" }, Case { 3600, "1h 0m total", "1h" },
            Case { 3659, "1h 0m total", "1h" }, Case { 3660, "1h 1m total", "1h 1m" },
            Case { 5400, "1h 30m total", "1h 30m" }, Case { 90000, "25h 0m total", "25h" },
            Case { -20, "0m total", "0m" }, Case { std::nan(""), "0m total", "0m" } }) {
        EXPECT_EQ(formatTotalTime(c.seconds), QString::fromLatin1(c.total)) << c.seconds;
        EXPECT_EQ(formatCompactTime(c.seconds), QString::fromLatin1(c.compact)) << c.seconds;
    }
    // A value far past any integer range must not wrap round into a negative hour count.
    EXPECT_FALSE(formatTotalTime(1e300).startsWith(QLatin1Char('-')));
    EXPECT_EQ(formatStreak(1), QStringLiteral("1 day streak"));
    // formatStreak passes a negative count through unclamped, while formatDayCount shows -2 as "0
    // days" and uses the singular only for exactly 1.
    EXPECT_EQ(formatStreak(-3), QStringLiteral("-3 day streak"));
    struct DayCase {
        qint64 days;
        const char* want;
    };
    for (auto c : { DayCase { 1, "1 day" }, DayCase { 0, "0 days" }, DayCase { -2, "0 days" },
             DayCase { 12, "12 days" } })
        EXPECT_EQ(formatDayCount(c.days), QString::fromLatin1(c.want));
}

TEST(SessionGreeting, Titles)
{
    const Calendar cal(utc());
    auto jan = [](int d) { return at(utc(), 2027, 1, d, 12); };
    struct Case {
        qint64 streak;
        QDateTime date;
        const char* want;
    };
    // Streaks of 7, 30 and 365 get fixed titles whatever the date, and 31 is not among them. For
    // an ordinary streak of 8 the title on days 1 and 5 matches but day 2's differs, so the choice
    // depends on the date. A streak of 0 and a negative one each get their own title.
    const Case cases[] = {
        { 7, jan(3), "A full week. You're becoming undeniable." },
        { 7, at(utc(), 2027, 8, 19), "A full week. You're becoming undeniable." },
        { 30, jan(1), "Thirty days. This is who you are now." },
        { 365, jan(9), "A full year of reading. Take a bow." },
        { 8, jan(1), "The streak is alive. Feed it." },
        { 8, jan(2), "Consistency looks good on you." },
        { 8, jan(5), "The streak is alive. Feed it." },
        { 0, jan(4), "No streak yet \u2014 that's today's job." },
        { -1, jan(1), "Fresh page. Start the streak today." },
        { 2, jan(2), "One day down. Stack another." },
        { 6, jan(4), "You're past the quitting point. Go." },
        { 31, jan(1), "The streak is alive. Feed it." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionGreeting::title(c.streak, c.date, cal), QString::fromUtf8(c.want)) << c.streak;
}
