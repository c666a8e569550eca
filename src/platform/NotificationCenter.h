#pragma once
// Where desktop notifications go: asked for permission, shown, and where to grant them by hand.
// The app talks to the desktop's notification service; tests use a fake.
#include <QString>

#include <functional>

class NotificationCenter {
public:
    enum class Authorization { notDetermined, denied, granted };

    virtual ~NotificationCenter() = default;

    // Both answer once, later, on the GUI thread (never from inside the call).
    virtual void authorizationStatus(std::function<void(Authorization)> done) = 0;
    virtual void requestAuthorization(std::function<void(bool granted)> done) = 0;

    // Shows a notification now; a failure goes unnoticed.
    virtual void show(const QString& title, const QString& body) = 0;

    // Opens the desktop's page for granting notifications; false when there is none.
    virtual bool openSettings() = 0;
};
