#pragma once
// The unfinished onboarding answers, kept in the user defaults as the JSON of the state until the
// flow is finished.
#include "core/model/OnboardingState.h"

#include <QSettings>
#include <optional>

namespace OnboardingDraft {
inline constexpr const char* key = "tomelio.onboardingDraft";
// The stored answers; none when there is no draft or it cannot be read (left as it is).
std::optional<OnboardingState> load(const QSettings& defaults);
// Replaces the stored draft.
void save(const OnboardingState& state, QSettings& defaults);
void remove(QSettings& defaults);
} // namespace OnboardingDraft
