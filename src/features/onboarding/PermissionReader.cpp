/*
 * Reads the three permission statuses from their sources into Flags and writes them into an
 * onboarding state. The login item and keyboard trust are read at once. The notification status is
 * asked for only when a notification center is given and the process is the application itself,
 * and its answer may come later. refresh defers the write to a later turn of the owner's event
 * loop and skips it when nothing would change. refreshSoon repeats that read twice more after a
 * delay.
 */
#include "features/onboarding/PermissionReader.h"

#include "platform/AccessibilityTrust.h"
#include "platform/AppEnvironment.h"

#include <QTimer>

namespace PermissionReader {

Sources Sources::desktop(NotificationCenter* notifications)
{
    return { AccessibilityTrust::isTrusted, LaunchAtLogin::status, AppEnvironment::isAppBundle,
        notifications };
}

Flags flags(LaunchAtLogin::Status loginItem, bool accessibility,
    std::optional<NotificationCenter::Authorization> notifications)
{
    Flags result;
    if (notifications) result.notifications = *notifications == NotificationCenter::Authorization::granted;
    result.launchAtLogin = loginItem == LaunchAtLogin::Status::enabled;
    result.launchAtLoginNeedsApproval = loginItem == LaunchAtLogin::Status::requiresApproval;
    result.accessibility = accessibility;
    return result;
}

void apply(OnboardingState& state, const Flags& flags)
{
    if (flags.notifications) state.notificationsGranted = *flags.notifications;
    state.launchAtLoginEnabled = flags.launchAtLogin;
    state.launchAtLoginNeedsApproval = flags.launchAtLoginNeedsApproval;
    state.accessibilityTrusted = flags.accessibility;
}

void current(const Sources& sources, std::function<void(Flags)> done)
{
    // A missing login item source reads as off, and a missing trust source below as untrusted.
    const LaunchAtLogin::Status loginItem
        = sources.loginItem ? sources.loginItem() : LaunchAtLogin::Status::off;
    const bool trusted = sources.accessibilityTrusted && sources.accessibilityTrusted();
    const bool askNotifications = sources.notifications && sources.isAppBundle && sources.isAppBundle();
    if (!askNotifications) {
        done(flags(loginItem, trusted, std::nullopt));
        return;
    }
    // The login and trust values captured here are those read now, not when the notification
    // center answers.
    sources.notifications->authorizationStatus(
        [loginItem, trusted, done = std::move(done)](NotificationCenter::Authorization authorization) {
            done(flags(loginItem, trusted, authorization));
        });
}

void refresh(const Sources& sources, const Binding& binding)
{
    current(sources, [binding](Flags reading) {
        // With the owner gone the reading is dropped, and using the owner as the timer's context
        // also drops the write if the owner dies before that turn comes.
        if (!binding.owner) return;
        QTimer::singleShot(0, binding.owner.data(), [binding, reading] {
            OnboardingState updated = binding.get();
            apply(updated, reading);
            // Compared with the state as it stands on that turn, so a once-a-second poll that
            // finds nothing new never calls set.
            if (!(updated == binding.get())) binding.set(updated);
        });
    });
}

void refreshSoon(const Sources& sources, const Binding& binding)
{
    refresh(sources, binding);
    // Without an owner there is nothing for the later readings to write into, so none are
    // scheduled.
    if (!binding.owner) return;
    for (const int delay : { 500, 1500 })
        QTimer::singleShot(delay, binding.owner.data(), [sources, binding] { refresh(sources, binding); });
}

} // namespace PermissionReader
