#include "core/speech/SpeechChunker.h"

#include "core/documents/CharacterReferences.h"
#include "core/documents/PlainText.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <unicode/uchar.h>

namespace {

// The text as an array of characters with what the sentence rules ask of each.
class Characters {
public:
    explicit Characters(const QString& text)
        : m_text(text)
        , m_bounds(PlainText::characterBounds(text))
    {
    }

    qsizetype size() const { return qsizetype(m_bounds.size()) - 1; }
    char32_t first(qsizetype i) const { return PlainText::codePointAt(m_text, m_bounds[size_t(i)]); }
    bool isSingle(qsizetype i) const
    {
        const qsizetype len = m_bounds[size_t(i) + 1] - m_bounds[size_t(i)];
        return len == 1 || (len == 2 && QChar::requiresSurrogates(first(i)));
    }
    bool is(qsizetype i, char16_t c) const { return isSingle(i) && first(i) == c; }
    bool isWhiteSpace(qsizetype i) const { return PlainText::isWhiteSpace(first(i)); }
    bool isLetter(qsizetype i) const { return QChar::isLetter(first(i)); }
    // Uppercase by the Unicode property, numbers by any numeric type (fractions, numerals too).
    bool isUpperOrNumber(qsizetype i) const
    {
        const auto c = UChar32(first(i));
        return u_isUUppercase(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    }
    QStringView span(qsizetype from, qsizetype to) const
    {
        return QStringView(m_text).sliced(
            m_bounds[size_t(from)], m_bounds[size_t(to)] - m_bounds[size_t(from)]);
    }

private:
    const QString& m_text;
    std::vector<qsizetype> m_bounds;
};

bool isTerminator(const Characters& chars, qsizetype i)
{
    return chars.is(i, u'.') || chars.is(i, u'!') || chars.is(i, u'?');
}

bool isClosing(const Characters& chars, qsizetype i)
{
    return chars.is(i, u'"') || chars.is(i, u'\u201D') || chars.is(i, u'\u2019') || chars.is(i, u'\'')
        || chars.is(i, u')');
}

bool isAbbreviation(const Characters& chars, qsizetype dotIndex)
{
    static const QSet<QString> abbreviations
        = { u"mr"_qs, u"mrs"_qs, u"ms"_qs, u"dr"_qs, u"prof"_qs, u"sr"_qs, u"jr"_qs, u"st"_qs, u"e.g"_qs,
              u"i.e"_qs, u"vs"_qs, u"etc"_qs, u"fig"_qs, u"ch"_qs, u"sec"_qs, u"no"_qs };
    qsizetype start = dotIndex;
    while (start > 0 && chars.isLetter(start - 1))
        --start;
    if (start == dotIndex) return false;
    if (dotIndex - start == 1) return true;
    return abbreviations.contains(chars.span(start, dotIndex).toString().toLower());
}

struct Range {
    qsizetype start;
    qsizetype end;
    bool atLineBreak = false; // ended by a line break rather than by a terminator
};

// Where two lines of a text met: the index of the space that stands for the line break.
struct LineBreak {
    qsizetype index;
    bool block; // a blank line between them, not only the end of a line
};

// lineBreaks: in text order. A blank line ends a sentence; so does the end of a line when the
// next one starts as a sentence would (a heading over its first paragraph), but not a line
// wrapped inside a sentence.
std::vector<Range> sentenceRanges(const Characters& chars, const std::vector<LineBreak>& lineBreaks)
{
    std::vector<Range> ranges;
    const qsizetype n = chars.size();
    qsizetype start = 0;
    qsizetype i = 0;
    auto nextBreak = lineBreaks.begin();
    while (i < n) {
        while (nextBreak != lineBreaks.end() && nextBreak->index < i)
            ++nextBreak;
        if (nextBreak != lineBreaks.end() && nextBreak->index == i
            && (nextBreak->block || (i + 1 < n && chars.isUpperOrNumber(i + 1)))) {
            if (i > start) ranges.push_back({ start, i, true });
            start = ++i;
            continue;
        }
        if (!isTerminator(chars, i)) {
            ++i;
            continue;
        }
        qsizetype b = i;
        while (b < n && isTerminator(chars, b))
            ++b;
        qsizetype e = b;
        while (e < n && isClosing(chars, e))
            ++e;
        bool isBreak = e == n;
        qsizetype afterSpace = e;
        if (!isBreak && chars.isWhiteSpace(e)) {
            while (afterSpace < n && chars.isWhiteSpace(afterSpace))
                ++afterSpace;
            isBreak = afterSpace == n || chars.isUpperOrNumber(afterSpace);
        }
        if (isBreak && isAbbreviation(chars, i)) isBreak = false;
        if (!isBreak) {
            i = b;
            continue;
        }
        if (e > start) ranges.push_back({ start, e });
        if (e == n) {
            start = n;
            break;
        }
        if (afterSpace == n) {
            start = n;
            break;
        }
        start = afterSpace;
        i = afterSpace;
    }
    if (start < n) ranges.push_back({ start, n });
    return ranges;
}

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimSpacesAndTabs(QStringView text)
{
    while (!text.isEmpty() && isSpaceOrTab(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpaceOrTab(text.back()))
        text.chop(1);
    return text;
}

qint64 length(QStringView text)
{
    return PlainText::characterCount(text);
}

QStringList wordWrap(const QString& text, qint64 limit)
{
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return text.isEmpty() ? QStringList() : QStringList { text };
    QStringList lines;
    QString line;
    qint64 lineLength = 0;
    for (const QString& word : words) {
        const qint64 wordLength = length(word);
        if (line.isEmpty()) {
            line = word;
            lineLength = wordLength;
        } else if (lineLength + 1 + wordLength > limit) {
            lines.append(line);
            line = word;
            lineLength = wordLength;
        } else {
            line += u' ' + word;
            lineLength += 1 + wordLength;
        }
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

// A sentence as texts of at most `limit` characters where it can be: cut after separators
// first, by words last.
QStringList splitLong(QStringView sentence, qint64 limit)
{
    static constexpr char16_t separators[] = { u',', u';', u':', u'\u2014', u'\u2013' };
    const QString t = trimSpacesAndTabs(sentence).toString();
    const qint64 total = length(t);
    if (total <= limit) return t.isEmpty() ? QStringList() : QStringList { t };
    for (const char16_t separator : separators) {
        if (!t.contains(separator)) continue;
        const QStringList parts = t.split(separator, Qt::KeepEmptyParts);
        QStringList pieces;
        bool usable = true;
        for (qsizetype i = 0; i < parts.size() && usable; ++i) {
            QString part = parts[i];
            if (i + 1 < parts.size()) part += QChar(separator);
            const QStringView piece = trimSpacesAndTabs(part);
            if (piece.isEmpty()) continue;
            // A separator only at the end cuts nothing off.
            usable = length(piece) < total;
            if (usable) pieces += splitLong(piece, limit);
        }
        if (usable && !pieces.isEmpty()) return pieces;
    }
    return wordWrap(t, limit);
}

// The sentence's pieces located in it, in order, with their offsets in the whole text.
QList<SpeechChunk> piecesWithOffsets(const QString& sentence, qint64 sentenceStart, qint64 limit)
{
    QList<SpeechChunk> pieces;
    qsizetype searchFrom = 0;
    qint64 charactersBefore = 0;
    for (const QString& part : splitLong(sentence, limit)) {
        const qsizetype at = sentence.indexOf(part, searchFrom);
        if (at < 0) continue;
        charactersBefore += length(QStringView(sentence).sliced(searchFrom, at - searchFrom));
        const qint64 partLength = length(part);
        const qint64 start = sentenceStart + charactersBefore;
        pieces.append({ part, start, start + partLength });
        charactersBefore += partLength;
        searchFrom = at + part.size();
    }
    return pieces;
}

// The cleaned text, and where in it the lines met.
struct Cleaned {
    QString text;
    std::vector<LineBreak> lineBreaks;
};

Cleaned cleanMarkingLineBreaks(const QString& text)
{
    static const std::pair<QString, QString> replacements[] = {
        { u"\r\n"_qs, u"\n"_qs },
        { u"\r"_qs, u"\n"_qs },
        // "&amp;" first, so a doubly escaped entity ends as its character.
        { u"&amp;"_qs, u"&"_qs },
        { u"&lt;"_qs, u"<"_qs },
        { u"&gt;"_qs, u">"_qs },
        { u"&quot;"_qs, u"\""_qs },
        { u"&#39;"_qs, u"'"_qs },
        { u"&apos;"_qs, u"'"_qs },
        { u"&nbsp;"_qs, u" "_qs },
        // A word hyphenated over a line break becomes one word again.
        { u"\u2010\n"_qs, QString() },
        { u"-\n"_qs, QString() },
    };
    QString replaced = text;
    for (const auto& [from, to] : replacements)
        replaced.replace(from, to);
    // Collapsing line by line gives the same text as collapsing the whole, and tells where the
    // lines met.
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
    Cleaned cleaned;
    qsizetype characters = 0;
    bool blankLineBefore = false;
    for (const QString& line : replaced.split(lineBreak)) {
        const QString collapsed = PlainText::collapseWhiteSpace(line);
        if (collapsed.isEmpty()) {
            blankLineBefore = !cleaned.text.isEmpty();
            continue;
        }
        if (!cleaned.text.isEmpty()) {
            cleaned.text += u' ';
            cleaned.lineBreaks.push_back({ characters++, blankLineBefore });
        }
        blankLineBefore = false;
        cleaned.text += collapsed;
        characters += PlainText::characterCount(collapsed);
    }
    return cleaned;
}

struct SliceOf {
    SpeechChunker::Slice slice;
    bool atLineBreak = false;
};

QList<SliceOf> slicesOf(const QString& text, const std::vector<LineBreak>& lineBreaks)
{
    QList<SliceOf> slices;
    if (text.isEmpty()) return slices;
    const Characters chars(text);
    for (const Range& range : sentenceRanges(chars, lineBreaks)) {
        const QStringView span = trimSpacesAndTabs(chars.span(range.start, range.end));
        if (span.isEmpty()) continue;
        qsizetype first = range.start;
        while (first < range.end && chars.isWhiteSpace(first))
            ++first;
        slices.append({ { span.toString(), first, range.end }, range.atLineBreak });
    }
    return slices;
}

// The pieces from the word at `offset` on: those before it dropped, the one holding it cut at
// the word's start.
QList<SpeechChunk> fromWord(QList<SpeechChunk> pieces, qint64 offset)
{
    pieces.removeIf([offset](const SpeechChunk& p) { return p.endOffset <= offset; });
    if (pieces.isEmpty() || pieces.first().startOffset >= offset) return pieces;
    SpeechChunk& first = pieces.first();
    const std::vector<qsizetype> bounds = PlainText::characterBounds(first.text);
    const auto count = qsizetype(bounds.size()) - 1;
    const auto isSpace = [&](qsizetype i) { return first.text.at(bounds[size_t(i)]).isSpace(); };
    auto k = qsizetype(offset - first.startOffset);
    if (k < count && !isSpace(k)) {
        while (k > 0 && !isSpace(k - 1))
            --k;
    }
    while (k < count && isSpace(k))
        ++k;
    if (k >= count) {
        pieces.removeFirst();
        return pieces;
    }
    first.text = first.text.sliced(bounds[size_t(k)]);
    first.startOffset += k;
    return pieces;
}

QList<SpeechChunk> chunksFrom(const QString& text, qint64 fromOffset, qint64 targetLength, bool atWord)
{
    QList<SpeechChunk> out;
    const Cleaned cleaned = cleanMarkingLineBreaks(text);
    if (cleaned.text.isEmpty()) return out;
    const qint64 from = std::max<qint64>(fromOffset, 0);
    SpeechChunk current;
    qint64 currentLength = 0;
    for (const auto& [sentence, atLineBreak] : slicesOf(cleaned.text, cleaned.lineBreaks)) {
        // Speech begins at a sentence start, or at the word inside the sentence holding it.
        if (atWord ? sentence.end <= from : sentence.start < from) continue;
        QList<SpeechChunk> pieces = piecesWithOffsets(sentence.text, sentence.start, 2 * targetLength);
        if (atWord && sentence.start < from) pieces = fromWord(std::move(pieces), from);
        for (SpeechChunk& piece : pieces) {
            const qint64 pieceLength = length(piece.text);
            if (current.text.isEmpty()) {
                current = std::move(piece);
                currentLength = pieceLength;
            } else if (currentLength + 1 + pieceLength > targetLength) {
                out.append(std::move(current));
                current = std::move(piece);
                currentLength = pieceLength;
            } else {
                current.text += u' ' + piece.text;
                current.endOffset = piece.endOffset;
                currentLength += 1 + pieceLength;
            }
            if (currentLength >= targetLength) {
                out.append(std::exchange(current, {}));
                currentLength = 0;
            }
        }
        // A line that ends without a full stop (a heading) is spoken as a sentence of its own.
        if (atLineBreak && !current.text.isEmpty()) {
            out.append(std::exchange(current, {}));
            currentLength = 0;
        }
    }
    if (!current.text.isEmpty()) out.append(std::move(current));
    // A book's text may hold references that were never decoded: what is spoken is their
    // characters, while the offsets keep counting the text as it is, where positions were saved.
    if (cleaned.text.contains(u'&')) {
        const QHash<QString, QString> named = CharacterReferences::namedIn(cleaned.text);
        for (SpeechChunk& chunk : out) {
            if (chunk.text.contains(u'&'))
                chunk.text = CharacterReferences::decoded(std::move(chunk.text), named);
        }
    }
    return out;
}

} // namespace

namespace SpeechChunker {

QString clean(const QString& text)
{
    return cleanMarkingLineBreaks(text).text;
}

QList<Slice> sentenceSlices(const QString& text)
{
    QList<Slice> slices;
    for (SliceOf& s : slicesOf(text, {}))
        slices.append(std::move(s.slice));
    return slices;
}

QList<SpeechChunk> chunks(const QString& text, qint64 fromOffset, qint64 targetLength)
{
    return chunksFrom(text, fromOffset, targetLength, false);
}

QList<SpeechChunk> chunksFromWord(const QString& text, qint64 offset, qint64 targetLength)
{
    return chunksFrom(text, offset, targetLength, true);
}

qint64 pageFor(qint64 offset, qint64 totalChars, qint64 totalPages)
{
    if (totalChars < 1 || totalPages < 2) return 0;
    const double fraction = std::clamp(double(offset) / double(totalChars), 0.0, 1.0);
    return std::min(qint64(fraction * double(totalPages)), totalPages - 1);
}

qint64 offsetFor(qint64 page, qint64 totalChars, qint64 totalPages)
{
    if (totalChars < 1 || totalPages < 2) return 0;
    const qint64 clamped = std::clamp<qint64>(page, 0, totalPages - 1);
    return qint64(double(clamped) / double(totalPages) * double(totalChars));
}

} // namespace SpeechChunker
