#pragma once
// One stream of PCM audio to the speakers. Audio is appended as it is ready; how far playback
// got is read as frames played since start(). A stand-in with a manual clock replaces it in tests.
#include <QAudioFormat>
#include <QByteArray>

#include <functional>

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens the stream; false when audio cannot start (no device or sound server).
    virtual bool start(const QAudioFormat& format) = 0;
    // Closes the stream and drops whatever was not played.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual void append(const QByteArray& pcm) = 0;
    virtual qint64 playedFrames() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() const = 0;

    // Called on the GUI thread every few milliseconds while running, and once when the stream
    // stops by itself (the sound server or the device went away).
    std::function<void()> onTick;
    std::function<void()> onStopped;
};
