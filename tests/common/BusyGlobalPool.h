#pragma once
// Keeps every thread of Qt's global pool busy, as long builds would, so a test can show that some
// GUI-thread work never waits for that pool. Work that does wait would hang; after `limit` the
// threads are let go and the wait is recorded instead.
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class BusyGlobalPool {
public:
    explicit BusyGlobalPool(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        QSemaphore started;
        for (int i = 0; i < m_threads; ++i)
            pool->start([this, &started] {
                started.release();
                m_gate.acquire();
            });
        started.acquire(m_threads);
        m_watchdog = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_released; })) {
                m_waited = true;
                m_released = true;
                m_gate.release(m_threads);
            }
        });
    }

    ~BusyGlobalPool()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Lets the threads go; whether the watchdog had to do it first because something waited.
    bool release()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_released) {
                m_released = true;
                m_gate.release(m_threads);
            }
        }
        m_done.notify_all();
        if (m_watchdog.joinable()) m_watchdog.join();
        return m_waited;
    }

private:
    int m_threads = 0;
    QSemaphore m_gate;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_released = false;
    bool m_waited = false;
    std::thread m_watchdog;
};
