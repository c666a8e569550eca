#include "app/shell/NotificationReminder.h"

#include "platform/AppEnvironment.h"

NotificationReminder::NotificationReminder(
    std::shared_ptr<NotificationCenter> center, Clock clock, QObject* parent)
    : QObject(parent)
    , m_center(std::move(center))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &NotificationReminder::check);
}

void NotificationReminder::scheduleNotification(const QDateTime& date)
{
    if (!AppEnvironment::isAppBundle()) return;
    m_trigger.reset();
    m_timer.stop();
    if (!date.isValid()) return;
    const QDateTime local = date.toLocalTime();
    const QDateTime trigger(local.date(), QTime(local.time().hour(), local.time().minute()));
    // A minute that has begun already would have to be delivered late, or at once.
    if (trigger <= m_clock()) return;
    m_trigger = trigger;
    arm();
}

void NotificationReminder::check()
{
    if (!m_trigger) return;
    if (m_clock() < *m_trigger) {
        arm();
        return;
    }
    m_trigger.reset();
    if (m_center) m_center->show(title(), body());
}

void NotificationReminder::arm()
{
    const qint64 untilDue = m_clock().msecsTo(*m_trigger);
    m_timer.start(int(std::clamp<qint64>(untilDue, 0, checkInterval.count())));
}
