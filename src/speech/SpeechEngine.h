#pragma once
// The speech-engine protocol: what read-aloud drives (SpeechEngine) and how an engine reports
// back (SpeechEngineDelegate).
//
// Contract every engine keeps:
// - speak() first silences the engine without any report for the run it ends, then speaks the
//   chunks in order; an empty list only silences. append() adds chunks to the end of the live run,
//   before its last one has finished; with no live run it does nothing. pause()/resume() hold and
//   continue a run; stop() ends it at once. None of these reports anything by itself.
// - Every report is made on the GUI thread. engineDidFinishAll() comes at most once per run and is
//   the run's last report; a chunk finished with cancelled = true is followed at once by
//   engineDidFinishAll(cancelled = true). A report may arrive before speak() returns, so set the
//   delegate first.
// - The engine holds its delegate weakly: a delegate that is destroyed simply misses reports.
// - Each run has a number; every silencing raises it. Work of an ended run (queued callbacks,
//   synthesis results) is dropped, and after each delegate call the engine checks the number
//   again, so a delegate may stop or restart the engine from inside a report.
#include "core/speech/SpeechChunk.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class SpeechEngine;

// A range inside a chunk's text, in UTF-16 units of that text.
struct SpeechRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const SpeechRange&) const = default;
};

class SpeechEngineDelegate {
public:
    SpeechEngineDelegate();
    virtual ~SpeechEngineDelegate();
    SpeechEngineDelegate(const SpeechEngineDelegate&) = delete;
    SpeechEngineDelegate& operator=(const SpeechEngineDelegate&) = delete;

    // Progress inside a chunk; absoluteOffset lies within the chunk's start and end offsets.
    virtual void engineDidSpeakRange(SpeechEngine& engine, SpeechRange range, const SpeechChunk& chunk,
        qsizetype chunkIndex, qsizetype absoluteOffset)
        = 0;
    // The chunk's audio played to its end, or was cut off (cancelled).
    virtual void engineDidFinishChunk(
        SpeechEngine& engine, const SpeechChunk& chunk, qsizetype chunkIndex, bool cancelled)
        = 0;
    // The run is over: every chunk played, or it was cancelled or failed (cancelled).
    virtual void engineDidFinishAll(SpeechEngine& engine, bool cancelled) = 0;
    // No sound output could be opened, or it went away under the run; the run's cancelled
    // reports follow at once.
    virtual void engineFoundNoSoundOutput(SpeechEngine& engine);

private:
    friend class SpeechEngine;
    // Engines keep a weak reference to this, which expires with the delegate.
    std::shared_ptr<SpeechEngineDelegate*> m_self;
};

class SpeechEngine {
public:
    SpeechEngine() = default;
    virtual ~SpeechEngine() = default;
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;

    // The listener, or null when none is set or it has been destroyed.
    SpeechEngineDelegate* delegate() const;
    virtual void setDelegate(SpeechEngineDelegate* delegate);

    // Whether the engine is producing sound now.
    virtual bool isSpeaking() const = 0;
    // rate: 1.0 is normal speed. voiceIdentifier: absent for the automatic choice, else a system
    // voice's identifier or "natural:" followed by a neural voice's name.
    virtual void speak(
        const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voiceIdentifier)
        = 0;
    virtual void append(const QList<SpeechChunk>& chunks) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;

protected:
    // Number of the live run; raise it on every silencing.
    quint64 run() const { return m_run; }
    void endRun() { ++m_run; }

    // Reports to the delegate, if any. The first two return whether the same run is still live
    // afterwards (the delegate may have stopped or restarted the engine inside the report).
    bool reportSpokenRange(
        SpeechRange range, const SpeechChunk& chunk, qsizetype chunkIndex, qsizetype absoluteOffset);
    bool reportFinishedChunk(const SpeechChunk& chunk, qsizetype chunkIndex, bool cancelled);
    void reportFinishedAll(bool cancelled);
    // Returns whether the same run is still live afterwards.
    bool reportNoSoundOutput();

private:
    std::weak_ptr<SpeechEngineDelegate*> m_delegate;
    quint64 m_run = 0;
};
