/*
 * Declares the name step, which holds the onboarding binding, a callback run on Return, and the
 * name field whose keys it filters.
 */
#pragma once
// The first step: a greeting and the first name.
#include "features/onboarding/OnboardingParts.h"

class QLineEdit;

class WelcomeStepView : public OnboardingStepView {
    Q_OBJECT
public:
    WelcomeStepView(OnboardingBinding state, std::function<void()> onSubmit, QWidget* parent = nullptr);
    void stateChanged() override;
    QLineEdit* nameField() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OnboardingBinding m_state;
    std::function<void()> m_onSubmit;
    QLineEdit* m_field = nullptr;
};
