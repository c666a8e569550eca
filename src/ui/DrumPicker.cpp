#include "ui/DrumPicker.h"

#include "ui/Appearance.h"
#include "ui/Easing.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace DrumPickerMath {

int selectedIndex(const QVariantList& values, const QVariant& selection)
{
    const qsizetype found = values.indexOf(selection);
    return found < 0 ? 0 : int(found);
}

qreal columnOffset(qreal rowHeight, qreal position)
{
    return rowHeight * (1 - position);
}

qreal rowDistance(int index, qreal position)
{
    return index - position;
}

qreal rowOpacity(qreal distance)
{
    return std::max(1 - 0.45 * std::abs(distance), 0.22);
}

qreal rowScale(qreal distance)
{
    return std::max(1 - 0.09 * std::abs(distance), 0.82);
}

int dragEndIndex(
    int selected, qreal translation, qreal predictedTranslation, qreal rowHeight, qsizetype count)
{
    if (count <= 0) return 0;
    if (!(rowHeight > 0) || !std::isfinite(rowHeight)) return std::clamp<int>(selected, 0, int(count - 1));
    double velocity = (predictedTranslation - translation) / rowHeight;
    if (std::isnan(velocity)) velocity = 0;
    velocity = std::clamp(velocity, -maxFlingRows, maxFlingRows);
    double target = std::round(selected - translation / rowHeight - 0.25 * velocity);
    if (std::isnan(target)) target = selected;
    // Clamp in floating point first: a wild translation must not overflow the integer.
    return int(std::clamp(target, 0.0, double(count - 1)));
}

int stepTarget(int selected, qint64 n, qsizetype count)
{
    if (count <= 0) return 0;
    return int(std::clamp<qint64>(qint64(selected) + n, 0, count - 1));
}

int ScrollAccumulator::add(qreal delta)
{
    if (!std::isfinite(delta)) return 0;
    m_remainder += delta;
    const double rows = std::trunc(m_remainder / scrollStep);
    if (rows == 0) return 0;
    m_remainder -= rows * scrollStep;
    // No single event moves further than any list could; the clamp keeps the conversion defined.
    return -int(std::clamp(rows, -1e6, 1e6));
}

} // namespace DrumPickerMath

using namespace DrumPickerMath;

DrumPicker::DrumPicker(QWidget* parent)
    : QWidget(parent)
    , m_haptics(&Haptics::defaultPerformer())
{
    registerInterface(this);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_spring.setDuration(Easing::springDurationMs());
    m_spring.setEasingCurve(Easing::spring());
    connect(&m_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
}

DrumPicker::DrumPicker(const QVariant& selection, const QVariantList& values, const QFont& font,
    qreal rowHeight, int visibleRows, const QString& accessibilityTitle, Label label, QWidget* parent)
    : DrumPicker(parent)
{
    m_values = values;
    m_label = std::move(label);
    m_font = font;
    setRowHeight(rowHeight);
    setVisibleRows(visibleRows);
    setAccessibilityTitle(accessibilityTitle);
    setSelection(selection);
}

void DrumPicker::setValues(const QVariantList& values)
{
    m_values = values;
    m_spring.stop();
    m_position = selectedIndex();
    valueChanged(this);
    updateGeometry();
    update();
}

void DrumPicker::setLabel(Label label)
{
    m_label = std::move(label);
    valueChanged(this);
    updateGeometry();
    update();
}

QString DrumPicker::labelFor(const QVariant& value) const
{
    return m_label ? m_label(value) : value.toString();
}

void DrumPicker::setRowFont(const QFont& font)
{
    m_font = font;
    updateGeometry();
    update();
}

void DrumPicker::setRowHeight(qreal rowHeight)
{
    m_rowHeight = std::isfinite(rowHeight) ? std::min<qreal>(rowHeight, QWIDGETSIZE_MAX) : 0;
    const double window = std::max<double>(0, m_rowHeight) * m_visibleRows;
    setFixedHeight(int(std::ceil(std::min<double>(window, QWIDGETSIZE_MAX))));
    update();
}

void DrumPicker::setVisibleRows(int rows)
{
    m_visibleRows = qMax(0, rows);
    setRowHeight(m_rowHeight);
}

void DrumPicker::setAccessibilityTitle(const QString& title)
{
    setAccessibleName(title);
}

void DrumPicker::setHaptics(HapticFeedback* haptics)
{
    m_haptics = haptics ? haptics : &Haptics::defaultPerformer();
}

void DrumPicker::setSelection(const QVariant& selection)
{
    if (selection == m_selection) return;
    m_selection = selection;
    if (!m_dragging) {
        m_spring.stop();
        m_position = selectedIndex();
    }
    valueChanged(this);
    update();
    emit selectionChanged(m_selection);
}

bool DrumPicker::usable() const
{
    return !m_values.isEmpty() && m_rowHeight > 0;
}

int DrumPicker::selectedIndex() const
{
    return DrumPickerMath::selectedIndex(m_values, m_selection);
}

void DrumPicker::settle(int target)
{
    m_dragOffset = 0;
    m_dragging = false;
    moveTo(target);
}

void DrumPicker::step(qint64 n)
{
    if (!usable()) return;
    const int s = selectedIndex();
    const int target = stepTarget(s, n, m_values.size());
    if (target != s) moveTo(target);
}

void DrumPicker::moveTo(int target)
{
    const QVariant value = m_values.at(target);
    const bool changed = value != m_selection;
    if (changed) {
        m_haptics->performAlignment();
        m_selection = value;
        valueChanged(this);
    }
    m_spring.stop();
    m_spring.setStartValue(m_position);
    m_spring.setEndValue(qreal(target));
    m_spring.start();
    if (changed) emit selectionChanged(m_selection);
}

QSize DrumPicker::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    int widest = 0;
    for (const QVariant& value : m_values)
        widest = qMax(widest, metrics.horizontalAdvance(labelFor(value)));
    return QSize(widest + 24, height());
}

void DrumPicker::sample(qint64 now, qreal translation)
{
    m_samples.append({ now, translation });
    while (m_samples.size() > 2 && now - m_samples.first().ms > 100)
        m_samples.removeFirst();
}

void DrumPicker::mousePressEvent(QMouseEvent* event)
{
    if (!usable() || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    m_pressPoint = event->position();
    m_samples.clear();
    sample(qint64(event->timestamp()), 0);
}

void DrumPicker::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    if (!usable()) return cancelDrag();
    const QPointF delta = event->position() - m_pressPoint;
    if (!m_dragging) {
        if (std::hypot(delta.x(), delta.y()) < minimumDrag) return;
        m_dragging = true;
        m_spring.stop();
    }
    m_dragOffset = delta.y();
    m_position = selectedIndex() - m_dragOffset / m_rowHeight;
    sample(qint64(event->timestamp()), delta.y());
    update();
}

void DrumPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (!m_dragging) return;
    // The owner may have emptied the list while the drag ran.
    if (!usable()) return cancelDrag();
    const qreal translation = event->position().y() - m_pressPoint.y();
    sample(qint64(event->timestamp()), translation);
    qreal velocity = 0; // pixels per second over the last tenth of a second
    if (m_samples.size() >= 2) {
        const Sample& first = m_samples.first();
        const Sample& last = m_samples.last();
        if (last.ms > first.ms)
            velocity = (last.translation - first.translation) * 1000.0 / (last.ms - first.ms);
    }
    const qreal predicted = translation + velocity * predictionSeconds;
    settle(dragEndIndex(selectedIndex(), translation, predicted, m_rowHeight, m_values.size()));
}

void DrumPicker::cancelDrag()
{
    m_pressed = false;
    m_dragging = false;
    m_dragOffset = 0;
    m_position = selectedIndex();
    update();
}

void DrumPicker::wheelEvent(QWheelEvent* event)
{
    if (!usable()) return QWidget::wheelEvent(event);
    // Touchpads give pixels; a mouse notch (120 eighths of a degree) counts as one row's travel.
    const qreal delta = !event->pixelDelta().isNull() ? qreal(event->pixelDelta().y())
                                                      : event->angleDelta().y() / 120.0 * scrollStep;
    const int rows = m_scroll.add(delta);
    if (rows != 0) step(rows);
    // Consumed, so an enclosing scroll area never scrolls under the picker.
    event->accept();
}

void DrumPicker::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up && usable())
        step(-1);
    else if (event->key() == Qt::Key_Down && usable())
        step(1);
    else
        QWidget::keyPressEvent(event);
}

void DrumPicker::paintEvent(QPaintEvent*)
{
    if (!usable() || width() <= 0 || height() <= 0) return;
    QPainter target(this);
    const qreal dpr = target.device()->devicePixelRatioF();
    QImage layer(QSize(qCeil(width() * dpr), qCeil(height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setFont(m_font);
        const QColor text = palette().color(QPalette::WindowText);
        const qreal offset = columnOffset(m_rowHeight, m_position);
        for (int i = 0; i < m_values.size(); ++i) {
            const QRectF row(0, offset + i * m_rowHeight, width(), m_rowHeight);
            if (row.bottom() < 0 || row.top() > height()) continue;
            const qreal d = rowDistance(i, m_position);
            painter.save();
            painter.setOpacity(rowOpacity(d));
            painter.translate(row.center());
            painter.scale(rowScale(d), rowScale(d));
            painter.translate(-row.center());
            painter.setPen(text);
            painter.drawText(row, Qt::AlignCenter, labelFor(m_values.at(i)));
            painter.restore();
        }
        const QColor line = Appearance::withOpacity(Appearance::secondary(Appearance::scheme(this)), 0.3);
        painter.fillRect(QRectF(0, m_rowHeight, width(), 1), line);
        painter.fillRect(QRectF(0, height() - m_rowHeight - 1, width(), 1), line);

        QLinearGradient mask(0, 0, 0, height());
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(0.22, Qt::black);
        mask.setColorAt(0.78, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(QRectF(0, 0, width(), height()), mask);
    }
    target.drawImage(QPointF(0, 0), layer);
}
