#pragma once
// Stand-ins for the two sides of the speech-engine protocol and for what engines drive: a
// recording delegate, a synthesiser, a neural synthesiser and an audio
// stream on a manual clock.
#include "speech/AudioOutput.h"
#include "speech/NeuralSynthesizer.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechSynthesizer.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

// Writes every report as one line: "range <index> <offset>", "chunk <index> <cancelled>",
// "all <cancelled>", "no sound", each prefixed with the reporting engine's tag when one is given.
class RecordingDelegate final : public SpeechEngineDelegate {
public:
    QStringList lines;
    QList<SpeechRange> ranges;
    std::function<QString(const SpeechEngine&)> tag;
    std::function<void(qsizetype index)> onChunk; // runs inside a chunk's finished report

    void engineDidSpeakRange(SpeechEngine& engine, SpeechRange range, const SpeechChunk&,
        qsizetype chunkIndex, qsizetype offset) override
    {
        ranges << range;
        lines << prefix(engine) + QStringLiteral("range %1 %2").arg(chunkIndex).arg(offset);
    }
    void engineDidFinishChunk(
        SpeechEngine& engine, const SpeechChunk&, qsizetype chunkIndex, bool cancelled) override
    {
        lines << prefix(engine) + QStringLiteral("chunk %1 %2").arg(chunkIndex).arg(cancelled);
        if (onChunk) onChunk(chunkIndex);
    }
    void engineDidFinishAll(SpeechEngine& engine, bool cancelled) override
    {
        lines << prefix(engine) + QStringLiteral("all %1").arg(cancelled);
    }
    void engineFoundNoSoundOutput(SpeechEngine& engine) override { lines << prefix(engine) + "no sound"; }

private:
    QString prefix(const SpeechEngine& engine) const { return tag ? tag(engine) + u' ' : QString(); }
};

// A system synthesiser that keeps what it was handed; the test plays the callbacks. Like the
// real one, it speaks while anything is queued, and stopping cancels everything queued at once.
class FakeSynthesizer final : public SpeechSynthesizer {
public:
    QList<SystemVoice> installed;
    QList<SpeechUtterance> spoken; // every utterance handed over, in order
    QList<quint64> queued; // handed over, neither finished nor cancelled yet
    QStringList calls; // pause, continue, stop

    QList<SystemVoice> voices() const override { return installed; }
    bool isSpeaking() const override { return !queued.isEmpty(); }
    void speak(const SpeechUtterance& utterance) override
    {
        spoken << utterance;
        queued << utterance.id;
    }
    void pauseSpeaking() override { calls << "pause"; }
    void continueSpeaking() override { calls << "continue"; }
    void stopSpeaking() override
    {
        calls << "stop";
        for (const quint64 id : std::exchange(queued, {}))
            if (didCancel) didCancel(id);
    }

    // The callbacks of the n-th utterance handed over (also late ones for an utterance that ended).
    void finish(qsizetype n)
    {
        queued.removeOne(spoken.at(n).id);
        didFinish(spoken.at(n).id);
    }
    void cancel(qsizetype n)
    {
        queued.removeOne(spoken.at(n).id);
        didCancel(spoken.at(n).id);
    }
    void range(qsizetype n, SpeechRange r) { willSpeakRange(spoken.at(n).id, r); }
};

// A neural synthesiser giving one sample per character of the text; it can be told to fail.
class FakeNeuralSynthesizer final : public NeuralSynthesizer {
public:
    std::atomic<int> synthesized { 0 };
    std::atomic<int> failOnCall { -1 }; // 0-based synthesis call that fails
    std::atomic<bool> initializeFails { false };
    std::mutex mutex;
    QStringList voices;

    std::expected<void, QString> initialize() override
    {
        if (initializeFails) return std::unexpected(QStringLiteral("no model"));
        return {};
    }
    std::expected<std::vector<float>, QString> synthesize(
        const QString& text, const QString& voice, float) override
    {
        {
            std::lock_guard lock(mutex);
            voices << voice;
        }
        const int call = synthesized++;
        if (call == failOnCall) return std::unexpected(QStringLiteral("synthesis failed"));
        return std::vector<float>(size_t(text.size()), 0.25f);
    }
};

// An audio stream whose playback position moves only when the test says so. It is as strict as
// the real stream: pause, resume and audio given while it is closed are ignored, start() opens it
// playing, and nothing plays while it is paused.
class FakeAudioOutput final : public AudioOutput {
public:
    bool canStart = true;
    bool running = false;
    bool paused = false;
    qint64 appended = 0; // frames
    qint64 played = 0;
    int starts = 0;
    QAudioFormat format;

    bool start(const QAudioFormat& f) override
    {
        ++starts;
        stop();
        if (!canStart) return false;
        format = f;
        running = true;
        appended = played = 0;
        return true;
    }
    void stop() override
    {
        running = false;
        paused = false;
    }
    bool isRunning() const override { return running; }
    void append(const QByteArray& pcm) override
    {
        if (running) appended += pcm.size() / format.bytesPerFrame();
    }
    qint64 playedFrames() const override { return running ? played : 0; }
    void pause() override
    {
        if (running) paused = true;
    }
    void resume() override
    {
        if (running) paused = false;
    }
    bool isPaused() const override { return paused; }

    // Plays up to `frames` more unless paused or closed, then lets the listener look.
    void advance(qint64 frames)
    {
        if (!running) return;
        if (!paused) played = std::min(played + frames, appended);
        if (onTick) onTick();
    }
    void playAll() { advance(appended - played); }
    // The device went away under the stream.
    void lose()
    {
        running = false;
        paused = false;
        if (onStopped) onStopped();
    }
};
