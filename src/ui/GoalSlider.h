#pragma once
// A stepped horizontal slider that picks one whole number out of a short list.
#include "ui/AccessibleRoles.h"

#include <QList>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

namespace GoalSliderMath {

inline constexpr qreal inset = 16;
inline constexpr qreal thumb = 28;
inline constexpr int height = 54; // thumb + 10 + 16

// Position of the first value equal to the selection; 0 when none is.
int selectedIndex(const QList<int>& values, int selection);
qreal trackWidth(qreal width);
int stepCount(qsizetype valueCount);
// x of stop i, from the slider's left edge.
qreal stopX(qreal index, qreal width, qsizetype valueCount);
// The stop nearest to a pointer at x, clamped to the list; -1 for an empty list.
int indexAt(qreal x, qreal width, qsizetype valueCount);
// The value an increment or decrement writes (the current selection for an empty list).
int incremented(const QList<int>& values, int selection);
int decremented(const QList<int>& values, int selection);

} // namespace GoalSliderMath

// It reads as a slider named "Reading goal" whose value is the chosen stop's text.
class GoalSlider : public QWidget, public AccessibleRoles::Adjustable {
    Q_OBJECT
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
public:
    static constexpr int animationMs = 120;

    explicit GoalSlider(QWidget* parent = nullptr);

    void setValues(const QList<int>& values);
    QList<int> values() const { return m_values; }
    void setLabel(std::function<QString(int)> label);
    QString labelFor(int value) const;

    int selection() const { return m_selection; }
    // A change from the owner: shown at once, without animation.
    void setSelection(int selection);

    // Where the thumb is drawn now, in stops (fractional while animating).
    qreal thumbPosition() const { return m_thumb; }
    QVariantAnimation& animation() { return m_animation; }
    const QVariantAnimation& animation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role adjustableRole() const override { return QAccessible::Slider; }
    QVariantList adjustableValues() const override;
    QVariant adjustableSelection() const override { return m_selection; }
    QString adjustableText() const override { return labelFor(m_selection); }
    // Without animation, as the keys do.
    void adjustBy(int steps) override;

signals:
    // Emitted only when the selection really changes.
    void selectionChanged(int selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pick(qreal x);
    void write(int value, bool animated);

    QList<int> m_values;
    std::function<QString(int)> m_label;
    int m_selection = 0;
    qreal m_thumb = 0;
    QVariantAnimation m_animation;
};
