#pragma once
// A piece of text a speech engine speaks, with where it lies in the cleaned book text.
#include <QString>

struct SpeechChunk {
    QString text;
    qint64 startOffset = 0; // first character, in characters of the cleaned text
    qint64 endOffset = 0; // just past the last character

    bool operator==(const SpeechChunk&) const = default;
};
