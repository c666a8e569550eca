/*
 * The steps form an ordered enum whose raw values drive navigation and progress. OnboardingState
 * holds the draft answers together with system facts, and some steps can only be left when those
 * facts allow it. Callers move between steps with advance, skipBooks and goBack, which do their
 * own checks and fill in defaults.
 */
#pragma once
// The answers of the first-run flow and the rules for moving between its steps.
#include "core/model/ReadingGoal.h"

#include <QList>
#include <optional>

enum class OnboardingStep { welcome = 0, books, time, goal, permissions, guide, done };

namespace OnboardingSteps {
// Counts the steps before done and is the denominator of progressFraction.
constexpr int inputStepCount = 6;
const QList<OnboardingStep>& allCases();
std::optional<OnboardingStep> fromRawValue(qint64 rawValue);
inline int rawValue(OnboardingStep step)
{
    return int(step);
}
double progressFraction(OnboardingStep step);
std::optional<OnboardingStep> next(OnboardingStep step);
std::optional<OnboardingStep> previous(OnboardingStep step);
} // namespace OnboardingSteps

struct OnboardingState {
    OnboardingStep step = OnboardingStep::welcome;
    QString firstName;
    bool booksSkipped = false;
    std::optional<qint64> exactHour;
    std::optional<qint64> exactMinute;
    ReadingFrequency frequency = ReadingFrequency::daily;
    std::optional<qint64> secondExactHour;
    std::optional<qint64> secondExactMinute;
    std::optional<ReadingGoal> goal;
    // Facts read from the system and the library; never part of the draft.
    bool notificationsGranted = false;
    bool launchAtLoginEnabled = false;
    bool launchAtLoginNeedsApproval = false;
    bool accessibilityTrusted = false;
    // Decides whether the books step can be left without skipping.
    qint64 bookCount = 0;

    QString trimmedName() const { return firstName.trimmed(); }
    bool hasBooks() const { return bookCount > 0; }
    // A goal must be present and also valid.
    bool hasGoal() const { return goal && goal->isValid(); }
    bool hasExactTime() const;
    bool canAdvance(OnboardingStep from) const;
    bool canAdvanceCurrent() const { return canAdvance(step); }
    bool advance();
    void applyDefaults();
    void skipBooks();
    void goBack();
    bool isComplete() const { return step == OnboardingStep::done; }
    // launchAtLoginNeedsApproval plays no part here.
    bool strictModeReady() const
    {
        return notificationsGranted && launchAtLoginEnabled && accessibilityTrusted;
    }

    // The defaulted comparison also compares the system facts, not only the draft.
    bool operator==(const OnboardingState&) const = default;

    QJsonObject toJson() const;
    static Decoded<OnboardingState> fromJson(const QJsonObject& object);
};
