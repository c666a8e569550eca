#pragma once
// org.freedesktop.Notifications over a D-Bus connection (the session bus in the app). Calls
// are asynchronous; notifications count as granted when the service answers.
#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

class DesktopNotifications : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    explicit DesktopNotifications(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void authorizationStatus(std::function<void(Authorization)> done) override;
    void requestAuthorization(std::function<void(bool granted)> done) override;
    void show(const QString& title, const QString& body) override;
    bool openSettings() override;

private:
    QDBusMessage call(const QString& method) const;
    void whenAnswered(const QDBusMessage& message, std::function<void(bool answered)> done);

    QDBusConnection m_bus;
};
