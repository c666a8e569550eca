#pragma once
// The time step: how often to read and when, on 12-hour wheels.
#include "features/onboarding/OnboardingParts.h"
#include "features/onboarding/TimeWheels.h"

class DrumPicker;
class QLabel;
class QToolButton;

class TimeStepView : public OnboardingStepView {
    Q_OBJECT
public:
    explicit TimeStepView(OnboardingBinding state, QWidget* parent = nullptr);
    void stateChanged() override;

    void selectFrequency(ReadingFrequency frequency);
    // "Every day at 8:00 AM." and the like.
    static QString summary(const OnboardingState& state);

private:
    struct Drums {
        QWidget* block = nullptr;
        DrumPicker* hour = nullptr;
        DrumPicker* minute = nullptr;
        DrumPicker* meridiem = nullptr;
    };
    Drums sessionDrums(const QString& title, TimeWheels::Block block);

    OnboardingBinding m_state;
    Drums m_first;
    Drums m_second;
    QToolButton* m_frequency = nullptr;
    QLabel* m_summary = nullptr;
};
