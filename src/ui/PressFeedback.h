#pragma once
// The shared shrink-while-pressed feedback: a scale that eases to a pressed value and back.
#include <QGraphicsEffect>
#include <QObject>
#include <QVariantAnimation>

class QWidget;

class PressFeedback : public QObject {
    Q_OBJECT
public:
    // Labelled buttons and pressable views shrink to 96 % over 0.12 s; icon buttons to 92 % over 0.1 s.
    static constexpr qreal standardScale = 0.96;
    static constexpr int standardDurationMs = 120;
    static constexpr qreal iconScale = 0.92;
    static constexpr int iconDurationMs = 100;

    explicit PressFeedback(
        qreal pressedScale = standardScale, int durationMs = standardDurationMs, QObject* parent = nullptr);

    bool isPressed() const { return m_pressed; }
    void setPressed(bool pressed);
    // The scale to draw with now.
    qreal scale() const { return m_scale; }
    qreal pressedScale() const { return m_pressedScale; }
    QVariantAnimation& animation() { return m_animation; }
    const QVariantAnimation& animation() const { return m_animation; }

signals:
    void scaleChanged(qreal scale);

private:
    qreal m_pressedScale;
    qreal m_scale = 1.0;
    bool m_pressed = false;
    QVariantAnimation m_animation;
};

// Draws a widget (with its children) scaled about its centre; the layout size never changes.
class PressScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit PressScaleEffect(PressFeedback* feedback, QObject* parent = nullptr);
    PressFeedback* feedback() const { return m_feedback; }

protected:
    void draw(QPainter* painter) override;

private:
    PressFeedback* m_feedback;
};

// Gives any widget the press feedback of labelled buttons: it shrinks to 96 % while a press on it
// (or on anything inside it) is held, and shows the pointing hand. Returns the widget's feedback;
// calling it again on the same widget returns the existing one.
PressFeedback* pressable(QWidget* widget);
