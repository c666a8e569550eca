#pragma once
// Turns a book's text into what the speech engines read, and maps between character offsets
// and book pages. Offsets count user-perceived characters (grapheme clusters) of the cleaned
// text.
#include "core/speech/SpeechChunk.h"

#include <QList>
#include <QString>

namespace SpeechChunker {

inline constexpr qint64 targetChunkLength = 180;

// One sentence of a text.
struct Slice {
    QString text; // the sentence, spaces and tabs trimmed from both ends
    qsizetype start = 0; // first character that is not white space
    qsizetype end = 0; // just past the sentence's last character

    bool operator==(const Slice&) const = default;
};

// Line breaks unified, a few HTML entities decoded, words hyphenated over a line break joined,
// and every run of white space made one space, none at either end.
QString clean(const QString& text);

// The sentences of a text in order; empty ones are left out.
QList<Slice> sentenceSlices(const QString& text);

// The cleaned text from the first sentence that starts at or after `fromOffset`, in chunks of
// whole sentence pieces of at most `targetLength` characters; a single piece may be longer. A
// chunk's text has its character references decoded; its offsets count the cleaned text.
QList<SpeechChunk> chunks(const QString& text, qint64 fromOffset, qint64 targetLength);
// As chunks(), but from the word at `offset` (or the next one), inside its sentence.
QList<SpeechChunk> chunksFromWord(const QString& text, qint64 offset, qint64 targetLength);

// The 0-based page a character lies on, and the first character of a page.
qint64 pageFor(qint64 offset, qint64 totalChars, qint64 totalPages);
qint64 offsetFor(qint64 page, qint64 totalChars, qint64 totalPages);

} // namespace SpeechChunker
