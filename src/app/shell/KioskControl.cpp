#include "app/shell/KioskControl.h"

#include "platform/AccessibilityTrust.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr int grabRetries = 20;
constexpr int grabRetryMs = 100;

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool succeeded(auto* reply)
{
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return ok;
}

// The grabs are the X server's own, not QWidget's: a widget grab would send every key and click
// to the grabbing window instead of the widget under the pointer or in focus. Owner events
// leave input to Tomelio's own windows (every panel, on every screen) as it is; everything
// else goes nowhere.
bool grabInput(xcb_connection_t* connection, xcb_window_t window)
{
    const auto keyboard = xcb_grab_keyboard(
        connection, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const auto pointer = xcb_grab_pointer(connection, 1, window, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
        XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    const bool keyboardHeld = succeeded(xcb_grab_keyboard_reply(connection, keyboard, nullptr));
    const bool pointerHeld = succeeded(xcb_grab_pointer_reply(connection, pointer, nullptr));
    return keyboardHeld && pointerHeld;
}

// X refuses a grab for a window the window manager has not mapped yet; keep asking until the
// panel is on screen and both grabs are ours.
void confirmGrab(QPointer<QWidget> holder, std::weak_ptr<QPointer<QWidget>> current, int retriesLeft)
{
    xcb_connection_t* connection = x11Connection();
    const auto stillCurrent = current.lock();
    if (!holder || !stillCurrent || *stillCurrent != holder || !connection) return;
    QWindow* window = holder->windowHandle();
    if (window && window->isExposed() && grabInput(connection, xcb_window_t(window->winId()))) return;
    if (retriesLeft > 0)
        QTimer::singleShot(grabRetryMs, holder,
            [holder, current, retriesLeft] { confirmGrab(holder, current, retriesLeft - 1); });
}

void releaseInput()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection) return;
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

} // namespace

DesktopKiosk::~DesktopKiosk()
{
    if (*m_holder) releaseInput();
}

bool DesktopKiosk::trusted() const
{
    return AccessibilityTrust::isTrusted();
}

QWidget* DesktopKiosk::inputHolder() const
{
    return *m_holder;
}

void DesktopKiosk::holdInput(QWidget* holder)
{
    if (*m_holder && !holder) releaseInput();
    *m_holder = holder;
    if (holder) confirmGrab(holder, m_holder, grabRetries);
}
