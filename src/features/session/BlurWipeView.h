#pragma once
// The one-second blur that spreads down a panel from its top edge when a session fires, then
// tells its owner it is over.
#include <QGradientStops>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class BackdropBlur;

class BlurWipeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 1000;
    // The completion comes a little after the animation ends.
    static constexpr int completionDelayMs = 1050;

    explicit BlurWipeView(std::function<void()> onComplete = {}, QWidget* parent = nullptr);

    std::function<void()> onComplete;

    double progress() const { return m_progress; }
    bool reduceMotion() const { return m_reduceMotion; }
    // Defaults to the desktop's animation setting; only read when the wipe is first shown.
    void setReduceMotion(bool reduceMotion) { m_reduceMotion = reduceMotion; }
    static bool systemReduceMotion();

    // The mask from top (0) to bottom (1) at a progress: opaque to `progress`, fading out over the
    // next 12 % of the height, exactly opaque everywhere at 1.
    static QGradientStops maskStops(double progress);

    BackdropBlur* blur() const { return m_blur; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setProgress(double progress);
    void start();

    BackdropBlur* m_blur = nullptr;
    QVariantAnimation m_animation;
    double m_progress = 0;
    bool m_reduceMotion = systemReduceMotion();
    bool m_started = false;
};
