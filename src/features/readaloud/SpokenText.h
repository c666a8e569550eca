#pragma once
// A book's text as listening needs it, read back and cleaned for speech on a worker once per book
// for every screen of a session: a long book's cleaned text is tens of megabytes, and the screens
// share one copy of it.
#include "core/model/StoredText.h"
#include "core/speech/SpeechChunker.h"

#include <QFuture>
#include <QUuid>
#include <memory>

class QThreadPool;

class SpokenText {
public:
    struct Facts {
        // The text has a character that is not white space.
        bool speakable = false;
        // Null for a book without text.
        std::shared_ptr<const SpeechChunker::Text> cleaned;
        qint64 cleanedLength() const { return cleaned ? cleaned->length() : 0; }
    };

    // The facts of `book`, whose text is `text`, delivered on the GUI thread. The first asking
    // for a book starts the work on `pool`; every later one for the same book shares it and its
    // outcome, until another book is asked for. From the GUI thread only; delivered from its event
    // loop, never within this call.
    QFuture<Facts> of(const QUuid& book, const StoredText& text, QThreadPool& pool);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
