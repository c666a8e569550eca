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
    static constexpr std::chrono::milliseconds retryInterval { 3000 };

    explicit SoundOutputWatcher(QObject* parent = nullptr);
    ~SoundOutputWatcher() override;

signals:
    void outputsChanged();

private:
    struct Connection;

    void connectToServer();
    void lost();

    std::unique_ptr<Connection> m_connection;
    QTimer m_retry;
};
