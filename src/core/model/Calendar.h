#pragma once
// The day arithmetic every date rule goes through: a time zone's calendar days, with
// explicit answers for the local times that clock changes skip or repeat.
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <optional>

class Calendar {
public:
    explicit Calendar(QTimeZone zone);

    // The user's calendar as it is now; fetch anew for every call that needs one.
    static Calendar current();

    const QTimeZone& zone() const { return m_zone; }

    // The local calendar date that contains an instant.
    QDate date(const QDateTime& instant) const;

    // First instant of the day containing the instant (01:00 where midnight is skipped).
    std::optional<QDateTime> startOfDay(const QDateTime& instant) const;

    // The same local time n days later; a skipped time moves to the end of the gap.
    std::optional<QDateTime> addDays(const QDateTime& instant, qint64 days) const;

    // n elapsed minutes later.
    std::optional<QDateTime> addMinutes(const QDateTime& instant, qint64 minutes) const;

    // hour:minute:00 on the day of the instant. A time a clock change skips resolves to the
    // first time after the gap; a repeated time resolves to its first occurrence. No instant
    // for an hour outside 0-23 or a minute outside 0-59.
    std::optional<QDateTime> timeOfDay(qint64 hour, qint64 minute, const QDateTime& day) const;

    // The local wall time on a date, resolved as timeOfDay resolves it.
    std::optional<QDateTime> resolve(QDate date, QTime time) const;

    bool isSameDay(const QDateTime& a, const QDateTime& b) const;

    // Calendar days from a's local date to b's (negative when b is earlier).
    std::optional<qint64> daysBetween(const QDateTime& a, const QDateTime& b) const;

    // 1 for the first day of the year.
    int dayOfYear(const QDateTime& instant) const;

private:
    qint64 localMsecs(qint64 utcMsecs) const;

    QTimeZone m_zone;
};
