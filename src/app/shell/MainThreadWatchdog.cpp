#include "app/shell/MainThreadWatchdog.h"

#include <QMetaObject>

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
    auto next = Clock::now() + m_timings.period;
    std::unique_lock lock(m_lock);
    while (!m_wake.wait_until(lock, stop, next, [] { return false; }) && !stop.stop_requested()) {
        const auto now = Clock::now();
        next += m_timings.period;
        if (next <= now) next = now + m_timings.period; // late ticks are not made up in a burst
        QMetaObject::invokeMethod(
            this, [this, run] { beat(run); }, Qt::QueuedConnection);
        if (now - m_lastBeat > m_timings.timeout) {
            lock.unlock();
            m_exit(1);
            return;
        }
    }
}

void MainThreadWatchdog::beat(quint64 run)
{
    if (run != m_run) return;
    Clock::duration gap;
    {
        std::scoped_lock lock(m_lock);
        const auto now = Clock::now();
        gap = now - m_lastBeat;
        m_lastBeat = now;
    }
    if (gap > m_timings.stallThreshold && onRecovered) onRecovered();
}
