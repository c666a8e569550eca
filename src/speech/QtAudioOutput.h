#pragma once
// AudioOutput on QAudioSink in push mode, topped up from a queue on a short timer.
#include "speech/AudioOutput.h"

#include <QAudioSink>
#include <QPointer>
#include <QTimer>

#include <memory>

class QtAudioOutput final : public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    // Whether the system has a sound output to open.
    static bool deviceAvailable();

    bool start(const QAudioFormat& format) override;
    void stop() override;
    bool isRunning() const override;
    void append(const QByteArray& pcm) override;
    qint64 playedFrames() const override;
    void pause() override;
    void resume() override;
    bool isPaused() const override;

private:
    void tick();
    void feed();

    std::unique_ptr<QAudioSink> m_sink;
    QPointer<QIODevice> m_device;
    QAudioFormat m_format;
    QByteArray m_pending;
    qint64 m_appendedFrames = 0;
    qint64 m_lastPosition = -1;
    bool m_drained = false;
    QTimer m_timer;
    bool m_paused = false;
};
