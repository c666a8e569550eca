#pragma once
// A wheel-style value picker: a short window onto a column of rows with the chosen row in a fixed
// slot between two hairlines, its neighbours shrinking and fading with their distance.
#include "ui/AccessibleRoles.h"
#include "ui/Haptics.h"

#include <QFont>
#include <QList>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

namespace DrumPickerMath {

inline constexpr qreal scrollStep = 20;
inline constexpr qreal minimumDrag = 4;
inline constexpr double maxFlingRows = 6;
// How far a drag would still travel after release: the velocity times this many seconds.
inline constexpr double predictionSeconds = 0.5;

// Position of the first value equal to the selection; 0 when none is.
int selectedIndex(const QVariantList& values, const QVariant& selection);
// Vertical offset of the column for a (possibly fractional) position in rows.
qreal columnOffset(qreal rowHeight, qreal position);
// Signed distance in rows of row i from the slot.
qreal rowDistance(int index, qreal position);
qreal rowOpacity(qreal distance);
qreal rowScale(qreal distance);
// Index a drag settles on: `translation` and `predictedTranslation` in pixels, downward positive.
int dragEndIndex(
    int selected, qreal translation, qreal predictedTranslation, qreal rowHeight, qsizetype count);
// Index a step of n rows lands on, clamped to the list.
int stepTarget(int selected, qint64 n, qsizetype count);

// Turns wheel travel into whole rows, carrying the rest to the next event.
class ScrollAccumulator {
public:
    // Rows to step for this delta (positive delta moves toward the start, so the result is −n).
    int add(qreal delta);
    qreal remainder() const { return m_remainder; }

private:
    qreal m_remainder = 0;
};

} // namespace DrumPickerMath

// It reads as a spin box whose value is the chosen row's text.
class DrumPicker : public QWidget, public AccessibleRoles::Adjustable {
    Q_OBJECT
public:
    using Label = std::function<QString(const QVariant&)>;

    explicit DrumPicker(QWidget* parent = nullptr);
    DrumPicker(const QVariant& selection, const QVariantList& values, const QFont& font, qreal rowHeight,
        int visibleRows, const QString& accessibilityTitle, Label label, QWidget* parent = nullptr);

    void setValues(const QVariantList& values);
    QVariantList values() const { return m_values; }
    void setLabel(Label label);
    QString labelFor(const QVariant& value) const;
    void setRowFont(const QFont& font);
    void setRowHeight(qreal rowHeight);
    qreal rowHeight() const { return m_rowHeight; }
    void setVisibleRows(int rows);
    void setAccessibilityTitle(const QString& title);
    // The performer of the alignment tap; the process default does nothing.
    void setHaptics(HapticFeedback* haptics);

    QVariant selection() const { return m_selection; }
    // A change from the owner: the column moves there without animation.
    void setSelection(const QVariant& selection);

    // Where the column is drawn now, in rows (fractional during a drag or the spring).
    qreal position() const { return m_position; }
    qreal dragOffset() const { return m_dragOffset; }
    qreal scrollRemainder() const { return m_scroll.remainder(); }
    QVariantAnimation& spring() { return m_spring; }
    const QVariantAnimation& spring() const { return m_spring; }

    // Moves the selection n rows (negative toward the start of the list).
    void step(qint64 n);

    QSize sizeHint() const override;

    QAccessible::Role adjustableRole() const override { return QAccessible::SpinBox; }
    QVariantList adjustableValues() const override { return m_values; }
    QVariant adjustableSelection() const override { return m_selection; }
    QString adjustableText() const override { return labelFor(m_selection); }
    void adjustBy(int steps) override { step(steps); }

signals:
    void selectionChanged(const QVariant& selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool usable() const;
    int selectedIndex() const;
    void settle(int target);
    // Springs to a row, selecting its value (with a tick and a change signal when it differs).
    void moveTo(int target);
    void cancelDrag();
    // Drag positions by event time, for the release velocity.
    void sample(qint64 ms, qreal translation);

    QVariant m_selection;
    QVariantList m_values;
    Label m_label;
    QFont m_font;
    qreal m_rowHeight = 0;
    int m_visibleRows = 3;
    HapticFeedback* m_haptics;

    qreal m_position = 0;
    qreal m_dragOffset = 0;
    DrumPickerMath::ScrollAccumulator m_scroll;
    QVariantAnimation m_spring;

    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPoint;
    struct Sample {
        qint64 ms;
        qreal translation;
    };
    QList<Sample> m_samples;
};
