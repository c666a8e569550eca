#include "ui/ScrollTopFade.h"

#include "ui/Easing.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QtMath>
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

TopScrollFadeModifier::TopScrollFadeModifier(QWidget* view)
    : QWidget(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(Easing::easeInOut());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_amount = value.toReal();
        place();
    });
    view->installEventFilter(this);
    place();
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
    place();
}

qreal TopScrollFadeModifier::maskAlpha(qreal y, qreal height, qreal fadeAmount)
{
    if (height <= 0 || y >= height) return 1;
    const qreal top = 1 - fadeAmount;
    const qreal t = qMax<qreal>(0, y) / height;
    return top + (1 - top) * t;
}

bool TopScrollFadeModifier::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) place();
        // Content added later must stay under the fade.
        if (event->type() == QEvent::ChildAdded) raise();
    }
    return QWidget::eventFilter(watched, event);
}

void TopScrollFadeModifier::place()
{
    const bool shown = m_amount > 0 && m_height > 0;
    if (shown) {
        setGeometry(0, 0, parentWidget()->width(), qCeil(m_height));
        raise();
        update();
    }
    setVisible(shown);
}

void TopScrollFadeModifier::paintEvent(QPaintEvent*)
{
    // The background the view sits on, inherited through the palette and background role.
    QColor opaque = palette().color(backgroundRole());
    opaque.setAlphaF(1);
    QColor clear = opaque;
    clear.setAlphaF(0);
    QColor top = opaque;
    top.setAlphaF(1 - maskAlpha(0, m_height, m_amount));
    QLinearGradient gradient(0, 0, 0, m_height);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, clear);
    QPainter(this).fillRect(QRectF(0, 0, width(), m_height), gradient);
}

TopScrollFadeModifier* topScrollFade(QWidget* view, bool isScrolled, qreal height)
{
    auto* fade = view->findChild<TopScrollFadeModifier*>(QString(), Qt::FindDirectChildrenOnly);
    if (!fade) fade = new TopScrollFadeModifier(view);
    fade->setHeight(height);
    fade->setScrolled(isScrolled);
    return fade;
}
