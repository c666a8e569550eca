#pragma once
// A private PulseAudio server with one null sink, listening on a socket in a folder of its own.
// Creating it points this process's sound output at that socket (PULSE_SERVER), so a test can
// start the server late, kill it under playback and start it again on the same socket; what
// reaches the sink is read back from its monitor.
#include "common/Patience.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

class SoundServer {
public:
    SoundServer() { qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket())); }
    ~SoundServer()
    {
        kill();
        qunsetenv("PULSE_SERVER");
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    static bool installed()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
    }
    QString socket() const { return m_runtime.filePath(QStringLiteral("native")); }

    // Starts the server and waits until it answers.
    bool start()
    {
        kill();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("HOME"), m_runtime.path());
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("pulseaudio"),
            { QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                QStringLiteral("-L"),
                QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket(),
                QStringLiteral("-L"),
                QStringLiteral("module-null-sink sink_name=out rate=24000 channels=1") });
        if (!m_server.waitForStarted(testsupport::patienceMs)) return false;
        return QTest::qWaitFor([&] { return pactl({ QStringLiteral("info") }).contains("Server Name"); },
            testsupport::patienceMs);
    }

    // Ends the server at once, as a crash would.
    void kill()
    {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    // Stops the server where it is, its socket still open, as a hung server is; and lets it go on.
    void hang() { ::kill(pid_t(m_server.processId()), SIGSTOP); }
    void wake() { ::kill(pid_t(m_server.processId()), SIGCONT); }

    // The loudness (RMS of 16-bit samples) of what the sink plays during the next `ms`.
    double level(int ms = 400)
    {
        QProcess record;
        record.setProcessEnvironment(clientEnvironment());
        record.start(QStringLiteral("parec"),
            { QStringLiteral("-d"), QStringLiteral("out.monitor"), QStringLiteral("--raw"),
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=24000"),
                QStringLiteral("--channels=1") });
        if (!record.waitForStarted(5000)) return 0;
        QTest::qWait(ms);
        record.terminate();
        record.waitForFinished(5000);
        const QByteArray pcm = record.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype n = pcm.size() / 2;
        double sum = 0;
        for (qsizetype i = 0; i < n; ++i)
            sum += double(samples[i]) * samples[i];
        return n > 0 ? std::sqrt(sum / double(n)) : 0;
    }

    // Whether sound reaches the sink within `ms`.
    bool audible(int ms = testsupport::patienceMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (level() > 100) return true;
        }
        return false;
    }

    // Runs pactl against the server and gives what it printed.
    QByteArray pactl(const QStringList& arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(clientEnvironment());
        p.start(QStringLiteral("pactl"), arguments);
        p.waitForFinished(3000);
        return p.readAllStandardOutput();
    }

private:
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket());
        return env;
    }
    QTemporaryDir m_runtime;
    QProcess m_server;
};
