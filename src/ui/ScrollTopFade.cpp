#include "ui/ScrollTopFade.h"

#include "ui/Easing.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

ScrollTopAnchor::ScrollTopAnchor(QWidget* coordinateSpace, QWidget* parent)
    : QWidget(parent)
    , m_space(coordinateSpace)
{
    setFixedHeight(0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    watchAncestors();
}

qreal ScrollTopAnchor::offset() const
{
    if (!m_space || !(m_space == this || m_space->isAncestorOf(this)))
        return ScrollOffsetPreferenceKey::defaultValue;
    return mapTo(m_space, QPoint(0, 0)).y();
}

bool ScrollTopAnchor::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        watchAncestors();
        report();
    } else if (event->type() == QEvent::Move) {
        report();
    }
    return QWidget::event(event);
}

bool ScrollTopAnchor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move) report();
    if (event->type() == QEvent::ParentChange) watchAncestors();
    return QWidget::eventFilter(watched, event);
}

void ScrollTopAnchor::watchAncestors()
{
    for (const QPointer<QWidget>& w : std::as_const(m_watched))
        if (w) w->removeEventFilter(this);
    m_watched.clear();
    // Scrolling moves some ancestor below the coordinate space (the content widget), never the anchor.
    for (QWidget* w = parentWidget(); w && w != m_space; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
}

void ScrollTopAnchor::report()
{
    const qreal now = offset();
    if (now == m_lastOffset) return;
    ScrollOffsetPreferenceKey::reduce(m_lastOffset, now);
    emit offsetChanged(now);
}

TopScrollFadeModifier::TopScrollFadeModifier(QObject* parent)
    : QGraphicsEffect(parent)
{
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(Easing::easeInOut());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_amount = value.toReal();
        update();
    });
}

void TopScrollFadeModifier::setScrolled(bool scrolled)
{
    if (scrolled == m_scrolled) return;
    m_scrolled = scrolled;
    m_animation.stop();
    m_animation.setStartValue(m_amount);
    m_animation.setEndValue(scrolled ? 1.0 : 0.0);
    m_animation.start();
}

void TopScrollFadeModifier::setHeight(qreal height)
{
    const qreal sane = std::isfinite(height) ? qMax<qreal>(0, height) : 0;
    if (sane == m_height) return;
    m_height = sane;
    update();
}

qreal TopScrollFadeModifier::maskAlpha(qreal y, qreal height, qreal fadeAmount)
{
    if (height <= 0 || y >= height) return 1;
    const qreal top = 1 - fadeAmount;
    const qreal t = qMax<qreal>(0, y) / height;
    return top + (1 - top) * t;
}

void TopScrollFadeModifier::draw(QPainter* painter)
{
    if (m_amount <= 0 || m_height <= 0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    {
        // The pixmap carries its device pixel ratio, so this painter works in widget pixels.
        QPainter mask(&pixmap);
        QLinearGradient gradient(0, 0, 0, m_height);
        gradient.setColorAt(0, QColor(0, 0, 0, qRound(255 * (1 - m_amount))));
        gradient.setColorAt(1, Qt::black);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.fillRect(QRectF(0, 0, pixmap.deviceIndependentSize().width(), m_height), gradient);
    }
    painter->drawPixmap(offset, pixmap);
}

TopScrollFadeModifier* topScrollFade(QWidget* view, bool isScrolled, qreal height)
{
    auto* fade = qobject_cast<TopScrollFadeModifier*>(view->graphicsEffect());
    if (!fade) {
        fade = new TopScrollFadeModifier(view);
        view->setGraphicsEffect(fade);
    }
    fade->setHeight(height);
    fade->setScrolled(isScrolled);
    return fade;
}
