#pragma once
// The system speech synthesiser as the system-voice engine sees it: utterances queued and spoken
// in order, with callbacks for each word about to be spoken and each utterance finished or
// cancelled. Callbacks arrive on the GUI thread.
#include "speech/SpeechEngine.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct SystemVoice {
    enum class Quality { standard, enhanced, premium };

    QString identifier;
    QString name;
    QString language; // e.g. "en-us"
    Quality quality = Quality::standard;
};

// How far the synthesiser's rate moves for a speed factor one step from normal speed (1.0 at 0.5).
inline constexpr double synthesizerRatePerSpeed = 0.2667;

struct SpeechUtterance {
    quint64 id = 0;
    QString text;
    float rate = 0.5f; // 0 to 1, normal speed at 0.5
    std::optional<QString> voiceIdentifier; // absent: the synthesiser's default voice
    double preDelay = 0.0; // seconds of silence before and after the text
    double postDelay = 0.0;
};

class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;

    virtual QList<SystemVoice> voices() const = 0;
    virtual bool isSpeaking() const = 0;
    virtual void speak(const SpeechUtterance& utterance) = 0;
    virtual void pauseSpeaking() = 0;
    virtual void continueSpeaking() = 0;
    // Stops at once; every utterance not yet finished is cancelled.
    virtual void stopSpeaking() = 0;

    std::function<void(quint64 utterance, SpeechRange range)> willSpeakRange; // range in UTF-16 units
    std::function<void(quint64 utterance)> didFinish;
    std::function<void(quint64 utterance)> didCancel;
    // No sound output could be opened, or it went away; every utterance is cancelled right after.
    std::function<void()> didFindNoSoundOutput;
};
