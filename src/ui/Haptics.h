#pragma once
// Haptic feedback. Linux desktops have no haptic device, so the application's performer does nothing;
// tests inject a counting one.

class HapticFeedback {
public:
    virtual ~HapticFeedback() = default;
    // The light "alignment" tap given when a picker settles on a new value.
    virtual void performAlignment() = 0;
};

class NoHapticFeedback final : public HapticFeedback {
public:
    void performAlignment() override { }
};

namespace Haptics {
// The process-wide performer (the no-op one).
HapticFeedback& defaultPerformer();
} // namespace Haptics
