#pragma once
// AudioOutput on a PulseAudio (or PipeWire) playback stream, topped up from a queue on a short
// timer. Every start() makes its own connection to the sound server, so a server that starts or
// restarts after Tomelio is found: Qt Multimedia 6.4 connects once per process and, once it has
// lost the server, never again.
#include "speech/AudioOutput.h"

#include <QTimer>

#include <chrono>
#include <memory>

class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput();
    ~PulseAudioOutput() override;

    // Whether a playback stream can be opened now. Asks the server, waiting at most `timeout`.
    static bool available(std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

    bool start(const QAudioFormat& format) override;
    void stop() override;
    bool isRunning() const override;
    void append(const QByteArray& pcm) override;
    qint64 playedFrames() const override;
    void pause() override;
    void resume() override;
    bool isPaused() const override;

    struct Stream;

private:
    void tick();
    void feed();

    std::unique_ptr<Stream> m_stream;
    QAudioFormat m_format;
    QByteArray m_pending;
    qint64 m_appendedFrames = 0;
    qint64 m_writtenBytes = 0; // handed to the server
    bool m_drained = false;
    QTimer m_timer;
    bool m_paused = false;
};
