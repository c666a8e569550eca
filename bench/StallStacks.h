#pragma once
// While installed, writes to stderr the GUI thread's stack every 100 ms of any gap in its event
// loop longer than 100 ms, and every thread's stack once in each gap over 200 ms: what the GUI
// thread waited for or worked on. With BENCH_PROFILE set, also its stack every few milliseconds
// of any gap over 20 ms, for counting where a stall's time goes.
#include "platform/ThreadStacks.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

class StallStacks {
public:
    StallStacks()
    {
        s_gui = pid_t(syscall(SYS_gettid));
        struct sigaction sa { };
        sa.sa_sigaction = &onSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGRTMIN + 6, &sa, nullptr);
        m_beat.setInterval(2);
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, [] { s_last.store(now()); });
        s_last.store(now());
        m_beat.start();
        ThreadStacks::prepare();
        m_thread = std::thread([this] { run(); });
    }
    ~StallStacks()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    static long long now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void onSignal(int, siginfo_t*, void*)
    {
        s_count = ::backtrace(s_frames, 80);
        s_taken.store(true);
    }
    void run()
    {
        long long sampledFor = 0;
        int samples = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_profile ? 7 : 20));
            const long long last = s_last.load();
            const long long gap = now() - last;
            if (m_profile && gap >= 20) {
                s_taken = false;
                syscall(SYS_tgkill, getpid(), s_gui, SIGRTMIN + 6);
                for (int i = 0; i < 200 && !s_taken; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::fprintf(stderr, "=== PROFILE gap %lld\n", gap);
                if (s_taken) backtrace_symbols_fd(s_frames, std::min(s_count, 30), 2);
                std::fprintf(stderr, "=== end\n");
                continue;
            }
            if (gap < 100) continue;
            if (sampledFor != last) samples = 0;
            if (gap < 100 * (samples + 1)) continue;
            sampledFor = last;
            ++samples;
            if (samples == 2) {
                std::fprintf(stderr, "=== ALL THREADS at GUI gap %lld ms\n", gap);
                ThreadStacks::writeAll(
                    2, s_gui, std::chrono::milliseconds(30), std::chrono::milliseconds(1500));
                std::fprintf(stderr, "=== end all\n");
                continue;
            }
            s_taken = false;
            syscall(SYS_tgkill, getpid(), s_gui, SIGRTMIN + 6);
            for (int i = 0; i < 200 && !s_taken; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::fprintf(
                stderr, "=== GUI gap %lld ms (sample %d)%s\n", gap, samples, s_taken ? "" : " no answer");
            if (s_taken) backtrace_symbols_fd(s_frames, s_count, 2);
            std::fprintf(stderr, "=== end\n");
        }
    }
    static inline pid_t s_gui = 0;
    static inline std::atomic<long long> s_last { 0 };
    static inline void* s_frames[80];
    static inline int s_count = 0;
    static inline std::atomic<bool> s_taken { false };
    QTimer m_beat;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    bool m_profile = qEnvironmentVariableIsSet("BENCH_PROFILE");
};
