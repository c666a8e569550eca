#pragma once
// Keeping other apps away from the keyboard while a session is up: a keyboard grab, allowed only
// while accessibility trust holds. The panel takes it through this seam so tests can fake trust.
class QWidget;

class KioskControl {
public:
    virtual ~KioskControl() = default;

    virtual bool trusted() const = 0;
    // The widget that holds the keyboard now, if any.
    virtual QWidget* keyboardHolder() const = 0;
    // Gives the keyboard to `holder`; nullptr releases it.
    virtual void holdKeyboard(QWidget* holder) = 0;
};

// Trust from AccessibilityTrust, the grab from Qt.
class DesktopKiosk : public KioskControl {
public:
    bool trusted() const override;
    QWidget* keyboardHolder() const override;
    void holdKeyboard(QWidget* holder) override;
};
