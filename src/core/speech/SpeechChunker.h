#pragma once
// Turns a book's text into what the speech engines read, and maps between character offsets
// and book pages. Offsets count user-perceived characters (grapheme clusters) of the cleaned
// text.
#include "core/speech/SpeechChunk.h"

#include <QList>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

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

// A text cleaned once, cut into chunks a stretch at a time: what is spoken first of a long book is
// ready long before the whole of it could be cut.
class Text {
public:
    static constexpr qsizetype all = std::numeric_limits<qsizetype>::max();

    Text() = default;
    explicit Text(const QString& text);

    // Characters of the cleaned text.
    qint64 length() const { return m_length; }

    // Chunks cut from the text, and where the sentence after the last of them starts.
    struct Cut {
        QList<SpeechChunk> chunks;
        qint64 next = -1; // -1 when the text ends with them
    };
    // As chunks() and chunksFromWord() of the text, but ending with the sentence that brings them
    // to `enough` chunks: a cut from its `next` goes on with the chunks that follow. Only the text
    // near the place is looked at.
    Cut chunks(qint64 fromOffset, qint64 targetLength, qsizetype enough = all) const;
    Cut chunksFromWord(qint64 offset, qint64 targetLength, qsizetype enough = all) const;

    // Where `shown`, text as a reader shows it, stands in the text: the character of its first
    // letter or digit, at the place nearest `near` that has its first letters and digits (white
    // space, punctuation and case aside, which the two may write differently). None when no place
    // has them.
    std::optional<qint64> find(QStringView shown, qint64 near) const;

    // A text that runs on this long without a sentence ending by a rule (no full stops, say) is
    // spoken in stretches about this long.
    static constexpr qsizetype longestSentence = 4000;

    // Where two lines of the text met: the character that stands for the line break.
    struct LineBreak {
        qsizetype index;
        bool block; // a blank line between them, not only the end of a line
    };

private:
    Cut cut(qint64 from, qint64 targetLength, qsizetype enough, bool atWord) const;
    // The UTF-16 index of a character, and the character at a UTF-16 index.
    qsizetype unitOf(qint64 character) const;
    qint64 characterOf(qsizetype unit) const;

    QString m_text;
    std::vector<LineBreak> m_lineBreaks;
    qint64 m_length = 0;
    // The UTF-16 index of every `checkpointEvery`-th character; empty where every unit is one.
    std::vector<qsizetype> m_checkpoints;
};

// The 0-based page a character lies on, and the first character of a page.
qint64 pageFor(qint64 offset, qint64 totalChars, qint64 totalPages);
qint64 offsetFor(qint64 page, qint64 totalChars, qint64 totalPages);

} // namespace SpeechChunker
