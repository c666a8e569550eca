/*
 * Converts between the 24-hour hours stored in the answers and the three 12-hour wheels, and
 * formats times as the wheels show them. Each conversion takes the optional stored hour with its
 * block, so a missing hour counts as 8 for the first session and 20 for the second.
 */
#include "features/onboarding/TimeWheels.h"

#include <QDateTime>

namespace TimeWheels {

namespace {

qint64 fallbackHour(Block block)
{
    return block == Block::first ? 8 : 20;
}

// With no stored hour, only the second block counts as afternoon, in keeping with its fallback of
// 20.
bool isAfternoon(std::optional<qint64> hour, Block block)
{
    return hour ? *hour >= 12 : block == Block::second;
}

} // namespace

// For example, 0 shows 12, 13 shows 1, and a missing second-session hour shows 8 (20 % 12).
int hour12(std::optional<qint64> hour, Block block)
{
    const qint64 h = hour.value_or(fallbackHour(block)) % 12;
    return h == 0 ? 12 : int(h);
}

QString meridiem(std::optional<qint64> hour, Block block)
{
    return hour.value_or(fallbackHour(block)) >= 12 ? QStringLiteral("PM") : QStringLiteral("AM");
}

// Wheel 12 becomes 0, so 12 in the morning stores 0 (midnight) and in the afternoon stores 12
// (noon).
qint64 hourForWheel(int wheel, std::optional<qint64> hour, Block block)
{
    return wheel % 12 + (isAfternoon(hour, block) ? 12 : 0);
}

// A meridiem that already matches the hour, or any other string, leaves the hour, or its fallback,
// unchanged.
qint64 hourForMeridiem(const QString& meridiem, std::optional<qint64> hour, Block block)
{
    const qint64 h = hour.value_or(fallbackHour(block));
    if (meridiem == QLatin1String("PM") && h < 12) return h + 12;
    if (meridiem == QLatin1String("AM") && h >= 12) return h - 12;
    return h;
}

QString formatTime(qint64 hour, qint64 minute)
{
    // As the wheels above show it, also where the locale writes times in 24 hours.
    QTime time { int(hour), int(minute) };
    // An out-of-range pair such as 25:00 gives an invalid QTime and is shown as the current time.
    if (!time.isValid()) time = QTime::currentTime();
    const int h = time.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(h == 0 ? 12 : h)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString timeSummary(const OnboardingState& state)
{
    QString summary = formatTime(state.exactHour.value_or(8), state.exactMinute.value_or(0));
    if (state.frequency == ReadingFrequency::twiceDaily)
        summary += QStringLiteral(" and ")
            + formatTime(state.secondExactHour.value_or(18), state.secondExactMinute.value_or(0));
    return summary;
}

} // namespace TimeWheels
