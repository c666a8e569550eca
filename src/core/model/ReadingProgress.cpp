/*
 * Reduces completion instants to streaks, formats streaks, day counts and reading times as short
 * English texts, and picks the session headline. Both streak functions first turn the instants
 * into sorted, distinct calendar dates through readingDays, so several sessions on one day count
 * once and input order does not matter. Both time formats pass through wholeSeconds, which maps
 * every double, including NaN and the infinities, to a non-negative whole count before hours and
 * minutes are split off.
 */
#include "core/model/ReadingProgress.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace ReadingProgress {

namespace {

// Distinct reading days as local dates, oldest first.
QList<QDate> readingDays(const QList<QDateTime>& completedDays, const Calendar& calendar)
{
    QList<QDate> days;
    days.reserve(completedDays.size());
    for (const QDateTime& instant : completedDays)
        if (instant.isValid()) days.append(calendar.date(instant));
    // Sorting first lets std::unique remove every duplicate, since it only drops equal neighbours.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

// Whole seconds, truncated toward zero, never below 0; safe for any double.
qint64 wholeSeconds(double seconds)
{
    // NaN and negative infinity give 0, and positive infinity saturates.
    if (!std::isfinite(seconds)) return seconds > 0 ? std::numeric_limits<qint64>::max() : 0;
    // Values this large would not fit a qint64 on conversion, so they saturate instead.
    if (seconds >= 9.2e18) return std::numeric_limits<qint64>::max();
    return std::max<qint64>(0, qint64(std::trunc(seconds)));
}

} // namespace

qint64 currentStreak(const QList<QDateTime>& completedDays, const QDateTime& now, const Calendar& calendar)
{
    const QList<QDate> days = readingDays(completedDays, calendar);
    if (days.isEmpty()) return 0;
    const QDate today = calendar.date(now);
    const QDate newest = days.last();
    // A streak is alive only while the newest reading day is today or yesterday: a last read on
    // Monday gives 0 on Wednesday.
    if (newest != today && newest != today.addDays(-1)) return 0;
    qint64 streak = 1;
    // Walks back from the newest day, and streak grows only after a day equals newest minus
    // streak. For days 3, 4, 5 it returns 3; for days 1 and 5 the first check fails and it returns
    // 1.
    for (qsizetype i = days.size() - 2; i >= 0; --i, ++streak)
        if (days[i] != newest.addDays(-streak)) break;
    return streak;
}

qint64 longestStreak(const QList<QDateTime>& completedDays, const Calendar& calendar)
{
    qint64 best = 0;
    qint64 run = 0;
    std::optional<QDate> previous;
    for (const QDate& day : readingDays(completedDays, calendar)) {
        // Any gap restarts the run at 1: days 1, 2, 4, 5, 6 give runs 1, 2, 1, 2, 3 and a best of
        // 3.
        run = previous && previous->addDays(1) == day ? run + 1 : 1;
        best = std::max(best, run);
        previous = day;
    }
    return best;
}

QString formatTotalTime(double seconds)
{
    const qint64 c = wholeSeconds(seconds);
    const qint64 h = c / 3600;
    const qint64 m = (c % 3600) / 60;
    // Minutes are taken within the hour: 3725.9 seconds truncates to 3725 and reads "1h 2m total",
    // and 59 seconds reads "0m total".
    if (c >= 3600) return QStringLiteral("%1h %2m total").arg(h).arg(m);
    return QStringLiteral("%1m total").arg(m);
}

QString formatCompactTime(double seconds)
{
    const qint64 c = wholeSeconds(seconds);
    const qint64 h = c / 3600;
    const qint64 m = (c % 3600) / 60;
    // Minutes are dropped when less than a minute is left past the hours: 3600 and 3659 both give
    // "1h", and 3660 gives "1h 1m".
    if (c >= 3600)
        return c % 3600 >= 60 ? QStringLiteral("%1h %2m").arg(h).arg(m) : QStringLiteral("%1h").arg(h);
    return QStringLiteral("%1m").arg(m);
}

QString formatStreak(qint64 days)
{
    return QString::number(days) + QStringLiteral(" day streak");
}

QString formatDayCount(qint64 days)
{
    if (days == 1) return QStringLiteral("1 day");
    return QString::number(std::max<qint64>(0, days)) + QStringLiteral(" days");
}

} // namespace ReadingProgress

namespace SessionGreeting {

QString title(qint64 streak, const QDateTime& now, const Calendar& calendar)
{
    // Only exact milestones get their own line; a streak of 8 or 31 falls through to the pools.
    switch (streak) {
    case 7:
        return QStringLiteral("A full week. You're becoming undeniable.");
    case 30:
        return QStringLiteral("Thirty days. This is who you are now.");
    case 100:
        return QStringLiteral("One hundred days. Legendary pace.");
    case 365:
        return QStringLiteral("A full year of reading. Take a bow.");
    default:
        break;
    }
    static const QStringList start { QStringLiteral("Fresh page. Start the streak today."),
        QStringLiteral("Day one energy. Open the book."),
        QStringLiteral("Every library starts with one session."),
        QString::fromUtf8("No streak yet \u2014 that's today's job.") };
    static const QStringList early { QStringLiteral("Another day to go hard again."),
        QStringLiteral("One day down. Stack another."), QStringLiteral("Back again. That's the whole trick."),
        QStringLiteral("Yesterday counted. Make today count too.") };
    static const QStringList building { QStringLiteral("Momentum is building. Keep pushing."),
        QStringLiteral("The habit is forming. Protect it."), QStringLiteral("Small days compound. Read on."),
        QStringLiteral("You're past the quitting point. Go.") };
    static const QStringList longRun { QStringLiteral("The streak is alive. Feed it."),
        QStringLiteral("Consistency looks good on you."),
        QStringLiteral("Another day, another page forward."),
        QStringLiteral("This is what discipline reads like.") };
    const QStringList& pool = streak <= 0 ? start : streak <= 2 ? early : streak <= 6 ? building : longRun;
    const int d = calendar.dayOfYear(now);
    // The line changes daily with the day of year, and the modulo needs every pool to have four
    // entries: days 1 and 365 give entry 0, day 2 gives entry 1.
    return pool[std::max(0, d - 1) % 4];
}

} // namespace SessionGreeting
