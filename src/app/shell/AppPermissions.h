#pragma once
// The three optional permissions onboarding asks for (notifications, starting at login, holding
// the keyboard during sessions). Each request ends with a permissions refresh on the GUI thread,
// from which callers read the outcome.
#include "platform/LaunchAtLogin.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <memory>

namespace AppPermissions {

// What the requests reach; tests replace it.
struct Services {
    std::shared_ptr<NotificationCenter> notifications;
    std::function<void(bool on)> setLaunchAtLogin;
    std::function<LaunchAtLogin::Status()> launchAtLoginStatus;
    std::function<void()> openLoginItemSettings;
    std::function<bool()> accessibilityTrusted;
    std::function<void()> promptAccessibility;
    std::function<void()> openAccessibilitySettings;
};

// The desktop's services (notifications over the session bus).
Services desktopServices();
// Replaces the services and forgets that accessibility was prompted for.
void setServices(Services services);
const Services& services();

// Notifications: only from the application itself; asks when not yet decided, opens the
// desktop's settings when refused.
void requestNotifications();
void setLaunchAtLogin(bool on);
// The first call in a run asks; later ones open the settings for it.
void promptAccessibility();
bool promptedAccessibility();

} // namespace AppPermissions
