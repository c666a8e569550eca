#include "app/coordinator/SessionCoordinator.h"

namespace {
bool isTimeOfDay(qint64 hour, qint64 minute)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}
} // namespace

void SessionCoordinator::finishScheduleChange(const QDateTime& now)
{
    m_schedule.pendingFire.reset();
    arm(now);
    persist();
}

void SessionCoordinator::applyOnboarding(const OnboardingState& answers, const QDateTime& now)
{
    const Calendar cal = calendar();
    setProfileName(answers.trimmedName());
    // The answers are checked like every other setter's input, so a draft edited by hand
    // cannot plant an impossible time.
    if (answers.exactHour && answers.exactMinute && isTimeOfDay(*answers.exactHour, *answers.exactMinute)) {
        m_schedule.exactHour = *answers.exactHour;
        m_schedule.exactMinute = *answers.exactMinute;
    }
    m_schedule.frequency = answers.frequency;
    const bool validSecond = answers.secondExactHour && answers.secondExactMinute
        && isTimeOfDay(*answers.secondExactHour, *answers.secondExactMinute);
    m_schedule.secondHour = validSecond ? answers.secondExactHour : std::nullopt;
    m_schedule.secondMinute = validSecond ? answers.secondExactMinute : std::nullopt;
    m_schedule.anchorDay = cal.startOfDay(now);
    m_keptSettings.remove(QStringLiteral("schedule"));
    if (answers.goal && answers.goal->isValid()) {
        m_goal = *answers.goal;
        m_keptSettings.remove(QStringLiteral("goal"));
        Q_EMIT goalChanged();
    }
    setOnboarded(true);
    finishScheduleChange(now);
}

void SessionCoordinator::setFrequency(ReadingFrequency frequency, const QDateTime& now)
{
    m_keptSettings.remove(QStringLiteral("schedule"));
    m_schedule.frequency = frequency;
    if (frequency == ReadingFrequency::every3Days || frequency == ReadingFrequency::weekly) {
        m_schedule.anchorDay = calendar().startOfDay(now);
    } else if (frequency == ReadingFrequency::twiceDaily && !m_schedule.secondHour) {
        m_schedule.secondHour = 18;
        m_schedule.secondMinute = 0;
    }
    m_schedule.nextOverride.reset();
    finishScheduleChange(now);
}

void SessionCoordinator::setFirstTime(qint64 hour, qint64 minute, const QDateTime& now)
{
    if (!isTimeOfDay(hour, minute)) return;
    m_keptSettings.remove(QStringLiteral("schedule"));
    m_schedule.exactHour = hour;
    m_schedule.exactMinute = minute;
    m_schedule.nextOverride.reset();
    finishScheduleChange(now);
}

void SessionCoordinator::setSecondTime(qint64 hour, qint64 minute, const QDateTime& now)
{
    if (!isTimeOfDay(hour, minute)) return;
    m_keptSettings.remove(QStringLiteral("schedule"));
    m_schedule.secondHour = hour;
    m_schedule.secondMinute = minute;
    m_schedule.nextOverride.reset();
    finishScheduleChange(now);
}

void SessionCoordinator::setNextTime(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !(date > now)) return;
    m_keptSettings.remove(QStringLiteral("schedule"));
    const QTime local = date.toTimeZone(calendar().zone()).time();
    m_schedule.exactHour = local.hour();
    m_schedule.exactMinute = local.minute();
    m_schedule.nextOverride = date;
    finishScheduleChange(now);
}

void SessionCoordinator::clearNextOverride(const QDateTime& now)
{
    m_keptSettings.remove(QStringLiteral("schedule"));
    m_schedule.nextOverride.reset();
    finishScheduleChange(now);
}

void SessionCoordinator::setGoal(const ReadingGoal& goal, const QDateTime& now)
{
    if (!goal.isValid()) return;
    m_goal = goal;
    m_keptSettings.remove(QStringLiteral("goal"));
    Q_EMIT goalChanged();
    finishScheduleChange(now);
}

void SessionCoordinator::settingsChanged(const QDateTime& now)
{
    finishScheduleChange(now);
}
