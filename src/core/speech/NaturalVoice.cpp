#include "core/speech/NaturalVoice.h"

const QList<NaturalVoice>& NaturalVoice::all()
{
    static const QList<NaturalVoice> voices {
        { "af_heart", "Heart", "American" },
        { "af_bella", "Bella", "American" },
        { "af_nicole", "Nicole", "American" },
        { "bf_emma", "Emma", "British" },
        { "af_sarah", "Sarah", "American" },
        { "am_michael", "Michael", "American" },
        { "am_fenrir", "Fenrir", "American" },
        { "bm_george", "George", "British" },
    };
    return voices;
}

const NaturalVoice& NaturalVoice::defaultVoice()
{
    return all().first();
}

std::optional<NaturalVoice> NaturalVoice::voice(const std::optional<QString>& identifier)
{
    if (!identifier || !identifier->startsWith(prefix)) return std::nullopt;
    const QStringView name = QStringView(*identifier).sliced(prefix.size());
    for (const NaturalVoice& v : all()) {
        if (v.kokoroName == name) return v;
    }
    return std::nullopt;
}
