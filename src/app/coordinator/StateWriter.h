#pragma once
// Writes the stored state on a thread of its own, so a save never holds up the GUI thread.
// States are written in the order they are handed over; while one is being written only the
// newest of those handed over meanwhile is kept, and it is written next.
#include "core/model/LibraryStore.h"

#include <QMutex>
#include <QObject>
#include <QWaitCondition>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QThread;

class StateWriter : public QObject {
    Q_OBJECT
public:
    using Result = std::expected<void, StoreError>;
    // Runs on the writer thread, one state at a time.
    using Write = std::function<Result(const PersistedState&)>;
    // The same, told whether the state was handed over only to be written again where the file no
    // longer holds it: false when a state handed over for a change waited with it.
    using WriteOrWriteBack = std::function<Result(const PersistedState&, bool writeBack)>;
    // Runs on the writer thread while no state waits, a piece at a time; true while more is left.
    using IdleWork = std::function<bool()>;

    explicit StateWriter(Write write, IdleWork idleWork = {}, QObject* parent = nullptr);
    StateWriter(WriteOrWriteBack write, IdleWork idleWork, QObject* parent = nullptr);
    // Writes what is still pending, then stops.
    ~StateWriter() override;

    void save(PersistedState state, bool writeBack = false);
    // A small write that adds to the states handed over before it: run after them, with the
    // outcome of the last state written, and dropped when a state is handed over after it, as
    // that holds what it says. Only the newest note waiting is kept. Whether it was written goes
    // to onNoted.
    using Note = std::function<bool(const std::optional<Result>& lastState)>;
    void note(Note note);
    // Blocks until every state and note handed over so far is written; the outcome of the last
    // state.
    std::optional<Result> waitForIdle();
    // Whether no state is being written or waits to be; notes aside.
    bool isIdle();

    // Called on the thread the writer lives on after each write, in order. Outcomes still queued
    // when the writer is destroyed are dropped.
    std::function<void(const Result&)> onFinished;
    std::function<void(bool written)> onNoted;

private:
    void run();

    WriteOrWriteBack m_write;
    IdleWork m_idleWork;
    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_idle;
    std::optional<PersistedState> m_pending;
    bool m_pendingWriteBack = false;
    Note m_note;
    bool m_writing = false;
    bool m_noting = false;
    bool m_stopping = false;
    std::optional<Result> m_last;
    std::unique_ptr<QThread> m_thread;
};
