/*
 * Implements the press feedback. PressFeedback eases a scale toward the pressed value or back to 1
 * and emits every step. PressScaleEffect repaints on each step, drawing the widget scaled about
 * its centre. PressWatcher tracks presses on a widget and all its descendants. pressable sets up
 * all three on a widget once.
 */
#include "ui/PressFeedback.h"

#include "ui/Easing.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QWidget>

PressFeedback::PressFeedback(qreal pressedScale, int durationMs, QObject* parent)
    : QObject(parent)
    , m_pressedScale(pressedScale)
{
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(Easing::easeOut());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toReal();
        emit scaleChanged(m_scale);
    });
}

void PressFeedback::setPressed(bool pressed)
{
    // A press bubbling from a child to a watched parent reaches the filter twice; the early return
    // keeps the second from restarting the easing.
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    m_animation.stop();
    // Easing starts from the current scale, not the last end value, so a release mid-shrink turns
    // back smoothly, e.g. from 0.98 up to 1.0.
    m_animation.setStartValue(m_scale);
    m_animation.setEndValue(pressed ? m_pressedScale : 1.0);
    m_animation.start();
}

PressScaleEffect::PressScaleEffect(PressFeedback* feedback, QObject* parent)
    : QGraphicsEffect(parent)
    , m_feedback(feedback)
{
    connect(feedback, &PressFeedback::scaleChanged, this, [this] { update(); });
}

void PressScaleEffect::draw(QPainter* painter)
{
    const qreal scale = m_feedback->scale();
    // At rest the widget is drawn directly, with no offscreen pixmap.
    if (qFuzzyCompare(scale, 1.0)) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap
        = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    const QRectF box = boundingRect();
    const QPointF centre = box.center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Translate, scale, translate back scales about the centre: at 0.96 a 100-wide box loses 2
    // pixels on each side.
    painter->translate(centre);
    painter->scale(scale, scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

namespace {

// Watches presses on a widget and everything inside it without taking them: the content's own
// buttons and actions keep working.
class PressWatcher : public QObject {
public:
    PressWatcher(QWidget* root, PressFeedback* feedback)
        : QObject(root)
        , m_feedback(feedback)
    {
        watch(root);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_feedback->setPressed(true);
            break;
        case QEvent::MouseButtonRelease:
        // Hiding also releases, so a widget hidden mid-press does not stay shrunk.
        case QEvent::Hide:
            m_feedback->setPressed(false);
            break;
        case QEvent::ChildAdded:
            // Widgets added later are watched too, along with their own children.
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) watch(child);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget* widget)
    {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            watch(child);
    }

    PressFeedback* m_feedback;
};

} // namespace

PressFeedback* pressable(QWidget* widget)
{
    // An existing PressScaleEffect means pressable already ran, so no second effect or watcher is
    // added.
    if (auto* effect = qobject_cast<PressScaleEffect*>(widget->graphicsEffect())) return effect->feedback();
    auto* feedback
        = new PressFeedback(PressFeedback::standardScale, PressFeedback::standardDurationMs, widget);
    widget->setGraphicsEffect(new PressScaleEffect(feedback, widget));
    widget->setCursor(Qt::PointingHandCursor);
    new PressWatcher(widget, feedback);
    return feedback;
}
