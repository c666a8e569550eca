#include "features/onboarding/StepTransition.h"

#include "ui/Easing.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>

StepTransition::StepTransition(
    QAbstractScrollArea* area, QPixmap outgoing, Direction direction, bool reduceMotion)
    : QWidget(area)
    , m_area(area)
    , m_outgoing(std::move(outgoing))
    , m_direction(direction)
    , m_reduceMotion(reduceMotion)
{
    // Over the viewport but outside it, so that a picture of the viewport never holds this.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(area->viewport()->geometry());
    area->viewport()->installEventFilter(this);
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(Easing::easeInOut());
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setProgress(value.toReal()); });
    connect(&m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    setProgress(0);
    raise();
    show();
    m_animation.start();
}

int StepTransition::outgoingSide() const
{
    if (m_reduceMotion) return 0;
    // The leading edge is the left one, unless the layout runs right to left.
    const int leading = m_area->layoutDirection() == Qt::RightToLeft ? 1 : -1;
    return m_direction == Direction::forward ? leading : -leading;
}

QRect StepTransition::outgoingRect() const
{
    const QSize size = m_outgoing.deviceIndependentSize().toSize();
    return QRect(QPoint(qRound(outgoingSide() * m_progress * width()), 0), size);
}

QRect StepTransition::incomingRect() const
{
    const QSize size = m_incoming.deviceIndependentSize().toSize();
    return QRect(QPoint(qRound(-outgoingSide() * (1 - m_progress) * width()), 0), size);
}

void StepTransition::setProgress(qreal progress)
{
    m_progress = progress;
    m_incoming = m_area->viewport()->grab();
    update();
}

bool StepTransition::eventFilter(QObject* watched, QEvent* event)
{
    // Only the watched viewport itself is asked: while the area is being destroyed its viewport
    // still sends events, and the area is no longer a scroll area to ask.
    if (event->type() == QEvent::Resize && watched->isWidgetType())
        setGeometry(static_cast<QWidget*>(watched)->geometry());
    return QWidget::eventFilter(watched, event);
}

void StepTransition::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QWidget* viewport = m_area->viewport();
    painter.fillRect(rect(), viewport->palette().brush(viewport->backgroundRole()));
    painter.setOpacity(outgoingOpacity());
    painter.drawPixmap(outgoingRect().topLeft(), m_outgoing);
    painter.setOpacity(incomingOpacity());
    painter.drawPixmap(incomingRect().topLeft(), m_incoming);
}
