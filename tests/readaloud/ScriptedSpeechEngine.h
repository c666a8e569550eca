#pragma once
// A speech engine the test drives: it records what it is asked to do and makes the reports of
// its live run when told to, as a real engine would.
#include "speech/SpeechEngine.h"

#include <QStringList>

class ScriptedSpeechEngine final : public SpeechEngine {
public:
    struct Speak {
        QList<SpeechChunk> chunks;
        double rate = 0;
        std::optional<QString> voice;
    };

    // "speak", "pause", "resume", "stop" in call order.
    QStringList calls;
    QList<Speak> speaks;
    // Makes the next speak fail at once, as when no sound output can be opened.
    bool failOnSpeak = false;

    bool isSpeaking() const override { return !speaks.isEmpty() && calls.last() == u"speak"_qs; }
    void speak(const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voice) override
    {
        endRun();
        calls << u"speak"_qs;
        speaks << Speak { chunks, rate, voice };
        if (std::exchange(failOnSpeak, false) && reportNoSoundOutput()) reportFinishedAll(true);
    }
    void pause() override { calls << u"pause"_qs; }
    void resume() override { calls << u"resume"_qs; }
    void stop() override
    {
        endRun();
        calls << u"stop"_qs;
    }

    const QList<SpeechChunk>& chunks() const { return speaks.last().chunks; }
    void reportRange(qsizetype chunkIndex, qsizetype absoluteOffset)
    {
        reportSpokenRange({ 0, 1 }, chunks()[chunkIndex], chunkIndex, absoluteOffset);
    }
    void finishChunk(qsizetype chunkIndex) { reportFinishedChunk(chunks()[chunkIndex], chunkIndex, false); }
    // Every chunk played to its end.
    void finishRun()
    {
        for (qsizetype i = 0; i < chunks().size(); ++i) {
            if (!reportFinishedChunk(chunks()[i], i, false)) return;
        }
        reportFinishedAll(false);
    }
    // The system cuts off the chunk being spoken.
    void systemCancel(qsizetype chunkIndex)
    {
        if (reportFinishedChunk(chunks()[chunkIndex], chunkIndex, true)) reportFinishedAll(true);
    }
    void fail() { reportFinishedAll(true); }
};
