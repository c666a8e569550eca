/*
 * Runs one background thread that writes each handed-over state through the write function, runs
 * the newest waiting note when no state waits, and runs idle work piece by piece otherwise.
 * Callers on any thread share the pending state, the note and the busy flags under one mutex. The
 * thread takes work out, unlocks while it runs, then posts the outcome back as a queued call.
 */
#include "app/coordinator/StateWriter.h"

#include <QThread>

StateWriter::StateWriter(Write write, IdleWork idleWork, QObject* parent)
    : StateWriter(WriteOrWriteBack(
                      [write = std::move(write)](const PersistedState& state, bool) { return write(state); }),
        std::move(idleWork), parent)
{
}

StateWriter::StateWriter(WriteOrWriteBack write, IdleWork idleWork, QObject* parent)
    : QObject(parent)
    , m_write(std::move(write))
    , m_idleWork(std::move(idleWork))
{
    // The thread starts here, so every member it reads must already be set above.
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("State writer"));
    m_thread->start();
}

StateWriter::~StateWriter()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
    }
    m_wake.wakeAll();
    m_thread->wait();
}

void StateWriter::save(PersistedState state, bool writeBack)
{
    QMutexLocker lock(&m_mutex);
    // A merged wait is a write-back only if every state it replaced was one: pending false then
    // save(true) stays false, while nothing pending then save(true) gives true.
    m_pendingWriteBack = (m_pending ? m_pendingWriteBack : true) && writeBack;
    m_pending = std::move(state);
    // A newer state supersedes any waiting note.
    m_note = nullptr;
    m_wake.wakeAll();
}

void StateWriter::note(Note note)
{
    QMutexLocker lock(&m_mutex);
    m_note = std::move(note);
    m_wake.wakeAll();
}

std::optional<StateWriter::Result> StateWriter::waitForIdle()
{
    QMutexLocker lock(&m_mutex);
    // m_writing and m_noting cover the unlocked stretches after work has left m_pending and
    // m_note.
    while (m_pending || m_note || m_writing || m_noting)
        m_idle.wait(&m_mutex);
    return m_last;
}

bool StateWriter::isIdle()
{
    QMutexLocker lock(&m_mutex);
    return !m_pending && !m_writing;
}

void StateWriter::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (!m_pending && !m_note && !m_stopping && !m_idleWork)
            m_wake.wait(&m_mutex);
        if (!m_pending && m_note) {
            Note note = std::exchange(m_note, nullptr);
            const std::optional<Result> last = m_last;
            m_noting = true;
            lock.unlock();
            const bool written = note(last);
            lock.relock();
            m_noting = false;
            m_idle.wakeAll();
            QMetaObject::invokeMethod(
                this,
                [this, written] {
                    if (onNoted) onNoted(written);
                },
                Qt::QueuedConnection);
            continue;
        }
        // Notes and pending states are both checked before this, so stopping handles them first.
        if (!m_pending && m_stopping) return;
        if (!m_pending) {
            // A state handed over meanwhile waits for this piece only.
            lock.unlock();
            const bool more = m_idleWork();
            lock.relock();
            // Idle work that reports nothing left is dropped, so the wait loop can sleep again.
            if (!more) m_idleWork = nullptr;
            continue;
        }
        std::optional<PersistedState> state = std::exchange(m_pending, std::nullopt);
        const bool writeBack = std::exchange(m_pendingWriteBack, false);
        m_writing = true;
        lock.unlock();
        Result result = m_write(*state, writeBack);
        // Dropped here, so the last copy of a text the GUI thread has since replaced is freed on
        // this thread rather than on that one.
        state.reset();
        lock.relock();
        m_writing = false;
        m_last = result;
        m_idle.wakeAll();
        // Queued, so onFinished runs on the writer object's thread rather than this one.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                if (onFinished) onFinished(result);
            },
            Qt::QueuedConnection);
    }
}
