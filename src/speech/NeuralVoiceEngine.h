#pragma once
// The neural-voice engine: a background producer synthesises chunks at most two buffers ahead of
// playback; buffers play through one audio stream and finish when playback passes their last
// frame. Everything but synthesis runs on the GUI thread.
#include "speech/AudioOutput.h"
#include "speech/NeuralSynthesizer.h"
#include "speech/SpeechEngine.h"

#include <QObject>

#include <deque>
#include <memory>

class NeuralVoiceEngine final : public SpeechEngine {
public:
    static constexpr int sampleRate = 24'000;
    static constexpr int maxBuffered = 2;

    // Over the shared synthesiser and a Qt Multimedia audio stream.
    explicit NeuralVoiceEngine(std::shared_ptr<NeuralSynthesizer> manager);
    NeuralVoiceEngine(std::shared_ptr<NeuralSynthesizer> manager, std::unique_ptr<AudioOutput> audio);
    ~NeuralVoiceEngine() override;

    // The synthesiser's name for a voice identifier; the default voice for anything else.
    static QString voiceName(const std::optional<QString>& voiceIdentifier);

    bool isSpeaking() const override;
    void speak(const QList<SpeechChunk>& chunks, double rate,
        const std::optional<QString>& voiceIdentifier) override;
    void append(const QList<SpeechChunk>& chunks) override;
    void pause() override;
    void resume() override;
    void stop() override;

private:
    struct Producer;
    struct Scheduled {
        qint64 endFrame;
        qsizetype index;
        quint64 run;
    };

    void silence();
    bool startAudio();
    void enqueue(const std::vector<float>& samples, qsizetype index, quint64 run);
    void chunkPlayed(qsizetype index, quint64 run, bool hadBuffer);
    void announceStart(qsizetype index);
    void fail(quint64 run);
    // The stream stopped under a live run (the server or the device went away).
    void soundOutputLost();
    void tick();

    std::shared_ptr<NeuralSynthesizer> m_manager;
    std::unique_ptr<AudioOutput> m_audio;
    std::shared_ptr<Producer> m_task;
    QList<SpeechChunk> m_chunks;
    qsizetype m_current = 0;
    int m_buffered = 0;
    double m_rate = 1.0;
    std::optional<QString> m_voiceIdentifier;
    std::deque<Scheduled> m_scheduled;
    qint64 m_framesAppended = 0;
};
