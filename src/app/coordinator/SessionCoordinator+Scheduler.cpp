#include "app/coordinator/SessionCoordinator.h"

void SessionCoordinator::tick(const QDateTime& now)
{
    const Calendar cal = calendar();
    const DailySchedule beforeReset = m_schedule;
    m_schedule.resetPostponeIfNewDay(now, cal);
    if (m_schedule != beforeReset) {
        Q_EMIT scheduleChanged();
        persist();
    }
    if (!m_onboarded || m_active || m_books.isEmpty()) return;

    const std::optional<QDateTime> pendingBefore = m_schedule.pendingFire;
    const FireDecision decision = m_schedule.step(now, cal);
    if (decision.isWait() && m_schedule.pendingFire == pendingBefore) return;
    Q_EMIT scheduleChanged();
    persist();
    scheduleReminder();
    if (decision.isFire() && decision.missed()) {
        m_missedBanner = QStringLiteral("Yesterday missed \u2014 read today's pages to restart your streak.");
        Q_EMIT missedBannerChanged();
    }
    if (decision.isFire()) fire(now);
}

void SessionCoordinator::arm(const QDateTime& now)
{
    m_schedule.step(now, calendar());
    Q_EMIT scheduleChanged();
    scheduleReminder();
}

void SessionCoordinator::scheduleReminder()
{
    if (m_schedule.pendingFire && m_env.reminder)
        m_env.reminder->scheduleNotification(*m_schedule.pendingFire);
}
