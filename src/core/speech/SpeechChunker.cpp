#include "core/speech/SpeechChunker.h"

#include "core/documents/CharacterReferences.h"
#include "core/documents/PlainText.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <unicode/uchar.h>

namespace {

using LineBreak = SpeechChunker::Text::LineBreak;

// The text, or the stretch of it between two UTF-16 indexes, as an array of characters with what
// the sentence rules ask of each.
class Characters {
public:
    explicit Characters(const QString& text, qsizetype from = 0, qsizetype to = -1)
        : m_text(text)
        , m_from(from)
        , m_to(to < 0 ? text.size() : to)
    {
        // Where every unit is a character of its own no bounds are kept: a long book's would take
        // eight bytes a character.
        const QStringView slice = QStringView(text).sliced(m_from, m_to - m_from);
        if (std::ranges::any_of(slice, [](QChar c) { return c.unicode() >= 0x300 || c == u'\r'; })) {
            m_bounds = PlainText::characterBounds(slice);
            for (qsizetype& bound : m_bounds)
                bound += m_from;
        }
    }

    qsizetype size() const { return m_bounds.empty() ? m_to - m_from : qsizetype(m_bounds.size()) - 1; }
    char32_t first(qsizetype i) const { return PlainText::codePointAt(m_text, unit(i)); }
    bool isSingle(qsizetype i) const
    {
        const qsizetype len = unit(i + 1) - unit(i);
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
        return QStringView(m_text).sliced(unit(from), unit(to) - unit(from));
    }

private:
    qsizetype unit(qsizetype i) const { return m_bounds.empty() ? m_from + i : m_bounds[size_t(i)]; }

    const QString& m_text;
    qsizetype m_from;
    qsizetype m_to;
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
    // Ended where a scan of the whole text ends it too: always by a rule, by length only where the
    // scan saw the stretch that decides it.
    bool sure = true;
};

// lineBreaks: in text order. A blank line ends a sentence; so does the end of a line when the
// next one starts as a sentence would (a heading over its first paragraph), but not a line
// wrapped inside a sentence. Scanned from `begin`, the start of a word: every break after the
// first one found is where a scan of the whole text finds it, since every such scan steps on a
// word's first character. With `longest`, a text that runs on without a sentence ending by a rule
// is also ended at the first space after every `longest`-th character of the text (counted from
// `base`, the character the scanned stretch starts at), once no sentence ended by a rule in the
// `longest` characters before: where is known from the text near it alone.
std::vector<Range> sentenceRanges(const Characters& chars, const std::vector<LineBreak>& lineBreaks,
    qsizetype begin = 0, qsizetype longest = 0, qint64 base = 0)
{
    std::vector<Range> ranges;
    const qsizetype n = chars.size();
    qsizetype start = begin;
    qsizetype i = begin;
    auto nextBreak = lineBreaks.begin();
    qint64 ruled = base + begin; // where a sentence last ended by a rule, as far as is known
    qint64 cutAt = -1; // the mark of `longest` characters the last sentence was cut at
    while (i < n) {
        while (nextBreak != lineBreaks.end() && nextBreak->index < i)
            ++nextBreak;
        if (nextBreak != lineBreaks.end() && nextBreak->index == i
            && (nextBreak->block || (i + 1 < n && chars.isUpperOrNumber(i + 1)))) {
            if (i > start) ranges.push_back({ start, i, true });
            ruled = base + i;
            start = ++i;
            continue;
        }
        if (longest > 0 && chars.isWhiteSpace(i)) {
            const qint64 at = base + i;
            const qint64 mark = at - at % longest;
            if (mark > cutAt && ruled < mark - longest) {
                if (i > start) ranges.push_back({ start, i, false, mark - longest >= base + begin });
                cutAt = mark;
                start = ++i;
                continue;
            }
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
        ruled = base + e;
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

// The sentences of `ranges` as slices, their offsets counted from the character `base`.
QList<SliceOf> slicesOf(const Characters& chars, const std::vector<Range>& ranges, qint64 base = 0)
{
    QList<SliceOf> slices;
    for (const Range& range : ranges) {
        const QStringView span = trimSpacesAndTabs(chars.span(range.start, range.end));
        if (span.isEmpty()) continue;
        qsizetype first = range.start;
        while (first < range.end && chars.isWhiteSpace(first))
            ++first;
        slices.append({ { span.toString(), base + first, base + range.end }, range.atLineBreak });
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

// A book's text may hold references that were never decoded: what is spoken is their characters,
// while the offsets keep counting the text as it is, where positions were saved.
void decodeReferences(QList<SpeechChunk>& chunks)
{
    QString referenced;
    for (const SpeechChunk& chunk : chunks) {
        if (chunk.text.contains(u'&')) referenced += chunk.text + u' ';
    }
    if (referenced.isEmpty()) return;
    const QHash<QString, QString> named = CharacterReferences::namedIn(referenced);
    for (SpeechChunk& chunk : chunks) {
        if (chunk.text.contains(u'&'))
            chunk.text = CharacterReferences::decoded(std::move(chunk.text), named);
    }
}

// A sentence's decision looks this many characters past its end at most.
constexpr qsizetype lookAhead = 8;
constexpr qint64 checkpointEvery = 1024;

} // namespace

namespace SpeechChunker {

Text::Text(const QString& text)
{
    Cleaned cleaned = cleanMarkingLineBreaks(text);
    m_text = std::move(cleaned.text);
    m_lineBreaks = std::move(cleaned.lineBreaks);
    if (std::ranges::none_of(m_text, [](QChar c) { return c.unicode() >= 0x300; })) {
        m_length = m_text.size();
        return;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text);
    for (qsizetype at = 0; at < m_text.size(); ++m_length) {
        if (m_length % checkpointEvery == 0) m_checkpoints.push_back(at);
        const qsizetype next = finder.toNextBoundary();
        at = next > at ? next : m_text.size();
    }
}

qsizetype Text::unitOf(qint64 character) const
{
    if (character >= m_length) return m_text.size();
    if (m_checkpoints.empty()) return qsizetype(character);
    const auto k = size_t(character / checkpointEvery);
    const qsizetype at = m_checkpoints[k];
    const qsizetype end = k + 1 < m_checkpoints.size() ? m_checkpoints[k + 1] : m_text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text.constData() + at, end - at);
    qsizetype unit = 0;
    for (qint64 i = character % checkpointEvery; i > 0; --i)
        unit = finder.toNextBoundary();
    return at + unit;
}

qint64 Text::characterOf(qsizetype unit) const
{
    if (m_checkpoints.empty()) return qint64(unit);
    const auto k = size_t(std::ranges::upper_bound(m_checkpoints, unit) - m_checkpoints.begin()) - 1;
    const qsizetype at = m_checkpoints[k];
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text.constData() + at, unit - at);
    qint64 character = qint64(k) * checkpointEvery;
    while (finder.toNextBoundary() > 0)
        ++character;
    return character;
}

std::optional<qint64> Text::find(QStringView shown, qint64 near) const
{
    // Enough letters to tell a line from the others around it.
    constexpr size_t keyLength = 40;
    const auto folded = [](char32_t c) { return char32_t(QChar::toCaseFolded(c)); };
    std::u32string key;
    for (const char32_t c : shown.toUcs4())
        if (QChar::isLetterOrNumber(c) && key.size() < keyLength) key.push_back(folded(c));
    if (key.empty()) return std::nullopt;
    const qsizetype at = unitOf(std::clamp<qint64>(near, 0, m_length));
    // Only the text around the place is looked at, more of it until the key turns up.
    for (qsizetype reach = 16384;; reach *= 4) {
        qsizetype from = std::max<qsizetype>(at - reach, 0);
        const qsizetype to = std::min(at + reach, m_text.size());
        if (from > 0 && m_text[from].isLowSurrogate()) --from;
        std::u32string letters;
        std::vector<qsizetype> units;
        for (qsizetype i = from; i < to;) {
            const char32_t c = PlainText::codePointAt(m_text, i);
            if (QChar::isLetterOrNumber(c)) {
                letters.push_back(folded(c));
                units.push_back(i);
            }
            i += QChar::requiresSurrogates(c) ? 2 : 1;
        }
        std::optional<qsizetype> best;
        for (size_t hit = letters.find(key); hit != std::u32string::npos; hit = letters.find(key, hit + 1))
            if (!best || std::abs(units[hit] - at) < std::abs(*best - at)) best = units[hit];
        if (best) return characterOf(*best);
        if (from == 0 && to == m_text.size()) return std::nullopt;
    }
}

Text::Cut Text::chunks(qint64 fromOffset, qint64 targetLength, qsizetype enough) const
{
    return cut(std::max<qint64>(fromOffset, 0), targetLength, enough, false);
}

Text::Cut Text::chunksFromWord(qint64 offset, qint64 targetLength, qsizetype enough) const
{
    return cut(std::max<qint64>(offset, 0), targetLength, enough, true);
}

Text::Cut Text::cut(qint64 from, qint64 targetLength, qsizetype enough, bool atWord) const
{
    if (from >= m_length) return {};
    // Only a window of the text is looked at: from the start of a word before the sentence holding
    // `from` to far enough ahead for `enough` chunks. The window grows until what it shows is what
    // the whole text would.
    qint64 back = 1;
    qint64 ahead = enough == all ? m_length : (qint64(enough) + 2) * 2 * targetLength;
    for (;;) {
        const qint64 first = std::max<qint64>(from - back - 256, 0);
        const qint64 last = std::min(from + ahead, m_length);
        const bool whole = last == m_length;
        const Characters chars(m_text, unitOf(first), unitOf(last));
        auto scanFrom = qsizetype(std::max<qint64>(from - back, first) - first);
        while (scanFrom > 0 && !(chars.isWhiteSpace(scanFrom - 1) && !chars.isWhiteSpace(scanFrom)))
            --scanFrom;
        if (scanFrom == 0 && first > 0) {
            back *= 2;
            continue;
        }
        std::vector<LineBreak> lineBreaks;
        for (auto it = std::ranges::lower_bound(m_lineBreaks, first, {}, &LineBreak::index);
             it != m_lineBreaks.end() && it->index < last; ++it)
            lineBreaks.push_back({ it->index - qsizetype(first), it->block });
        const std::vector<Range> ranges = sentenceRanges(chars, lineBreaks, scanFrom, longestSentence, first);
        // A scan that starts inside a sentence finds sentences where a scan of the whole text does
        // only after the first one it is sure of: that one must end before `from`.
        auto sure = ranges.begin();
        if (first + scanFrom > 0) {
            sure = std::ranges::find_if(ranges, &Range::sure);
            if (sure == ranges.end() || first + sure->end > from) {
                back *= 2;
                continue;
            }
            ++sure;
        }
        // Those that end near the window's end may go on past it.
        auto unsure = whole ? ranges.end() : std::find_if(sure, ranges.end(), [&](const Range& r) {
            return r.end + lookAhead > chars.size();
        });

        Cut cut;
        QList<SpeechChunk>& out = cut.chunks;
        SpeechChunk current;
        qint64 currentLength = 0;
        bool cutEnough = false;
        for (auto range = sure; range != unsure && !cutEnough; ++range) {
            const QList<SliceOf> slices = slicesOf(chars, { *range }, first);
            if (slices.isEmpty()) continue;
            const auto& [sentence, atLineBreak] = slices.front();
            // Speech begins at a sentence start, or at the word inside the sentence holding it.
            if (atWord ? sentence.end <= from : sentence.start < from) continue;
            QList<SpeechChunk> pieces = piecesWithOffsets(sentence.text, sentence.start, 2 * targetLength);
            if (atWord && sentence.start < from) pieces = fromWord(std::move(pieces), from);
            for (SpeechChunk& piece : pieces) {
                const qint64 pieceLength = PlainText::characterCount(piece.text);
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
            // A line that ends without a full stop (a heading) is spoken as a sentence of its own,
            // and a cut that has enough ends with a whole sentence.
            cutEnough = out.size() + !current.text.isEmpty() >= enough;
            if ((atLineBreak || cutEnough) && !current.text.isEmpty()) {
                out.append(std::exchange(current, {}));
                currentLength = 0;
            }
            if (cutEnough && std::next(range) != ranges.end()) cut.next = first + std::next(range)->start;
        }
        if (!cutEnough && !whole) {
            ahead *= 2;
            continue;
        }
        if (!current.text.isEmpty()) out.append(std::move(current));
        decodeReferences(out);
        return cut;
    }
}

QString clean(const QString& text)
{
    return cleanMarkingLineBreaks(text).text;
}

QList<Slice> sentenceSlices(const QString& text)
{
    QList<Slice> slices;
    const Characters chars(text);
    for (SliceOf& s : slicesOf(chars, sentenceRanges(chars, {})))
        slices.append(std::move(s.slice));
    return slices;
}

QList<SpeechChunk> chunks(const QString& text, qint64 fromOffset, qint64 targetLength)
{
    return Text(text).chunks(fromOffset, targetLength).chunks;
}

QList<SpeechChunk> chunksFromWord(const QString& text, qint64 offset, qint64 targetLength)
{
    return Text(text).chunksFromWord(offset, targetLength).chunks;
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
