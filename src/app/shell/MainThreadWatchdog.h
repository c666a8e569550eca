#pragma once
// Ends the process when the GUI thread stops answering while a session covers the screens.
// A dedicated thread posts a beat to the GUI thread every period and exits with status 1 once
// more than `timeout` has passed since the last beat arrived. It measures on the monotonic
// clock, so a suspended machine is not taken for a hung one, and it leaves out any time its own
// thread sat still too, as the whole process does when it is stopped or its virtual machine paused.
// Before it ends the process it writes why, and every thread's stack, to a log (EndLog).
#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/types.h>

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
    // Where the log of an end goes; none is written while it is empty. Set before start().
    void setLogFolder(const QString& folder);
    // What the GUI thread was to be doing, as the log says it ("while …"); a reading session
    // covering the screens unless set. Set before start().
    void setWatchedWork(const char* work) { m_work = work; }

    // Run on the GUI thread by a beat that arrives after a stall.
    std::function<void()> onRecovered;

private:
    using Clock = std::chrono::steady_clock;

    void watch(std::stop_token stop, quint64 run);
    void beat(quint64 run);
    // Under m_lock.
    void leaveOutPause(Clock::time_point now);
    // On the watchdog's thread, as it is about to end the process: nothing here may wait for a
    // lock the GUI thread could hold, the allocator's among them.
    void writeLog(Clock::duration silent) const;

    const Timings m_timings;
    // The exit is the process's own, not one a test gave.
    const bool m_endsProcess;
    const ExitFunction m_exit;
    std::mutex m_lock; // guards m_lastBeat and m_due
    std::condition_variable_any m_wake;
    Clock::time_point m_lastBeat;
    Clock::time_point m_due; // of the running thread's next tick
    quint64 m_run = 0; // beats queued by an earlier run are ignored
    QByteArray m_logFolder;
    const char* m_work = "a reading session covered the screens";
    pid_t m_guiThread = 0;
    std::jthread m_thread;
};
