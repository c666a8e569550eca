#include "app/shell/KioskControl.h"

#include "platform/AccessibilityTrust.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr auto keepaliveInterval = std::chrono::milliseconds(500);

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The master pointer this client's input goes through.
std::optional<xcb_input_device_id_t> clientPointer(xcb_connection_t* connection)
{
    auto* reply = xcb_input_xi_get_client_pointer_reply(
        connection, xcb_input_xi_get_client_pointer(connection, XCB_NONE), nullptr);
    if (!reply) return std::nullopt;
    const std::optional<xcb_input_device_id_t> device
        = reply->set ? std::optional<xcb_input_device_id_t>(reply->deviceid) : std::nullopt;
    std::free(reply);
    return device;
}

bool succeeded(auto* reply)
{
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return ok;
}

// The grabs are the X server's own, not QWidget's: a widget grab would send every key and click
// to the grabbing window instead of the widget under the pointer or in focus. Owner events leave
// input to Tomelio's own windows (every panel, on every screen) as it is. Qt reads the pointer
// through XInput 2, which a core pointer grab would silence, so the pointer is grabbed through
// XInput 2, naming the events Qt reads or they would not reach its windows either.
bool grabInput(xcb_connection_t* connection, xcb_window_t window)
{
    const std::optional<xcb_input_device_id_t> pointer = clientPointer(connection);
    if (!pointer) return false;
    const auto keyboardGrab = xcb_grab_keyboard(
        connection, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const uint32_t pointerEvents = XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS
        | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_MOTION
        | XCB_INPUT_XI_EVENT_MASK_ENTER | XCB_INPUT_XI_EVENT_MASK_LEAVE;
    const auto pointerGrab = xcb_input_xi_grab_device(connection, window, XCB_CURRENT_TIME, XCB_NONE,
        *pointer, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_INPUT_GRAB_OWNER_OWNER, 1, &pointerEvents);
    const bool keyboardHeld = succeeded(xcb_grab_keyboard_reply(connection, keyboardGrab, nullptr));
    const bool pointerHeld = succeeded(xcb_input_xi_grab_device_reply(connection, pointerGrab, nullptr));
    return keyboardHeld && pointerHeld;
}

void releaseInput()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection) return;
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    if (const auto pointer = clientPointer(connection))
        xcb_input_xi_ungrab_device(connection, XCB_CURRENT_TIME, *pointer);
    xcb_flush(connection);
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A request to the window manager about one of our windows: an extended window manager hints
// client message sent to the root window.
void askWindowManager(QWidget* window, const char* request, std::array<uint32_t, 3> data)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window || !window->internalWinId()) return;
    const xcb_atom_t type = atom(connection, request);
    if (type == XCB_ATOM_NONE) return;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->internalWinId());
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

} // namespace

void showOnEveryWorkspace(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window || !window->internalWinId()) return;
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) return;
    constexpr uint32_t everyDesktop = 0xFFFFFFFF;
    // Read by the window manager when it takes on a window that is not mapped yet...
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->internalWinId()), desktop,
        XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    // ...and a mapped one moves only when the window manager is asked (1: by the application).
    askWindowManager(window, "_NET_WM_DESKTOP", { everyDesktop, 1, 0 });
}

void bringBackFromWindowManager(QWidget* window)
{
    // 2: asked on the user's behalf, as a pager would, which no focus-stealing rule turns down.
    askWindowManager(window, "_NET_ACTIVE_WINDOW", { 2, XCB_CURRENT_TIME, 0 });
}

DesktopKiosk::DesktopKiosk()
{
    m_keepalive.setInterval(keepaliveInterval);
    QObject::connect(&m_keepalive, &QTimer::timeout, [this] { reclaim(); });
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &m_keepalive, [this] { reclaim(); });
}

DesktopKiosk::~DesktopKiosk()
{
    if (m_holder) releaseInput();
}

bool DesktopKiosk::trusted() const
{
    return AccessibilityTrust::isTrusted();
}

QWidget* DesktopKiosk::inputHolder() const
{
    return m_holder;
}

void DesktopKiosk::holdInput(QWidget* holder)
{
    if (m_holder && !holder) releaseInput();
    m_holder = holder;
    if (!holder) {
        m_keepalive.stop();
        return;
    }
    reclaim();
}

void DesktopKiosk::reclaim()
{
    if (!m_holder) {
        m_keepalive.stop();
        return;
    }
    // An open menu or list holds the input through Qt's own grab until it closes.
    if (QApplication::activePopupWidget()) {
        if (!m_keepalive.isActive()) m_keepalive.start();
        return;
    }
    xcb_connection_t* connection = x11Connection();
    QWindow* window = m_holder->windowHandle();
    // X refuses a grab for a window that is not on screen, or while another client holds one; the
    // next check tries again. A grab once taken lasts until the window leaves the screen, which
    // the panel follows and answers with a new hold: checking it meanwhile would only wake the
    // process. Grabbing again what this client holds changes nothing.
    if (connection && window && window->isExposed() && grabInput(connection, xcb_window_t(window->winId())))
        m_keepalive.stop();
    else if (!m_keepalive.isActive())
        m_keepalive.start();
}
