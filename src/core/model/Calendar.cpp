#include "core/model/Calendar.h"

#include <array>

namespace {
constexpr qint64 msPerDay = 86'400'000;
// Far enough that Qt's date range is never left.
constexpr qint64 maxDayShift = 1'000'000;
} // namespace

Calendar::Calendar(QTimeZone zone)
    : m_zone(zone.isValid() ? std::move(zone) : QTimeZone::utc())
{
}

Calendar Calendar::current()
{
    return Calendar(QTimeZone::systemTimeZone());
}

qint64 Calendar::localMsecs(qint64 utcMsecs) const
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMsecs, QTimeZone::utc());
    return utcMsecs + qint64(m_zone.offsetFromUtc(utc)) * 1000;
}

QDate Calendar::date(const QDateTime& instant) const
{
    return instant.toTimeZone(m_zone).date();
}

std::optional<QDateTime> Calendar::startOfDay(const QDateTime& instant) const
{
    if (!instant.isValid()) return std::nullopt;
    return resolve(date(instant), QTime(0, 0));
}

std::optional<QDateTime> Calendar::addDays(const QDateTime& instant, qint64 days) const
{
    if (!instant.isValid() || days > maxDayShift || days < -maxDayShift) return std::nullopt;
    const QDateTime local = instant.toTimeZone(m_zone);
    return resolve(local.date().addDays(days), local.time());
}

std::optional<QDateTime> Calendar::addMinutes(const QDateTime& instant, qint64 minutes) const
{
    if (!instant.isValid() || minutes > maxDayShift * 1440 || minutes < -maxDayShift * 1440)
        return std::nullopt;
    return instant.addSecs(minutes * 60);
}

std::optional<QDateTime> Calendar::timeOfDay(qint64 hour, qint64 minute, const QDateTime& day) const
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || !day.isValid()) return std::nullopt;
    return resolve(date(day), QTime(int(hour), int(minute)));
}

std::optional<QDateTime> Calendar::resolve(QDate d, QTime t) const
{
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    // The wall time as if it were UTC; the instant is wall - offset for an offset in force then.
    const qint64 wall = QDateTime(d, t, QTimeZone::utc()).toMSecsSinceEpoch();
    std::array<qint64, 3> probes { wall - msPerDay, wall, wall + msPerDay };
    std::optional<qint64> first;
    qint64 minOffset = std::numeric_limits<qint64>::max();
    qint64 maxOffset = std::numeric_limits<qint64>::min();
    for (qint64 probe : probes) {
        const qint64 offset = localMsecs(probe) - probe;
        minOffset = std::min(minOffset, offset);
        maxOffset = std::max(maxOffset, offset);
        const qint64 candidate = wall - offset;
        if (localMsecs(candidate) == wall && (!first || candidate < *first)) first = candidate;
    }
    if (!first) {
        // Skipped by a clock change: the first instant whose local time lies past the wall time.
        qint64 lo = wall - maxOffset;
        qint64 hi = wall - minOffset;
        while (lo < hi) {
            const qint64 mid = lo + (hi - lo) / 2;
            if (localMsecs(mid) > wall)
                hi = mid;
            else
                lo = mid + 1;
        }
        first = lo;
    }
    return QDateTime::fromMSecsSinceEpoch(*first, QTimeZone::utc());
}

bool Calendar::isSameDay(const QDateTime& a, const QDateTime& b) const
{
    return a.isValid() && b.isValid() && date(a) == date(b);
}

std::optional<qint64> Calendar::daysBetween(const QDateTime& a, const QDateTime& b) const
{
    if (!a.isValid() || !b.isValid()) return std::nullopt;
    // Local dates, not elapsed time: a day that starts at 01:00 is still one whole day.
    return date(a).daysTo(date(b));
}

int Calendar::dayOfYear(const QDateTime& instant) const
{
    const int d = date(instant).dayOfYear();
    return d > 0 ? d : 1;
}
