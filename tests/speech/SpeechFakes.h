#pragma once
// Recording stand-ins for the two sides of the speech-engine protocol.
#include "speech/SpeechEngine.h"

#include <QStringList>

#include <functional>

// Writes every report as one line: "range <index> <offset>", "chunk <index> <cancelled>",
// "all <cancelled>", each prefixed with the reporting engine's tag when one is given.
class RecordingDelegate final : public SpeechEngineDelegate {
public:
    QStringList lines;
    std::function<QString(const SpeechEngine&)> tag;
    std::function<void()> onChunk; // runs inside a chunk's finished report

    void engineDidSpeakRange(SpeechEngine& engine, SpeechRange, const SpeechChunk&, qsizetype chunkIndex,
        qsizetype offset) override
    {
        lines << prefix(engine) + QStringLiteral("range %1 %2").arg(chunkIndex).arg(offset);
    }
    void engineDidFinishChunk(
        SpeechEngine& engine, const SpeechChunk&, qsizetype chunkIndex, bool cancelled) override
    {
        lines << prefix(engine) + QStringLiteral("chunk %1 %2").arg(chunkIndex).arg(cancelled);
        if (onChunk) onChunk();
    }
    void engineDidFinishAll(SpeechEngine& engine, bool cancelled) override
    {
        lines << prefix(engine) + QStringLiteral("all %1").arg(cancelled);
    }

private:
    QString prefix(const SpeechEngine& engine) const { return tag ? tag(engine) + u' ' : QString(); }
};

// An engine that records the calls made to it.
class ScriptedEngine final : public SpeechEngine {
public:
    QStringList calls;
    bool speaking = false;

    bool isSpeaking() const override { return speaking; }
    void speak(const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voice) override
    {
        calls << QStringLiteral("speak %1 %2 %3").arg(chunks.size()).arg(rate).arg(voice.value_or("-"));
        speaking = !chunks.isEmpty();
    }
    void pause() override { calls << "pause"; }
    void resume() override { calls << "resume"; }
    void stop() override
    {
        calls << "stop";
        speaking = false;
    }
    // Lets a test report as this engine.
    void finishAll() { reportFinishedAll(false); }
};
