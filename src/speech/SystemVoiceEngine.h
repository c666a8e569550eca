#pragma once
// The system-voice engine: speaks chunks with the system speech synthesiser (espeak-ng), keeping
// at most 20 utterances queued and reporting each word it announces.
#include "speech/SpeechEngine.h"
#include "speech/SpeechSynthesizer.h"

#include <memory>
#include <utility>
#include <vector>

class SystemVoiceEngine final : public SpeechEngine {
public:
    static constexpr qsizetype window = 20;

    // Over the process's espeak-ng synthesiser.
    SystemVoiceEngine();
    explicit SystemVoiceEngine(std::unique_ptr<SpeechSynthesizer> synthesizer);
    ~SystemVoiceEngine() override;

    // The synthesiser's rate for a speed factor (1.0 is its middle rate 0.5).
    static float synthesizerRate(double rate);

    bool isSpeaking() const override;
    void speak(const QList<SpeechChunk>& chunks, double rate,
        const std::optional<QString>& voiceIdentifier) override;
    void append(const QList<SpeechChunk>& chunks) override;
    void pause() override;
    void resume() override;
    void stop() override;

private:
    struct InFlight {
        quint64 utterance;
        qsizetype index;
    };

    void silence();
    void refill();
    std::optional<QString> voiceFor(const std::optional<QString>& identifier) const;
    // The chunk index of an utterance still in flight.
    std::optional<qsizetype> indexOf(quint64 utterance) const;
    void removeInFlight(qsizetype index);

    void willSpeakRange(quint64 utterance, SpeechRange range);
    void didFinish(quint64 utterance);
    void didCancel(quint64 utterance);

    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    QList<SpeechChunk> m_chunks;
    std::vector<InFlight> m_inFlight;
    qsizetype m_nextToEnqueue = 0;
    float m_currentRate = 0.5f;
    std::optional<QString> m_currentVoiceID;
    bool m_stopped = true;
    quint64 m_nextUtterance = 1;
};
