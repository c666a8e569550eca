#pragma once
// Tells when the system wakes from sleep: logind's PrepareForSleep(false) on the system bus.
// Without a system bus it never reports a wake.
#include <QDBusConnection>
#include <QObject>

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // Whether the watcher listens (a bus was there and the match was accepted).
    bool isWatching() const { return m_watching; }

signals:
    void woke();

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};
