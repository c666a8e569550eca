#pragma once
// The system speech synthesiser on espeak-ng: utterances are synthesised in order on the shared
// worker, appended to one audio stream, and announced word by word as playback reaches them.
#include "speech/AudioOutput.h"
#include "speech/SpeechSynthesizer.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>

struct EspeakAudio;

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    EspeakSynthesizer();
    explicit EspeakSynthesizer(std::unique_ptr<AudioOutput> output);
    ~EspeakSynthesizer() override;

    // Milliseconds a run may wait for its first audio before the output counts as missing.
    static constexpr int firstAudioTimeout = 5000;

    // Words per minute for a synthesiser rate (0.5 is normal speed).
    static int wordsPerMinute(float rate);

    QList<SystemVoice> voices() const override;
    bool isSpeaking() const override;
    void speak(const SpeechUtterance& utterance) override;
    void pauseSpeaking() override;
    void continueSpeaking() override;
    void stopSpeaking() override;

private:
    struct Queued {
        SpeechUtterance utterance;
        bool ready = false;
        qint64 endFrame = 0;
        QList<std::pair<qint64, SpeechRange>> words; // frame where each word starts
        qsizetype nextWord = 0;
    };

    void synthesized(quint64 epoch, quint64 utterance, const EspeakAudio& audio);
    void tick();
    void cancelAll();
    // No sound output to play on: says so, then cancels everything queued.
    void noSoundOutput();

    std::unique_ptr<AudioOutput> m_output;
    QObject m_context; // results of a destroyed synthesiser are dropped
    // From the first utterance until its audio is ready: espeak-ng's start-up asks the sound
    // server whether it answers, and a hung server holds it there.
    QTimer m_firstAudio;
    std::deque<Queued> m_queue;
    quint64 m_epoch = 0; // raised by every stop; late results of an older epoch are dropped
    qint64 m_framesAppended = 0;
    int m_sampleRate = 0;
    // Held here too: the stream forgets a pause while it is closed, between runs or before the
    // first audio is ready.
    bool m_paused = false;
};
