/*
 * Sends the onboarding permission requests through one process-wide set of services that can be
 * replaced, built from the desktop's own on first use, and ends each request with a permissions
 * refresh. A flag makes the first untrusted accessibility request in a run show the prompt and
 * later ones open the settings; setServices clears it.
 */
#include "app/shell/AppPermissions.h"

#include "app/shell/AccessibilityPrompt.h"
#include "platform/AccessibilityTrust.h"
#include "platform/AppEnvironment.h"
#include "platform/DesktopNotifications.h"
#include "platform/PermissionRefresh.h"

namespace AppPermissions {
namespace {

struct State {
    std::optional<Services> services;
    bool promptedAccessibility = false;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

Services desktopServices()
{
    return Services {
        .notifications = std::make_shared<DesktopNotifications>(),
        .setLaunchAtLogin = &LaunchAtLogin::set,
        .launchAtLoginStatus = &LaunchAtLogin::status,
        .openLoginItemSettings = &LaunchAtLogin::openApprovalSettings,
        .accessibilityTrusted = &AccessibilityTrust::isTrusted,
        // The stored answer is the only setting there is, so both ask the same question.
        .promptAccessibility = &AccessibilityPrompt::show,
        .openAccessibilitySettings = &AccessibilityPrompt::show,
    };
}

void setServices(Services services)
{
    state().services = std::move(services);
    state().promptedAccessibility = false;
}

const Services& services()
{
    // Built lazily, so a test that calls setServices before any request never builds the desktop
    // services.
    if (!state().services) state().services = desktopServices();
    return *state().services;
}

void requestNotifications()
{
    // Outside the bundle nothing is asked and no refresh is posted.
    if (!AppEnvironment::isAppBundle()) return;
    // Captured by value in the callback, so the center stays alive even if setServices replaces it
    // before the answer comes.
    const std::shared_ptr<NotificationCenter> center = services().notifications;
    center->authorizationStatus([center](NotificationCenter::Authorization status) {
        switch (status) {
        case NotificationCenter::Authorization::denied:
            center->openSettings();
            break;
        case NotificationCenter::Authorization::notDetermined:
            // The user's answer, whichever it is, posts its own refresh on top of the one below.
            center->requestAuthorization([](bool) { PermissionRefresh::post(); });
            break;
        case NotificationCenter::Authorization::granted:
            break;
        }
        PermissionRefresh::post();
    });
}

void setLaunchAtLogin(bool on)
{
    const Services& s = services();
    s.setLaunchAtLogin(on);
    if (on && s.launchAtLoginStatus() == LaunchAtLogin::Status::requiresApproval) s.openLoginItemSettings();
    PermissionRefresh::post();
}

void promptAccessibility()
{
    const Services& s = services();
    // When already trusted, nothing is shown and the flag stays as it is, but the refresh still
    // goes out.
    if (!s.accessibilityTrusted()) {
        if (state().promptedAccessibility) {
            s.openAccessibilitySettings();
        } else {
            state().promptedAccessibility = true;
            s.promptAccessibility();
        }
    }
    PermissionRefresh::post();
}

bool promptedAccessibility()
{
    return state().promptedAccessibility;
}

} // namespace AppPermissions
