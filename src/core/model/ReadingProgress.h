#pragma once
// Streaks of reading days and the short texts for streaks, day counts and reading time.
#include "core/model/Calendar.h"

#include <QList>

namespace ReadingProgress {
qint64 currentStreak(const QList<QDateTime>& completedDays, const QDateTime& now, const Calendar& calendar);
qint64 longestStreak(const QList<QDateTime>& completedDays, const Calendar& calendar);
QString formatTotalTime(double seconds);
QString formatStreak(qint64 days);
QString formatDayCount(qint64 days);
QString formatCompactTime(double seconds);
} // namespace ReadingProgress

namespace SessionGreeting {
// The session screen's headline for a streak on a date.
QString title(qint64 streak, const QDateTime& now, const Calendar& calendar);
} // namespace SessionGreeting
