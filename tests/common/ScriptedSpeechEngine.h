#pragma once
// A speech engine the test drives: it records what it is asked to do and makes the reports of
// its live run when told to, as a real engine would.
#include "speech/SpeechEngine.h"

#include <QStringList>

#include <utility>

class ScriptedSpeechEngine final : public SpeechEngine {
public:
    struct Speak {
        QList<SpeechChunk> chunks;
        double rate = 0;
        std::optional<QString> voice;
    };

    // "speak", "append", "pause", "resume", "stop" in call order.
    QStringList calls;
    QList<Speak> speaks;
    // Makes the next speak fail at once, as when no sound output can be opened.
    bool failOnSpeak = false;

    // Sound comes from a live run that is not paused.
    bool isSpeaking() const override { return m_live && !m_paused; }
    void speak(const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voice) override
    {
        silence();
        calls << u"speak"_qs;
        speaks << Speak { chunks, rate, voice };
        m_live = !chunks.isEmpty();
        if (std::exchange(failOnSpeak, false) && reportNoSoundOutput()) finishAll(true);
    }
    // Chunks added to a live run are spoken after those it was given.
    void append(const QList<SpeechChunk>& chunks) override
    {
        calls << u"append"_qs;
        if (m_live) speaks.last().chunks += chunks;
    }
    void pause() override
    {
        calls << u"pause"_qs;
        m_paused = true;
    }
    void resume() override
    {
        calls << u"resume"_qs;
        m_paused = false;
    }
    void stop() override
    {
        silence();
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
        finishAll(false);
    }
    // The system cuts off the chunk being spoken.
    void systemCancel(qsizetype chunkIndex)
    {
        if (reportFinishedChunk(chunks()[chunkIndex], chunkIndex, true)) finishAll(true);
    }
    void fail() { finishAll(true); }
    // The sound output goes away under the run.
    void loseSoundOutput()
    {
        if (reportNoSoundOutput()) finishAll(true);
    }

private:
    void silence()
    {
        endRun();
        m_live = false;
        m_paused = false;
    }
    // The run's last report; the engine is quiet before the delegate hears of it.
    void finishAll(bool cancelled)
    {
        m_live = false;
        reportFinishedAll(cancelled);
    }

    bool m_live = false;
    bool m_paused = false;
};
