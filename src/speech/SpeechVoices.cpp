#include "speech/SpeechVoices.h"

#include "speech/EspeakWorker.h"

#include <algorithm>

namespace {

QList<SystemVoice> englishOnly(const QList<SystemVoice>& installed)
{
    QList<SystemVoice> result;
    for (const SystemVoice& v : installed) {
        if (v.language.startsWith(u"en")) result << v;
    }
    return result;
}

SpeechVoiceOption option(const SystemVoice& v)
{
    return { v.identifier, v.name, v.quality != SystemVoice::Quality::standard };
}

} // namespace

namespace SpeechVoices {

QList<SpeechVoiceOption> english(const QList<SystemVoice>& installed)
{
    QList<SpeechVoiceOption> result;
    for (const SystemVoice& v : englishOnly(installed))
        result << option(v);
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        if (a.enhanced != b.enhanced) return a.enhanced;
        return a.name < b.name;
    });
    return result;
}

std::optional<SpeechVoiceOption> bestInstalled(const QList<SystemVoice>& installed)
{
    QList<SystemVoice> voices = englishOnly(installed);
    if (voices.isEmpty()) return std::nullopt;
    const auto best = std::min_element(voices.begin(), voices.end(), [](const auto& a, const auto& b) {
        if (a.quality != b.quality) return a.quality > b.quality;
        return a.name < b.name;
    });
    return option(*best);
}

QList<SpeechVoiceOption> english()
{
    return english(EspeakWorker::instance().voices());
}

std::optional<SpeechVoiceOption> bestInstalled()
{
    return bestInstalled(EspeakWorker::instance().voices());
}

} // namespace SpeechVoices
