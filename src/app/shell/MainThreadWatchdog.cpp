#include "app/shell/MainThreadWatchdog.h"

#include <QMetaObject>

#include <algorithm>

#include <unistd.h>

MainThreadWatchdog::MainThreadWatchdog(Timings timings, ExitFunction exit, QObject* parent)
    : QObject(parent)
    , m_timings(timings)
    , m_exit(exit ? std::move(exit) : ExitFunction([](int status) { ::_exit(status); }))
    , m_lastBeat(Clock::now())
{
}

MainThreadWatchdog::~MainThreadWatchdog()
{
    stop();
}

void MainThreadWatchdog::start()
{
    stop();
    {
        std::scoped_lock lock(m_lock);
        m_lastBeat = Clock::now();
    }
    const quint64 run = ++m_run;
    m_thread = std::jthread([this, run](std::stop_token stop) { watch(stop, run); });
}

void MainThreadWatchdog::stop()
{
    ++m_run;
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
    m_thread = {};
}

void MainThreadWatchdog::watch(std::stop_token stop, quint64 run)
{
    std::unique_lock lock(m_lock);
    m_due = Clock::now() + m_timings.period;
    for (;;) {
        const auto due = m_due;
        if (m_wake.wait_until(lock, stop, due, [] { return false; }) || stop.stop_requested()) return;
        const auto now = Clock::now();
        leaveOutPause(now);
        m_due += m_timings.period;
        if (m_due <= now) m_due = now + m_timings.period; // late ticks are not made up in a burst
        QMetaObject::invokeMethod(
            this, [this, run] { beat(run); }, Qt::QueuedConnection);
        if (now - m_lastBeat > m_timings.timeout) {
            lock.unlock();
            m_exit(1);
            return;
        }
    }
}

void MainThreadWatchdog::leaveOutPause(Clock::time_point now)
{
    // When this thread's tick is this late, the GUI thread sat out the same time with it: a
    // stopped process or a paused machine, not a GUI thread that stopped answering. Only the
    // lateness is left out, never the waits between ticks, so a hung GUI thread still ends the
    // process. Whichever thread runs first after the pause leaves it out, the other finds it done.
    if (const auto late = now - m_due; late > m_timings.pauseThreshold) {
        m_lastBeat = std::min(m_lastBeat + late, now);
        m_due = now;
    }
}

void MainThreadWatchdog::beat(quint64 run)
{
    if (run != m_run) return;
    Clock::duration gap;
    {
        std::scoped_lock lock(m_lock);
        const auto now = Clock::now();
        leaveOutPause(now);
        gap = now - m_lastBeat;
        m_lastBeat = now;
    }
    if (gap > m_timings.stallThreshold && onRecovered) onRecovered();
}
