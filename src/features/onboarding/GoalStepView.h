#pragma once
// The goal step: minutes or pages per session, from the fixed presets.
#include "features/onboarding/OnboardingParts.h"

class GoalSlider;
class QButtonGroup;
class QLabel;

class GoalStepView : public OnboardingStepView {
    Q_OBJECT
public:
    enum class GoalKind { time, pages };

    explicit GoalStepView(OnboardingBinding state, QWidget* parent = nullptr);
    void stateChanged() override;

    GoalKind kind() const { return m_kind; }
    void setKind(GoalKind kind);
    // "Every session: 15 minutes." or the prompt for the chosen kind.
    static QString summary(const std::optional<ReadingGoal>& goal, GoalKind kind);

protected:
    void showEvent(QShowEvent* event) override;

private:
    OnboardingBinding m_state;
    GoalKind m_kind;
    QButtonGroup* m_kinds = nullptr;
    GoalSlider* m_slider = nullptr;
    QLabel* m_summary = nullptr;
};
