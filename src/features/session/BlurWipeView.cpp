#include "features/session/BlurWipeView.h"

#include "features/session/BackdropBlur.h"
#include "features/session/DesktopMotion.h"

#include <QApplication>
#include <QTimer>

BlurWipeView::BlurWipeView(std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent)
    , onComplete(std::move(onComplete))
{
    m_blur = new BackdropBlur(BackdropBlur::Material::popover, 0, this);
    // It comes in from nothing: its first frames may show what lies under it.
    m_blur->setMadeInBackground(true);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setProgress(value.toDouble()); });
    setProgress(0);
}

bool BlurWipeView::systemReduceMotion()
{
    return DesktopMotion::systemReduceMotion();
}

QGradientStops BlurWipeView::maskStops(double progress)
{
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const double fadeEnd = std::min(p + 0.12, 1.0);
    QGradientStops stops { { 0.0, Qt::black } };
    if (p > 0) stops.append({ p, Qt::black });
    // At the end the fade has no room left: a transparent stop at 1 would replace the opaque one.
    if (fadeEnd > p) stops.append({ fadeEnd, Qt::transparent });
    return stops;
}

void BlurWipeView::setProgress(double progress)
{
    m_progress = progress;
    m_blur->setOpacity(progress);
    m_blur->setMask(maskStops(progress));
}

void BlurWipeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_started) start();
}

void BlurWipeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_blur->setGeometry(rect());
    setProgress(m_progress);
}

void BlurWipeView::start()
{
    m_started = true;
    if (m_reduceMotion) {
        setProgress(1);
        if (onComplete) onComplete();
        return;
    }
    m_animation.start();
    // Not cancelled when the wipe goes away: the owner ignores a completion it no longer expects.
    QTimer::singleShot(completionDelayMs, QCoreApplication::instance(), [done = onComplete] {
        if (done) done();
    });
}
