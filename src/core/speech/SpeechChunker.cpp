#include "core/speech/SpeechChunker.h"

#include "core/documents/PlainText.h"

#include <QSet>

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
    bool isUpperOrNumber(qsizetype i) const { return QChar::isUpper(first(i)) || QChar::isNumber(first(i)); }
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
};

std::vector<Range> sentenceRanges(const Characters& chars)
{
    std::vector<Range> ranges;
    const qsizetype n = chars.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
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

} // namespace

namespace SpeechChunker {

QList<Slice> sentenceSlices(const QString& text)
{
    QList<Slice> slices;
    if (text.isEmpty()) return slices;
    const Characters chars(text);
    for (const Range& range : sentenceRanges(chars)) {
        QStringView span = chars.span(range.start, range.end);
        while (!span.isEmpty() && isSpaceOrTab(span.front()))
            span = span.sliced(1);
        while (!span.isEmpty() && isSpaceOrTab(span.back()))
            span.chop(1);
        if (span.isEmpty()) continue;
        qsizetype first = range.start;
        while (first < range.end && chars.isWhiteSpace(first))
            ++first;
        slices.append({ span.toString(), first, range.end });
    }
    return slices;
}

} // namespace SpeechChunker
