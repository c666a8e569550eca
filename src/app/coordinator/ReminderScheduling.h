#pragma once
// Where the coordinator announces the next reading session; the desktop notification
// service stands behind it in the app, a counter in tests.
#include <QDateTime>

class ReminderScheduling {
public:
    virtual ~ReminderScheduling() = default;
    // Replaces the one pending reminder by one for `date`.
    virtual void scheduleNotification(const QDateTime& date) = 0;
};
