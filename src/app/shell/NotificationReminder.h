#pragma once
// The one reminder "tomelio.fire" before the next reading session. The desktop has no scheduled
// notifications, so the running app keeps the pending one and checks the wall clock with a
// short timer (a long one would drift through suspend and clock changes). The trigger is the
// date's minute; a minute already begun or past is never delivered.
#include "app/coordinator/ReminderScheduling.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NotificationReminder : public QObject, public ReminderScheduling {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static QString identifier() { return QStringLiteral("tomelio.fire"); }
    static QString title() { return QStringLiteral("Time to read"); }
    static QString body() { return QStringLiteral("Your daily reading is waiting."); }

    explicit NotificationReminder(
        std::shared_ptr<NotificationCenter> center, Clock clock = {}, QObject* parent = nullptr);

    // Only from the application itself; replaces the pending reminder.
    void scheduleNotification(const QDateTime& date) override;

    // The minute the pending reminder is due, if one is pending.
    std::optional<QDateTime> pendingTrigger() const { return m_trigger; }

    // Delivers the pending reminder when its minute has come, else waits again.
    void check();

    // Longest wait between two looks at the wall clock.
    std::chrono::milliseconds checkInterval { 30000 };
    const QTimer& timer() const { return m_timer; }

private:
    void arm();

    std::shared_ptr<NotificationCenter> m_center;
    Clock m_clock;
    std::optional<QDateTime> m_trigger;
    QTimer m_timer;
};
