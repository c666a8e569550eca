#include "ui/SidewaysWheel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

class SidewaysWheel : public QObject {
public:
    explicit SidewaysWheel(QAbstractScrollArea* area)
        : QObject(area)
        , m_area(area)
    {
        area->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        const bool vertical = pixels.isNull() ? std::abs(angle.y()) > std::abs(angle.x())
                                              : std::abs(pixels.y()) > std::abs(pixels.x());
        if (!vertical) return QObject::eventFilter(watched, event);
        QScrollBar* bar = m_area->horizontalScrollBar();
        const int delta = pixels.isNull()
            ? angle.y() * bar->singleStep() * QApplication::wheelScrollLines() / 120
            : pixels.y();
        bar->setValue(bar->value() - delta);
        return true;
    }

private:
    QAbstractScrollArea* m_area;
};

} // namespace

void scrollSidewaysByWheel(QAbstractScrollArea* area)
{
    new SidewaysWheel(area);
    area->setProperty("wheelScrollsSideways", true);
}
