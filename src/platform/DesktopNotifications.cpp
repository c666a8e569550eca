#include "platform/DesktopNotifications.h"

#include "core/AppInfo.h"

#include <QDBusPendingCallWatcher>
#include <QTimer>
#include <QVariantMap>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// A service that is not there answers with an error at once; a hung one should not keep
// the permission row waiting for D-Bus's default 25 seconds.
constexpr int answerTimeoutMs = 5000;
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

QDBusMessage DesktopNotifications::call(const QString& method) const
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

void DesktopNotifications::whenAnswered(const QDBusMessage& message, std::function<void(bool)> done)
{
    if (!m_bus.isConnected()) {
        // Keep the promise of answering later, never from inside the call.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            done(!w->isError());
        });
}

void DesktopNotifications::authorizationStatus(std::function<void(Authorization)> done)
{
    // A service that is not running yet may still be started by the bus when asked for real.
    whenAnswered(call(QStringLiteral("GetServerInformation")), [done = std::move(done)](bool answered) {
        done(answered ? Authorization::granted : Authorization::notDetermined);
    });
}

void DesktopNotifications::requestAuthorization(std::function<void(bool)> done)
{
    whenAnswered(call(QStringLiteral("GetCapabilities")), std::move(done));
}

void DesktopNotifications::show(const QString& title, const QString& body)
{
    if (!m_bus.isConnected()) return;
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << AppInfo::name() << 0u << QString() << title << body << QStringList() << QVariantMap()
            << qint32(-1);
    m_bus.asyncCall(message, answerTimeoutMs);
}

bool DesktopNotifications::openSettings()
{
    // Desktops keep notification settings in their own control centres, under no common address.
    return false;
}
