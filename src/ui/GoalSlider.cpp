/*
 * Draws and drives a stepped slider over a list of integers. The GoalSliderMath helpers map
 * between stop indices and x positions on a track inset 16 px from each side. Every change of
 * selection goes through write, which stores the value, moves the thumb and emits
 * selectionChanged; pointer picks animate the thumb, while keys, accessibility and the owner move
 * it at once. m_thumb is measured in stops and is fractional during an animation, so painting can
 * place the thumb between stops. A selection missing from the list is drawn at stop 0.
 */
#include "ui/GoalSlider.h"

#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/Easing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace GoalSliderMath {

// Duplicates resolve to the first match, and a missing selection counts as the first stop.
int selectedIndex(const QList<int>& values, int selection)
{
    const qsizetype found = values.indexOf(selection);
    return found < 0 ? 0 : int(found);
}

// The result is at least 1, so stopX and indexAt never divide by zero; a non-finite width also
// gives 1.
qreal trackWidth(qreal width)
{
    if (!std::isfinite(width)) return 1;
    return std::max(width - 2 * inset, qreal(1));
}

// This counts the gaps between stops and is at least 1, so a single value sits at the left inset
// instead of dividing by zero.
int stepCount(qsizetype valueCount)
{
    return int(std::max<qsizetype>(valueCount - 1, 1));
}

qreal stopX(qreal index, qreal width, qsizetype valueCount)
{
    return inset + trackWidth(width) * index / stepCount(valueCount);
}

// For example, width 332 gives a 300 track, and 4 values give 3 steps of 100, so x=170 yields
// r=(154/300)*3=1.54, which rounds to stop 2.
int indexAt(qreal x, qreal width, qsizetype valueCount)
{
    if (valueCount <= 0) return -1;
    const double r = (x - inset) / trackWidth(width) * stepCount(valueCount);
    // A NaN x gives a NaN ratio, which maps to the first stop.
    if (std::isnan(r)) return 0;
    // Clamp before converting, so a far-off pointer never overflows the integer.
    const double rounded = std::clamp(std::round(r), 0.0, double(valueCount - 1));
    return int(rounded);
}

// Because a missing selection counts as index 0, incrementing it writes the second value when
// there is one.
int incremented(const QList<int>& values, int selection)
{
    if (values.isEmpty()) return selection;
    return values.at(std::min<qsizetype>(selectedIndex(values, selection) + 1, values.size() - 1));
}

int decremented(const QList<int>& values, int selection)
{
    if (values.isEmpty()) return selection;
    return values.at(std::max(selectedIndex(values, selection) - 1, 0));
}

} // namespace GoalSliderMath

using namespace GoalSliderMath;

GoalSlider::GoalSlider(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(GoalSliderMath::height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    registerInterface(this);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Reading goal"));
    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(Easing::easeOut());
    // The animation moves only the drawn thumb; the selection has already been written by then.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_thumb = value.toReal();
        update();
    });
}

void GoalSlider::setValues(const QList<int>& values)
{
    m_values = values;
    m_animation.stop();
    // The selection is kept even when the new list lacks it, and selectionChanged is not emitted
    // here.
    m_thumb = selectedIndex(m_values, m_selection);
    valueChanged(this);
    update();
}

void GoalSlider::setLabel(std::function<QString(int)> label)
{
    m_label = std::move(label);
    valueChanged(this);
    update();
}

QString GoalSlider::labelFor(int value) const
{
    return m_label ? m_label(value) : QString::number(value);
}

void GoalSlider::setSelection(int selection)
{
    write(selection, false);
}

void GoalSlider::write(int value, bool animated)
{
    // An equal value returns early, so dragging across one stop restarts no animation and emits
    // nothing.
    if (value == m_selection) return;
    m_selection = value;
    const qreal target = selectedIndex(m_values, m_selection);
    m_animation.stop();
    if (animated) {
        // The animation starts from where the thumb is drawn now, so a pick made mid-animation
        // glides on from there instead of jumping.
        m_animation.setStartValue(m_thumb);
        m_animation.setEndValue(target);
        m_animation.start();
    } else {
        m_thumb = target;
    }
    valueChanged(this);
    update();
    emit selectionChanged(m_selection);
}

QVariantList GoalSlider::adjustableValues() const
{
    QVariantList values;
    for (const int value : m_values)
        values.append(value);
    return values;
}

void GoalSlider::adjustBy(int steps)
{
    if (m_values.isEmpty()) return;
    // The index is clamped to the list's ends; for example, +5 from index 2 of four values writes
    // the last value.
    const qsizetype target
        = std::clamp<qsizetype>(selectedIndex(m_values, m_selection) + steps, 0, m_values.size() - 1);
    write(m_values.at(target), false);
}

QSize GoalSlider::sizeHint() const
{
    return QSize(332, GoalSliderMath::height);
}
QSize GoalSlider::minimumSizeHint() const
{
    return QSize(0, GoalSliderMath::height);
}

void GoalSlider::pick(qreal x)
{
    const int index = indexAt(x, width(), m_values.size());
    if (index < 0) return;
    write(m_values.at(index), true);
}

void GoalSlider::mousePressEvent(QMouseEvent* event)
{
    // Presses with other buttons go to the base class; the left button picks the stop under it on
    // press and again on every drag move.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pick(event->position().x());
}

void GoalSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    pick(event->position().x());
}

// The keyboard stands in for the adjustable accessibility action: one stop, no animation.
void GoalSlider::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        write(incremented(m_values, m_selection), false);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        write(decremented(m_values, m_selection), false);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void GoalSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const qreal w = width();
    const ColorScheme scheme = Appearance::scheme(this);
    const QColor accent = Appearance::accent(palette());
    const QColor secondary = Appearance::secondary(scheme);
    // This is the band's centre line, 14 px down; the labels start below it at thumb+10.
    const qreal mid = thumb / 2;
    const qsizetype count = m_values.size();

    // Track and fill, 6 high on the band's centre line.
    const QRectF track(inset, mid - 3, trackWidth(w), 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::withOpacity(secondary, 0.25));
    painter.drawRoundedRect(track, 3, 3);
    // With no values, only the empty track is drawn.
    if (count == 0) return;

    const int selected = selectedIndex(m_values, m_selection);
    const qreal thumbX = stopX(m_thumb, w, count);
    // The fill follows the animated thumb, while the stop dots below switch to the new selection
    // at once.
    const qreal fill = std::max(thumbX - inset, qreal(0));
    if (fill > 0) {
        painter.setBrush(accent);
        painter.drawRoundedRect(QRectF(inset, mid - 3, fill, 6), qMin<qreal>(3, fill / 2), 3);
    }
    for (qsizetype i = 0; i < count; ++i) {
        painter.setBrush(i <= selected ? accent : Appearance::withOpacity(secondary, 0.45));
        painter.drawEllipse(QPointF(stopX(qreal(i), w, count), mid), 6, 6);
    }

    // Thumb: white, accent ring, soft shadow one pixel down.
    const QPointF centre(thumbX, mid);
    for (int ring = 3; ring >= 1; --ring) {
        // The alpha falls as the ring widens (17, 8 and 5 after integer conversion), which softens
        // the shadow's edge.
        painter.setBrush(QColor(0, 0, 0, 0.2 * 255 / 3 / ring));
        painter.drawEllipse(centre + QPointF(0, 1), thumb / 2 + ring, thumb / 2 + ring);
    }
    painter.setBrush(Qt::white);
    painter.setPen(QPen(accent, 3));
    painter.drawEllipse(centre, thumb / 2, thumb / 2);

    // Labels, centred under their stops; the selected one bold and primary.
    for (qsizetype i = 0; i < count; ++i) {
        QFont font = FontTokens::body(14);
        font.setBold(i == selected);
        painter.setFont(font);
        painter.setPen(i == selected ? Appearance::primary(scheme) : secondary);
        const qreal x = stopX(qreal(i), w, count);
        // Each label gets a 120-wide, 16-high box centred on its stop, running from y 38 down to
        // the widget's 54 px height.
        painter.drawText(QRectF(x - 60, thumb + 10, 120, 16), Qt::AlignCenter, labelFor(m_values.at(i)));
    }
}
