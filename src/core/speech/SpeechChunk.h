#pragma once
// A piece of a book's text handed to a speech engine, with where it lies in the cleaned text.
#include <QString>

struct SpeechChunk {
    QString text;
    qsizetype startOffset = 0; // first character, in characters of the cleaned text
    qsizetype endOffset = 0; // just past the last character

    bool operator==(const SpeechChunk&) const = default;
};
