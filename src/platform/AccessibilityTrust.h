#pragma once
// Whether a reading session may hold the keyboard. The user answers once, in Tomelio's own
// dialog; the answer is kept in the setting "tomelio.accessibilityAllowed". Holding the keyboard
// also needs a desktop session that lets an app grab it (X11; never Wayland).
#include <optional>

namespace AccessibilityTrust {

// The user allowed it and the session can grab the keyboard.
bool isTrusted();

// The stored answer; false until the user allowed it.
bool allowed();
void setAllowed(bool allowed);

// True on X11, unless overridden.
bool canGrabKeyboard();

// Forces canGrabKeyboard() (tests); nothing restores the platform check.
void setCanGrabKeyboardOverride(std::optional<bool> value);

} // namespace AccessibilityTrust
