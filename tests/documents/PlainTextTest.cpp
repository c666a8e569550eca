#include "core/documents/PlainText.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

std::vector<qsizetype> finderBounds(const QString& text)
{
    std::vector<qsizetype> bounds { 0 };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        bounds.push_back(next);
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

} // namespace

// Text read one code unit a character, as most text may be, splits where the boundary finder
// would: characters that join their neighbours always go through it.
TEST(PlainText, CharactersAreSplitAsTheBoundaryFinderSplitsThem)
{
    const QString texts[] = {
        u"\u201cQuoted\u201d \u2014 dashes\u2026 and \u4e2d\u6587\u5b57 \u0434\u0430"_qs,
        u"cafe\u0301 and n\u0303"_qs, // combining marks
        u"\u1100\u1161\u11a8 \uac00\u11a8"_qs, // Hangul jamo, and a syllable with a final jamo
        u"\U0001F468\u200D\U0001F469 \U0001F1EB\U0001F1F7"_qs, // a joined emoji and a flag
        u"\u0e01\u0e33 \u0ea5\u0eb3"_qs, // Thai and Lao vowels that space a cluster
        u"\u0600\u0661 \u0915\u094d\u0937"_qs, // a prepended mark; a conjunct
        u"\uff76\uff9e"_qs, // a halfwidth voiced mark
        u"e\uFE0F a\u200Cb"_qs, // a variation selector, a non-joiner
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::vector<qsizetype> expected = finderBounds(text);
        EXPECT_EQ(PlainText::characterBounds(text), expected);
        EXPECT_EQ(PlainText::characterCount(text), qsizetype(expected.size()) - 1);
    }
}
