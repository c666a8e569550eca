#pragma once
// Tells when the sound server's outputs change: a device plugged in or out, or another default
// output. Qt Multimedia's device list talks to PulseAudio on the GUI thread and waits for every
// answer there, so a sound server that is slow to come back holds the window; this one talks to
// the server on libpulse's own thread, never waits for it, and looks for a lost server again
// now and then.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class SoundOutputWatcher final : public QObject {
    Q_OBJECT
public:
    // Without a sound server it tries again after the first interval, and after each failure in a
    // row twice as long, up to the longest: a process with no sound at all wakes rarely.
    static constexpr std::chrono::milliseconds retryInterval { 3000 };
    static constexpr std::chrono::milliseconds longestRetryInterval { 48000 };

    explicit SoundOutputWatcher(QObject* parent = nullptr);
    ~SoundOutputWatcher() override;

signals:
    void outputsChanged();

private:
    struct Connection;

    void connectToServer();
    void connected();
    void lost();
    void retryLater();

    std::unique_ptr<Connection> m_connection;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry = retryInterval;
};
