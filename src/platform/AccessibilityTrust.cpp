#include "platform/AccessibilityTrust.h"

#include <QGuiApplication>
#include <QSettings>

namespace AccessibilityTrust {
namespace {
const QString allowedKey = QStringLiteral("tomelio.accessibilityAllowed");

std::optional<bool>& forcedGrab()
{
    static std::optional<bool> value;
    return value;
}
} // namespace

bool isTrusted()
{
    return allowed() && canGrabKeyboard();
}

bool allowed()
{
    return QSettings().value(allowedKey, false).toBool();
}

void setAllowed(bool allowed)
{
    QSettings().setValue(allowedKey, allowed);
}

bool canGrabKeyboard()
{
    if (forcedGrab()) return *forcedGrab();
    // Wayland compositors hand the keyboard to no client; only X11 lets an app hold it.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void setCanGrabKeyboardOverride(std::optional<bool> value)
{
    forcedGrab() = value;
}

} // namespace AccessibilityTrust
