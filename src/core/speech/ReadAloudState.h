#pragma once
// The playback state of one read-aloud controller: stopped, playing or paused, the book, the
// furthest character offset recorded, the speed and the voice. Held only in memory.
#include "core/model/Json.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <array>
#include <optional>

struct ReadAloudState {
    enum class Playback { stopped, playing, paused };

    static constexpr double minRate = 0.7;
    static constexpr double maxRate = 1.3;
    static constexpr double defaultRate = 1.0;
    // The speeds the rate button steps through.
    static constexpr std::array<double, 4> rateSteps = { 0.85, 1.0, 1.15, 1.3 };

    ReadAloudState() = default;
    // The offset is raised to 0 and the rate kept within the speed range.
    ReadAloudState(Playback playback, std::optional<QUuid> bookID, qint64 offset, double rate,
        std::optional<QString> voiceIdentifier);

    Playback playback = Playback::stopped;
    // Kept when playback stops, so a stop always names its book.
    std::optional<QUuid> bookID;
    // Characters of the book's cleaned text; never below 0.
    qint64 offset = 0;
    double rate = defaultRate;
    // None is the automatic choice.
    std::optional<QString> voiceIdentifier;

    bool isActive() const { return playback != Playback::stopped; }
    bool isPlaying() const { return playback == Playback::playing; }

    // The speed as the session screen shows it: "1×", "0.85×".
    QString rateLabel() const;

    void start(const QUuid& book, qint64 offset);
    void pause();
    void resume();
    void stop();
    // Raises the recorded offset while playing or paused; never lowers it.
    void advance(qint64 offset);
    void setRate(double rate);
    // The next speed step, wrapping to the first after the last.
    void cycleRate();
    // An empty identifier is the automatic choice.
    void setVoice(const std::optional<QString>& identifier);

    QJsonObject toJson() const;
    // Lenient: missing or null keys take their defaults; a wrong type or an unknown playback fails.
    static Decoded<ReadAloudState> fromJson(const QJsonObject& object);

    bool operator==(const ReadAloudState&) const = default;
};

QString toString(ReadAloudState::Playback playback);
std::optional<ReadAloudState::Playback> playbackFromString(const QString& name);
