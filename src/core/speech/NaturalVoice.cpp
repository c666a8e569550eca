#include "core/speech/NaturalVoice.h"

const QList<NaturalVoice>& NaturalVoice::all()
{
    static const QList<NaturalVoice> voices = {
        { u"af_heart"_qs, u"Heart"_qs, u"American"_qs },
        { u"af_bella"_qs, u"Bella"_qs, u"American"_qs },
        { u"af_nicole"_qs, u"Nicole"_qs, u"American"_qs },
        { u"bf_emma"_qs, u"Emma"_qs, u"British"_qs },
        { u"af_sarah"_qs, u"Sarah"_qs, u"American"_qs },
        { u"am_michael"_qs, u"Michael"_qs, u"American"_qs },
        { u"am_fenrir"_qs, u"Fenrir"_qs, u"American"_qs },
        { u"bm_george"_qs, u"George"_qs, u"British"_qs },
    };
    return voices;
}

std::optional<NaturalVoice> NaturalVoice::voice(const std::optional<QString>& identifier)
{
    if (!identifier || !identifier->startsWith(prefix)) return std::nullopt;
    const QStringView name = QStringView(*identifier).sliced(prefix.size());
    for (const NaturalVoice& voice : all()) {
        if (voice.kokoroName == name) return voice;
    }
    return std::nullopt;
}
