#include "app/shell/KioskControl.h"

#include "platform/AccessibilityTrust.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int grabRetries = 20;
constexpr int grabRetryMs = 100;

// X11 refuses a grab for a window the window manager has not mapped yet, and QWidget does not
// retry; keep asking until the panel is on screen and the grab is ours.
void confirmGrab(QPointer<QWidget> holder, int retriesLeft)
{
    if (!holder || QWidget::keyboardGrabber() != holder) return;
    QWindow* window = holder->windowHandle();
    if (window && window->isExposed() && window->setKeyboardGrabEnabled(true)) return;
    if (retriesLeft > 0)
        QTimer::singleShot(
            grabRetryMs, holder, [holder, retriesLeft] { confirmGrab(holder, retriesLeft - 1); });
}

} // namespace

bool DesktopKiosk::trusted() const
{
    return AccessibilityTrust::isTrusted();
}

QWidget* DesktopKiosk::keyboardHolder() const
{
    return QWidget::keyboardGrabber();
}

void DesktopKiosk::holdKeyboard(QWidget* holder)
{
    if (holder) {
        holder->grabKeyboard();
        confirmGrab(holder, grabRetries);
    } else if (QWidget* current = QWidget::keyboardGrabber()) {
        current->releaseKeyboard();
    }
}
