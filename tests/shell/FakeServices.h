#pragma once
// Stand-ins for the desktop services the permission and reminder code reaches.
#include "platform/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QTimer>

class FakeNotificationCenter : public NotificationCenter {
public:
    Authorization status = Authorization::granted;
    bool grantOnRequest = true;
    int statusQueries = 0;
    int requests = 0;
    int settingsOpened = 0;
    QList<std::pair<QString, QString>> shown;

    void authorizationStatus(std::function<void(Authorization)> done) override
    {
        ++statusQueries;
        QTimer::singleShot(0, [done, s = status] { done(s); });
    }
    void requestAuthorization(std::function<void(bool)> done) override
    {
        ++requests;
        // The user takes a moment to answer.
        QTimer::singleShot(50, [done, g = grantOnRequest] { done(g); });
    }
    void show(const QString& title, const QString& body) override { shown.append({ title, body }); }
    // Desktops have no common page for notification settings.
    bool openSettings() override
    {
        ++settingsOpened;
        return false;
    }
};
