#include "core/documents/PlainText.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace {

// Whether a code unit may join a neighbour in one character: a surrogate, a mark, a joiner, a
// Hangul jamo, or one of the few other code points that extend, prepend or space a cluster.
inline bool mayJoin(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x300) return false;
    if (c.isSurrogate() || c.isMark()) return true;
    return (u >= 0x1100 && u <= 0x11FF) || (u >= 0xA960 && u <= 0xA97F) || (u >= 0xD7B0 && u <= 0xD7FF)
        || u == 0x200C || u == 0x200D || u == 0xFF9E || u == 0xFF9F || u == 0x0E33 || u == 0x0EB3
        || (u >= 0x0600 && u <= 0x0605) || u == 0x06DD || u == 0x070F || u == 0x0890 || u == 0x0891
        || u == 0x08E2 || u == 0x0D4E;
}

// A code unit of a script written without spaces between words: Thai, Lao, Myanmar, Khmer, kana
// and Han (with the high surrogates of the supplementary ideographic planes).
inline bool isUnspaced(char16_t u)
{
    return (u >= 0x0E00 && u <= 0x0EFF) || (u >= 0x1000 && u <= 0x109F) || (u >= 0x1780 && u <= 0x17FF)
        || (u >= 0x19E0 && u <= 0x19FF) || (u >= 0xA9E0 && u <= 0xA9FF) || (u >= 0xAA60 && u <= 0xAA7F)
        || (u >= 0x3005 && u <= 0x3007) || (u >= 0x3040 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF)
        || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)
        || (u >= 0xFF66 && u <= 0xFF9F) || (u >= 0xD840 && u <= 0xD8BF);
}

// Where no code unit may join a neighbour, every one is a character of its own, except CR LF,
// which is white space either way; only other text needs the boundary finder. Punctuation,
// letters and ideographs alone, as most text holds, do not.
bool needsBoundaryFinder(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x300 && mayJoin(c)) return true;
    }
    return false;
}

// Whether any code unit may join a neighbour, and whether any is of a script written without
// spaces, in one pass: text of neither is counted as fast as it always was.
std::pair<bool, bool> kindsIn(QStringView text)
{
    bool joins = false;
    bool unspaced = false;
    for (const QChar c : text) {
        if (c.unicode() < 0x300) continue;
        joins = joins || mayJoin(c);
        unspaced = unspaced || isUnspaced(c.unicode());
    }
    return { joins, unspaced };
}

template <typename Visit> void forEachCharacter(QStringView text, Visit&& visit)
{
    const qsizetype n = text.size();
    if (!needsBoundaryFinder(text)) {
        for (qsizetype i = 0; i < n;) {
            const qsizetype next = (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? i + 2 : i + 1;
            visit(i, next);
            i = next;
        }
        return;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), n);
    qsizetype start = 0;
    while (start < n) {
        qsizetype next = finder.toNextBoundary();
        if (next <= start) next = n;
        visit(start, next);
        start = next;
    }
}

// The words of a run without white space, by the Unicode word-boundary rules and ICU's
// dictionaries: the pieces that hold letters, numbers, kana or ideographs, and at least one.
qint64 wordsWithoutSpaces(QStringView run, std::unique_ptr<icu::BreakIterator>& breaks)
{
    UErrorCode status = U_ZERO_ERROR;
    if (!breaks) {
        breaks.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) breaks.reset();
    }
    if (!breaks) return 1;
    UText* utext
        = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(run.utf16()), run.size(), &status);
    breaks->setText(utext, status);
    qint64 words = 0;
    if (U_SUCCESS(status)) {
        breaks->first();
        while (breaks->next() != icu::BreakIterator::DONE)
            words += breaks->getRuleStatus() >= UBRK_WORD_NONE_LIMIT;
    }
    // The iterator keeps a shallow copy of the UText, pointing into the run, until the next run
    // or its end, both while the text lives.
    utext_close(utext);
    return std::max<qint64>(words, 1);
}

} // namespace

namespace PlainText {

bool isWhiteSpace(char32_t c)
{
    return QChar::isSpace(c);
}

char32_t codePointAt(QStringView text, qsizetype offset)
{
    const QChar c = text[offset];
    if (c.isHighSurrogate() && offset + 1 < text.size() && text[offset + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[offset + 1]);
    return c.unicode();
}

std::vector<qsizetype> characterBounds(QStringView text)
{
    std::vector<qsizetype> bounds;
    bounds.reserve(size_t(text.size()) + 1);
    forEachCharacter(text, [&](qsizetype start, qsizetype) { bounds.push_back(start); });
    bounds.push_back(text.size());
    return bounds;
}

qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    forEachCharacter(text, [&](qsizetype, qsizetype) { ++count; });
    return count;
}

qint64 wordCount(QStringView text)
{
    qint64 words = 0;
    qsizetype runStart = 0;
    bool inWord = false;
    bool unspaced = false;
    std::unique_ptr<icu::BreakIterator> breaks;
    // A run of a script written with spaces is one word, as it always was; a run holding any of
    // the others has its words found by the dictionaries.
    auto endRun = [&](qsizetype end) {
        words += unspaced ? wordsWithoutSpaces(text.sliced(runStart, end - runStart), breaks) : 1;
    };
    const auto [finder, anyUnspaced] = kindsIn(text);
    if (!finder && !anyUnspaced) {
        for (const QChar c : text) {
            const bool space = c.isSpace();
            words += !space && !inWord;
            inWord = !space;
        }
        return words;
    }
    if (!finder) {
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            const bool space = c.isSpace();
            if (space) {
                if (inWord) endRun(i);
            } else {
                if (!inWord) {
                    runStart = i;
                    unspaced = false;
                }
                unspaced |= c.unicode() >= 0x0E00 && isUnspaced(c.unicode());
            }
            inWord = !space;
        }
        if (inWord) endRun(n);
        return words;
    }
    forEachCharacter(text, [&](qsizetype start, qsizetype end) {
        const bool space = isWhiteSpace(codePointAt(text, start));
        if (space) {
            if (inWord) endRun(start);
        } else {
            if (!inWord) {
                runStart = start;
                unspaced = false;
            }
            for (qsizetype i = start; i < end && !unspaced; ++i)
                unspaced = isUnspaced(text[i].unicode());
        }
        inWord = !space;
    });
    if (inWord) endRun(text.size());
    return words;
}

QString collapseWhiteSpace(QStringView text)
{
    QString out;
    if (!needsBoundaryFinder(text)) {
        out.resize(text.size());
        QChar* to = out.data();
        QChar* const begin = to;
        bool pendingSpace = false;
        for (QChar c : text) {
            if (c.isSpace()) {
                pendingSpace = to != begin;
                continue;
            }
            if (pendingSpace) {
                *to++ = u' ';
                pendingSpace = false;
            }
            *to++ = c;
        }
        out.truncate(to - begin);
        return out;
    }
    out.reserve(text.size());
    bool pendingSpace = false;
    forEachCharacter(text, [&](qsizetype start, qsizetype end) {
        if (isWhiteSpace(codePointAt(text, start))) {
            pendingSpace = !out.isEmpty();
            return;
        }
        if (pendingSpace) {
            out += u' ';
            pendingSpace = false;
        }
        out += text.sliced(start, end - start);
    });
    return out;
}

std::optional<QString> percentDecoded(const QString& text)
{
    if (!text.contains(u'%')) return text;
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        if (i + 2 >= utf8.size() || !isxdigit(uchar(utf8[i + 1])) || !isxdigit(uchar(utf8[i + 2])))
            return std::nullopt;
        bytes += char(QByteArray::fromHex(utf8.mid(i + 1, 2)).at(0));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

} // namespace PlainText
