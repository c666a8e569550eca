#pragma once
// Keeping other apps away from the keyboard and the pointer while a session is up: an input grab,
// allowed only while accessibility trust holds. The panel takes it through this seam so tests can
// fake trust.
#include <QPointer>
#include <QTimer>

class QWidget;

class KioskControl {
public:
    virtual ~KioskControl() = default;

    virtual bool trusted() const = 0;
    // The widget that holds the keyboard and the pointer now, if any.
    virtual QWidget* inputHolder() const = 0;
    // Gives the keyboard and the pointer to `holder`; nullptr releases both.
    virtual void holdInput(QWidget* holder) = 0;
};

// Asks an X11 window manager to show `window` on every workspace, so that switching workspace
// never uncovers the desktop. Nothing happens elsewhere or before the window exists.
void showOnEveryWorkspace(QWidget* window);

// Asks an X11 window manager to show, raise and focus `window` again after it hid it itself
// (another workspace, the desktop shown, minimised). Qt asks nothing for a window that is not
// mapped, and hiding and showing it again would lose its full-screen state: the window manager
// clears that state on the withdrawn window after Qt has set it for the new map.
void bringBackFromWindowManager(QWidget* window);

// Trust from AccessibilityTrust; the grab is the X server's, on X11 only. While a holder is set
// the grab is taken on every focus change and tried again every half second until the X server
// grants it: the X server drops it while the window manager has the holder unmapped, and another
// client may take it in that moment.
class DesktopKiosk : public KioskControl {
public:
    DesktopKiosk();
    ~DesktopKiosk() override;

    bool trusted() const override;
    QWidget* inputHolder() const override;
    void holdInput(QWidget* holder) override;

private:
    void reclaim();

    QPointer<QWidget> m_holder;
    QTimer m_keepalive;
};
