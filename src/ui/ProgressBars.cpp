#include "ui/ProgressBars.h"

#include "ui/Appearance.h"
#include "ui/DesignTokens.h"

#include <QPainter>
#include <cmath>

namespace ProgressRules {

double clampedFraction(double fraction)
{
    if (std::isnan(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

qreal fillWidth(qreal width, double fraction)
{
    if (!std::isfinite(width) || width <= 0) return 0;
    return width * clampedFraction(fraction);
}

QString stepCaption(const QString& stepText, bool completed)
{
    return completed ? QStringLiteral("\U0001F389 ") + stepText : stepText;
}

} // namespace ProgressRules

CaptionedBar::CaptionedBar(int gap, int barHeight, QWidget* parent)
    : QWidget(parent)
    , m_gap(gap)
    , m_barHeight(barHeight)
{
    setFont(FontTokens::body(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CaptionedBar::setCaption(const QString& caption)
{
    m_caption = caption;
    updateGeometry();
    update();
}

void CaptionedBar::setFraction(double fraction)
{
    m_fraction = fraction;
    update();
}

void CaptionedBar::setFillIsGreen(bool green)
{
    m_green = green;
    update();
}

QSize CaptionedBar::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(qMax(100, metrics.horizontalAdvance(m_caption)), metrics.height() + m_gap + m_barHeight);
}

QSize CaptionedBar::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

QRectF CaptionedBar::trackRect() const
{
    return QRectF(0, QFontMetricsF(font()).height() + m_gap, width(), m_barHeight);
}

QRectF CaptionedBar::fillRect() const
{
    const QRectF track = trackRect();
    return QRectF(
        track.topLeft(), QSizeF(ProgressRules::fillWidth(track.width(), m_fraction), track.height()));
}

QColor CaptionedBar::fillColor() const
{
    return m_green ? Appearance::systemGreen() : Appearance::accent(palette());
}

void CaptionedBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QColor secondary = Appearance::secondary(Appearance::scheme(this));
    const QFontMetricsF metrics(font());
    painter.setPen(secondary);
    painter.drawText(QRectF(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(m_caption, Qt::ElideRight, width()));

    const QRectF track = trackRect();
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::withOpacity(secondary, 0.15));
    painter.drawRoundedRect(track, radius, radius);
    const QRectF fill = fillRect();
    if (fill.width() > 0) {
        painter.setBrush(fillColor());
        painter.drawRoundedRect(fill, qMin(radius, fill.width() / 2), radius);
    }
}

BookProgressBar::BookProgressBar(QWidget* parent)
    : CaptionedBar(6, 8, parent)
{
}

BookProgressBar::BookProgressBar(double fraction, const QString& label, QWidget* parent)
    : BookProgressBar(parent)
{
    setFraction(fraction);
    setLabel(label);
}

void BookProgressBar::setFraction(double fraction)
{
    CaptionedBar::setFraction(fraction);
}

void BookProgressBar::setLabel(const QString& label)
{
    setCaption(label);
    setAccessibleName(label);
}

StepProgressBar::StepProgressBar(QWidget* parent)
    : CaptionedBar(8, 6, parent)
{
}

StepProgressBar::StepProgressBar(double fraction, const QString& stepText, bool completed, QWidget* parent)
    : StepProgressBar(parent)
{
    setFraction(fraction);
    setStepText(stepText);
    setCompleted(completed);
}

// Out-of-range fractions are limited like the book bar's, so a stray value never overdraws.
void StepProgressBar::setFraction(double fraction)
{
    CaptionedBar::setFraction(fraction);
}

void StepProgressBar::setStepText(const QString& stepText)
{
    m_stepText = stepText;
    setCaption(ProgressRules::stepCaption(m_stepText, m_completed));
    setAccessibleName(m_stepText);
}

void StepProgressBar::setCompleted(bool completed)
{
    m_completed = completed;
    setFillIsGreen(completed);
    setCaption(ProgressRules::stepCaption(m_stepText, m_completed));
}
