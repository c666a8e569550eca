#pragma once
// Text measures shared by the readers. A character is a user-perceived character (grapheme
// cluster); it is white space when its first code point has the Unicode White_Space property.
#include <QString>

#include <optional>
#include <vector>

namespace PlainText {

// Start offsets (UTF-16) of every character, followed by the text's length.
std::vector<qsizetype> characterBounds(QStringView text);
qsizetype characterCount(QStringView text);

// Number of words: each maximal run of characters that are not white space is one, except that a
// run holding Thai, Lao, Myanmar, Khmer, kana or Han has its words found by the Unicode
// word-boundary rules with ICU's dictionaries, those scripts being written without spaces.
qint64 wordCount(QStringView text);
// The runs of characters that are not white space, joined with single spaces.
QString collapseWhiteSpace(QStringView text);

bool isWhiteSpace(char32_t c);
// The first code point at a UTF-16 offset.
char32_t codePointAt(QStringView text, qsizetype offset);

// Percent-decoding that fails, as a URL library does, on a stray "%" or bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString& text);

} // namespace PlainText
