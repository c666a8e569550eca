#pragma once
// The installed English system voices, as the voice menu lists them.
#include "speech/SpeechSynthesizer.h"

#include <QList>
#include <QString>

#include <optional>

struct SpeechVoiceOption {
    QString identifier;
    QString name;
    bool enhanced = false; // any quality above the default

    QString id() const { return identifier; }
    bool operator==(const SpeechVoiceOption&) const = default;
};

namespace SpeechVoices {

// Enhanced voices first, then by name.
QList<SpeechVoiceOption> english();
QList<SpeechVoiceOption> english(const QList<SystemVoice>& installed);
// Premium, then enhanced, then the rest; by name within each.
std::optional<SpeechVoiceOption> bestInstalled();
std::optional<SpeechVoiceOption> bestInstalled(const QList<SystemVoice>& installed);

} // namespace SpeechVoices
