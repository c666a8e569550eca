#pragma once
// AudioOutput on a PulseAudio (or PipeWire) playback stream, topped up from a queue on a short
// timer. Every start() makes its own connection to the sound server, so a server that starts or
// restarts after Tomelio is found: Qt Multimedia 6.4 connects once per process and, once it has
// lost the server, never again. Nothing here waits for the server on the GUI thread: the
// connection is made on libpulse's own thread, and audio queued meanwhile is handed over once the
// stream is open. A server that never answers, or that stops taking audio while it plays, counts
// as gone.
#include "speech/AudioOutput.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QObject;

class PulseAudioOutput final : public AudioOutput {
public:
    // How long the server may take to open a stream, and how long queued audio may go unplayed.
    static constexpr std::chrono::milliseconds connectTimeout { 2000 };
    static constexpr std::chrono::milliseconds stallTimeout { 3000 };

    PulseAudioOutput();
    ~PulseAudioOutput() override;

    // Asks the server whether a playback stream can be opened now, without waiting for it:
    // `answer` is called later on the GUI thread, unless `context` is gone by then.
    static void probe(QObject* context, std::function<void(bool available)> answer,
        std::chrono::milliseconds timeout = connectTimeout);

    // False only when no connection can even be tried; a server that is missing or refuses the
    // stream shows through onStopped.
    bool start(const QAudioFormat& format) override;
    void stop() override;
    bool isRunning() const override;
    void append(const QByteArray& pcm) override;
    qint64 playedFrames() const override;
    void pause() override;
    void resume() override;
    bool isPaused() const override;

private:
    struct Stream;

    void tick();
    void feed();
    void cork(bool corked);
    // Whether the server has not opened the stream in time, or has stopped playing queued audio.
    bool stalled();

    std::unique_ptr<Stream> m_stream;
    bool m_open = false; // the server opened the stream
    QAudioFormat m_format;
    // Audio not yet handed to the server, as appended: kept whole rather than copied into one
    // buffer, a long utterance's audio costing the GUI thread a copy of it on every append.
    std::deque<QByteArray> m_pending;
    qsizetype m_pendingAt = 0; // bytes of the first one already handed over
    qint64 m_appendedFrames = 0;
    qint64 m_writtenBytes = 0; // handed to the server
    bool m_drained = false;
    QTimer m_timer;
    bool m_paused = false;
    QElapsedTimer m_sinceProgress; // since start, since the stream opened, or since audio last moved
    qint64 m_lastPlayed = -1;
};
