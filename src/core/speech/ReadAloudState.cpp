#include "core/speech/ReadAloudState.h"

#include <algorithm>

namespace {

double clampRate(double rate)
{
    // A rate that is not a number would pass std::clamp unchanged.
    if (std::isnan(rate)) return ReadAloudState::defaultRate;
    return std::clamp(rate, ReadAloudState::minRate, ReadAloudState::maxRate);
}

} // namespace

ReadAloudState::ReadAloudState(Playback playback, std::optional<QUuid> bookID, qint64 offset, double rate,
    std::optional<QString> voiceIdentifier)
    : playback(playback)
    , bookID(std::move(bookID))
    , offset(std::max<qint64>(offset, 0))
    , rate(clampRate(rate))
    , voiceIdentifier(std::move(voiceIdentifier))
{
}

QString ReadAloudState::rateLabel() const
{
    return QString::asprintf("%.2g", rate) + u'\u00D7';
}

void ReadAloudState::start(const QUuid& book, qint64 from)
{
    playback = Playback::playing;
    bookID = book;
    offset = std::max<qint64>(from, 0);
}

void ReadAloudState::pause()
{
    if (playback == Playback::playing) playback = Playback::paused;
}

void ReadAloudState::resume()
{
    if (playback == Playback::paused) playback = Playback::playing;
}

void ReadAloudState::stop()
{
    playback = Playback::stopped;
}

void ReadAloudState::advance(qint64 to)
{
    if (isActive()) offset = std::max(offset, to);
}

void ReadAloudState::setRate(double value)
{
    rate = clampRate(value);
}

void ReadAloudState::cycleRate()
{
    // A rate just below a step counts as that step.
    const auto next = std::ranges::find_if(rateSteps, [this](double step) { return step > rate + 0.001; });
    rate = next != rateSteps.end() ? *next : rateSteps.front();
}

void ReadAloudState::setVoice(const std::optional<QString>& identifier)
{
    voiceIdentifier = identifier && !identifier->isEmpty() ? identifier : std::nullopt;
}

QJsonObject ReadAloudState::toJson() const
{
    QJsonObject object;
    object.insert(u"playback"_qs, toString(playback));
    if (bookID) object.insert(u"bookID"_qs, Json::uuidString(*bookID));
    object.insert(u"offset"_qs, offset);
    object.insert(u"rate"_qs, rate);
    if (voiceIdentifier) object.insert(u"voiceIdentifier"_qs, *voiceIdentifier);
    return object;
}

Decoded<ReadAloudState> ReadAloudState::fromJson(const QJsonObject& object)
{
    const auto playbackName = Json::optionalString(object, u"playback"_qs);
    if (!playbackName) return std::unexpected(playbackName.error());
    Playback playback = Playback::stopped;
    if (*playbackName) {
        const auto known = playbackFromString(**playbackName);
        if (!known) return std::unexpected(DecodeError { u"playback"_qs, u"an unknown playback"_qs });
        playback = *known;
    }
    const auto bookID = Json::optionalUuid(object, u"bookID"_qs);
    if (!bookID) return std::unexpected(bookID.error());
    const auto offset = Json::optionalInteger(object, u"offset"_qs);
    if (!offset) return std::unexpected(offset.error());
    const auto rate = Json::optionalNumber(object, u"rate"_qs);
    if (!rate) return std::unexpected(rate.error());
    const auto voice = Json::optionalString(object, u"voiceIdentifier"_qs);
    if (!voice) return std::unexpected(voice.error());
    return ReadAloudState(playback, *bookID, offset->value_or(0), rate->value_or(defaultRate), *voice);
}

QString toString(ReadAloudState::Playback playback)
{
    switch (playback) {
    case ReadAloudState::Playback::stopped:
        return u"stopped"_qs;
    case ReadAloudState::Playback::playing:
        return u"playing"_qs;
    case ReadAloudState::Playback::paused:
        return u"paused"_qs;
    }
    return {};
}

std::optional<ReadAloudState::Playback> playbackFromString(const QString& name)
{
    for (const auto playback : { ReadAloudState::Playback::stopped, ReadAloudState::Playback::playing,
             ReadAloudState::Playback::paused }) {
        if (toString(playback) == name) return playback;
    }
    return std::nullopt;
}
