#include "features/onboarding/TimeWheels.h"

#include "ui/TimeFormat.h"

#include <QDateTime>
#include <QLocale>

namespace TimeWheels {

namespace {

qint64 fallbackHour(Block block)
{
    return block == Block::first ? 8 : 20;
}

bool isAfternoon(std::optional<qint64> hour, Block block)
{
    return hour ? *hour >= 12 : block == Block::second;
}

} // namespace

int hour12(std::optional<qint64> hour, Block block)
{
    const qint64 h = hour.value_or(fallbackHour(block)) % 12;
    return h == 0 ? 12 : int(h);
}

QString meridiem(std::optional<qint64> hour, Block block)
{
    return hour.value_or(fallbackHour(block)) >= 12 ? QStringLiteral("PM") : QStringLiteral("AM");
}

qint64 hourForWheel(int wheel, std::optional<qint64> hour, Block block)
{
    return wheel % 12 + (isAfternoon(hour, block) ? 12 : 0);
}

qint64 hourForMeridiem(const QString& meridiem, std::optional<qint64> hour, Block block)
{
    const qint64 h = hour.value_or(fallbackHour(block));
    if (meridiem == QLatin1String("PM") && h < 12) return h + 12;
    if (meridiem == QLatin1String("AM") && h >= 12) return h - 12;
    return h;
}

QString formatTime(qint64 hour, qint64 minute)
{
    const QTime time { int(hour), int(minute) };
    return QLocale().toString(time.isValid() ? time : QTime::currentTime(), shortTimeFormat());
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
