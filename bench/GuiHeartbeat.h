#pragma once
// A 1 ms heartbeat on the GUI thread. The longest gap between beats is the longest its event loop
// went unserved; the GUI thread's own CPU time within a gap separates work done on it from time
// the system gave to other processes (on a busy machine the second can dominate the first).
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>

class GuiHeartbeat {
public:
    GuiHeartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
    }

    QTimer& timer() { return m_timer; }
    void start()
    {
        m_sinceBeat.start();
        m_cpuAtBeat = threadCpuMs();
        m_timer.start();
    }
    // Counts the time from the last beat to the end of the measured work.
    void stop()
    {
        beat();
        m_timer.stop();
    }
    double longestGapMs() const { return m_longestGap; }
    double longestBusyMs() const { return m_longestBusy; }
    void report(benchmark::State& state) const
    {
        state.counters["longest_gui_stall_ms"] = m_longestGap;
        state.counters["longest_gui_busy_ms"] = m_longestBusy;
    }

    static double threadCpuMs()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }

private:
    void beat()
    {
        const double cpu = threadCpuMs();
        m_longestGap = std::max(m_longestGap, double(m_sinceBeat.restart()));
        m_longestBusy = std::max(m_longestBusy, cpu - m_cpuAtBeat);
        m_cpuAtBeat = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceBeat;
    double m_cpuAtBeat = 0;
    double m_longestGap = 0;
    double m_longestBusy = 0;
};
