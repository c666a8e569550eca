#pragma once
// The last two steps: how a session works, and the send-off that ends onboarding.
#include "features/onboarding/OnboardingParts.h"

class GuideStepView : public OnboardingStepView {
    Q_OBJECT
public:
    explicit GuideStepView(QWidget* parent = nullptr);
};

class DoneStepView : public OnboardingStepView {
    Q_OBJECT
public:
    DoneStepView(const OnboardingState& state, const QString& timeSummary, std::function<void()> onReadNow,
        std::function<void()> onFinish, QWidget* parent = nullptr);

    // Strict mode with all three permissions, else soft mode naming the missing ones.
    static QString strictSummary(const OnboardingState& state);
};
