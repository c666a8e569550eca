#pragma once
// Ends the process when the GUI thread stops answering while a session covers the screens.
// A dedicated thread posts a beat to the GUI thread every period and exits with status 1 once
// more than `timeout` has passed since the last beat arrived. It measures on the monotonic
// clock, so a suspended machine is not taken for a hung one, and it leaves out any time its own
// thread sat still too, as the whole process does when it is stopped or its virtual machine paused.
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct WatchdogTimings {
    std::chrono::milliseconds period { 2000 };
    std::chrono::milliseconds timeout { 15000 };
    // A beat arriving this late ends a stall and calls onRecovered.
    std::chrono::milliseconds stallThreshold { 4000 };
    // The watchdog's own tick running this late means its thread was not run either: the time it
    // was late is not held against the GUI thread.
    std::chrono::milliseconds pauseThreshold { 2000 };
};

class MainThreadWatchdog : public QObject {
    Q_OBJECT
public:
    using Timings = WatchdogTimings;
    // Called on the watchdog's thread; the default is _exit.
    using ExitFunction = std::function<void(int status)>;

    explicit MainThreadWatchdog(Timings timings = {}, ExitFunction exit = {}, QObject* parent = nullptr);
    ~MainThreadWatchdog() override;

    // (Re)starts watching with a fresh last beat. GUI thread only, like stop().
    void start();
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // Run on the GUI thread by a beat that arrives after a stall.
    std::function<void()> onRecovered;

private:
    using Clock = std::chrono::steady_clock;

    void watch(std::stop_token stop, quint64 run);
    void beat(quint64 run);
    // Under m_lock.
    void leaveOutPause(Clock::time_point now);

    const Timings m_timings;
    const ExitFunction m_exit;
    std::mutex m_lock; // guards m_lastBeat and m_due
    std::condition_variable_any m_wake;
    Clock::time_point m_lastBeat;
    Clock::time_point m_due; // of the running thread's next tick
    quint64 m_run = 0; // beats queued by an earlier run are ignored
    std::jthread m_thread;
};
