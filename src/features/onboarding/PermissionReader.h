#pragma once
// Reads the three optional permissions from the desktop (notifications, the login item and
// keyboard trust) into the onboarding answers. It keeps nothing: the desktop holds the truth.
#include "core/model/OnboardingState.h"
#include "platform/LaunchAtLogin.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <functional>
#include <optional>

namespace PermissionReader {

struct Flags {
    // None when the notification status was not read (not the application itself).
    std::optional<bool> notifications;
    bool launchAtLogin = false;
    bool launchAtLoginNeedsApproval = false;
    bool accessibility = false;

    bool operator==(const Flags&) const = default;
};

// Where the statuses come from; the defaults read the desktop's.
struct Sources {
    std::function<bool()> accessibilityTrusted;
    std::function<LaunchAtLogin::Status()> loginItem;
    std::function<bool()> isAppBundle;
    // Asked only from the application itself; none leaves the status unread.
    NotificationCenter* notifications = nullptr;

    static Sources desktop(NotificationCenter* notifications);
};

// The onboarding state a reading is written into, for as long as `owner` lives.
struct Binding {
    QPointer<QObject> owner;
    std::function<OnboardingState()> get;
    std::function<void(const OnboardingState&)> set;
};

Flags flags(LaunchAtLogin::Status loginItem, bool accessibility,
    std::optional<NotificationCenter::Authorization> notifications);
// Copies the flags in; an unread notification status leaves `notificationsGranted` alone.
void apply(OnboardingState& state, const Flags& flags);
// Reads the statuses; `done` runs at once without notifications to ask, else when they answer.
void current(const Sources& sources, std::function<void(Flags)> done);
// Reads and, on a later turn of the event loop, writes the state only when the reading changes it.
void refresh(const Sources& sources, const Binding& binding);
// For changes the desktop applies late: now, and again after 0.5 and 1.5 seconds.
void refreshSoon(const Sources& sources, const Binding& binding);

} // namespace PermissionReader
