#pragma once
// The move between two onboarding steps: going forward the outgoing step slides out to the leading
// edge while it fades out and the incoming one slides in from the trailing edge while it fades in;
// going back the other way round; a plain cross-fade when the desktop asks for reduced motion.
// It is painted over the step area from pictures of the two steps (the incoming one taken afresh
// each frame, so it stays live), and goes away when it is over.
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

class QAbstractScrollArea;

class StepTransition : public QWidget {
    Q_OBJECT
public:
    enum class Direction { forward, back };
    static constexpr int durationMs = 300;

    // `outgoing` is a picture of the area's viewport before the new step went in.
    StepTransition(QAbstractScrollArea* area, QPixmap outgoing, Direction direction, bool reduceMotion);

    // Where each step is drawn now, in this widget's coordinates, and how opaque it is.
    QRect outgoingRect() const;
    QRect incomingRect() const;
    qreal outgoingOpacity() const { return 1 - m_progress; }
    qreal incomingOpacity() const { return m_progress; }
    QVariantAnimation& animation() { return m_animation; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setProgress(qreal progress);
    // +1 when the outgoing step leaves to the right, -1 to the left; 0 for a fade.
    int outgoingSide() const;

    QAbstractScrollArea* m_area;
    QPixmap m_outgoing;
    QPixmap m_incoming;
    Direction m_direction;
    bool m_reduceMotion;
    qreal m_progress = 0;
    QVariantAnimation m_animation;
};
