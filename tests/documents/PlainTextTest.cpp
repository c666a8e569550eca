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

namespace {

// Words as runs of code units that are not white space.
qint64 runsWithoutSpace(const QString& text)
{
    qint64 runs = 0;
    bool inRun = false;
    for (const QChar c : text) {
        runs += !c.isSpace() && !inRun;
        inRun = !c.isSpace();
    }
    return runs;
}

} // namespace

// Text written with spaces counts a word a run, as it always has; text written without them
// counts the words the dictionaries find, never its runs or its characters.
TEST(PlainText, WordsAreFoundInEveryScript)
{
    const QString spaced[] = {
        u"The reader walked slowly, thinking \u201cabout\u201d e-mail and don't 3.14."_qs,
        u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0639\u0631\u0628\u064a \u0646\u0635"_qs,
        u"\ud55c\uad6d\uc5b4 \ubb38\uc7a5\uc740 \ub744\uc5b4 \uc50d\ub2c8\ub2e4."_qs, // Korean uses spaces
        u"cafe\u0301 na\u0303o \u0915\u094d\u0937 a\u00a0b\u3000c\r\n"_qs,
        u"\u2014 \u00ab \u00bb \u3002 \uff0c"_qs, // punctuation alone
    };
    for (const QString& text : spaced)
        EXPECT_EQ(PlainText::wordCount(text), runsWithoutSpace(text)) << text.toStdString();

    struct Case {
        const char* name;
        QString text;
        qint64 least;
        qint64 most;
    };
    const Case unspaced[] = {
        // 我们 今天 去 图书(馆) 看书 然后 回家 吃饭
        { "Chinese",
            u"\u6211\u4eec\u4eca\u5929\u53bb\u56fe\u4e66\u9986\u770b\u4e66\uff0c\u7136\u540e\u56de\u5bb6\u5403\u996d\u3002"_qs,
            8, 11 },
        // 私 は 毎日 本 を 読み ます
        { "Japanese", u"\u79c1\u306f\u6bce\u65e5\u672c\u3092\u8aad\u307f\u307e\u3059\u3002"_qs, 6, 8 },
        // ภาษา ไทย เป็น ภาษา ที่ สวยงาม มาก
        { "Thai",
            u"\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e17\u0e35\u0e48\u0e2a\u0e27\u0e22\u0e07\u0e32\u0e21\u0e21\u0e32\u0e01"_qs,
            6, 8 },
        // ພາສາ ລາວ
        { "Lao", u"\u0e9e\u0eb2\u0eaa\u0eb2\u0ea5\u0eb2\u0ea7"_qs, 2, 2 },
        // ខ្ញុំ ស្រលាញ់ ភាសាខ្មែរ
        { "Khmer",
            u"\u1781\u17d2\u1789\u17bb\u17c6\u179f\u17d2\u179a\u179b\u17b6\u1789\u17cb\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a"_qs,
            2, 4 },
        // မြန်မာ ဘာသာစကား ကို လေ့လာ သည်
        { "Myanmar",
            u"\u1019\u103c\u1014\u103a\u1019\u102c\u1018\u102c\u101e\u102c\u1005\u1000\u102c\u1038\u1000\u102d\u102f\u101c\u1031\u1037\u101c\u102c\u101e\u100a\u103a"_qs,
            4, 6 },
        // Latin beside Chinese in one run, and runs of each apart
        { "mixed", u"iPhone\u624b\u673a and \u6211\u4eec"_qs, 4, 4 },
    };
    for (const Case& c : unspaced) {
        const qint64 words = PlainText::wordCount(c.text);
        EXPECT_GE(words, c.least) << c.name;
        EXPECT_LE(words, c.most) << c.name;
    }
}
