#include "app/shell/KioskControl.h"

#include "platform/AccessibilityTrust.h"

#include <QWidget>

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
    if (holder)
        holder->grabKeyboard();
    else if (QWidget* current = QWidget::keyboardGrabber())
        current->releaseKeyboard();
}
