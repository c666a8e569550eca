#pragma once
// What a running session needs of its read-aloud model: the callbacks its owner wires and a way
// to stop playback. The speaking controller implements it; until one is plugged in, a session
// holds one that never speaks.
#include <QUuid>
#include <functional>

class ReadAloudControlling {
public:
    virtual ~ReadAloudControlling() = default;

    virtual bool isSpeaking() const = 0;
    virtual void stop() = 0;

    // A new page of the book reached by the voice (0-based, whole book).
    std::function<void(qint64 page)> onProgress;
    // Playback ended for a book at a character offset of its cleaned text.
    std::function<void(const QUuid& bookID, qint64 offset)> onStopped;
    std::function<void()> onFinishedAll;
};
