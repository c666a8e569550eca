#pragma once
// Turns a book's text into what the speech engines read. Offsets count user-perceived
// characters (grapheme clusters).
#include <QList>
#include <QString>

namespace SpeechChunker {

// One sentence of a text.
struct Slice {
    QString text; // the sentence, spaces and tabs trimmed from both ends
    qsizetype start = 0; // first character that is not white space
    qsizetype end = 0; // just past the sentence's last character

    bool operator==(const Slice&) const = default;
};

// The sentences of a text in order; empty ones are left out.
QList<Slice> sentenceSlices(const QString& text);

} // namespace SpeechChunker
