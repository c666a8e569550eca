#include "ui/ScrollKeys.h"

#include <QScrollBar>

namespace ScrollKeys {

bool scroll(QScrollBar* bar, int key, bool arrows)
{
    QAbstractSlider::SliderAction action;
    switch (key) {
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    case Qt::Key_Down:
        if (!arrows) return false;
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_Up:
        if (!arrows) return false;
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    default:
        return false;
    }
    bar->triggerAction(action);
    return true;
}

} // namespace ScrollKeys
