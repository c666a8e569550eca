/*
 * Keeps the unfinished onboarding state in QSettings under one key as compact JSON: save
 * overwrites it, load parses it back and remove deletes it.
 */
#include "features/onboarding/OnboardingDraft.h"

#include "core/model/JsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace OnboardingDraft {

std::optional<OnboardingState> load(const QSettings& defaults)
{
    const QVariant stored = defaults.value(QLatin1String(key));
    // A missing value, a non-byte-array value, JSON that is not an object, or an object that
    // fromJson rejects all count as no draft.
    if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
    const auto parsed = JsonReader::parse(stored.toByteArray());
    if (!parsed || !parsed->isObject()) return std::nullopt;
    auto state = OnboardingState::fromJson(parsed->toObject());
    if (!state) return std::nullopt;
    return *state;
}

void save(const OnboardingState& state, QSettings& defaults)
{
    defaults.setValue(QLatin1String(key), QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact));
}

void remove(QSettings& defaults)
{
    defaults.remove(QLatin1String(key));
}

} // namespace OnboardingDraft
