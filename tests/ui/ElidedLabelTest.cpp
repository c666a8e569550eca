#include "ui/ElidedLabel.h"

#include <gtest/gtest.h>

namespace {

TEST(ElidedLabel, WrapsUpToItsLinesAndCutsTheLast)
{
    ElidedLabel label(QStringLiteral("The quick brown fox jumps over the lazy dog again and again"), 2);
    const QFontMetrics metrics(label.font());
    const int word = metrics.horizontalAdvance(QStringLiteral("quick brown "));
    struct Case {
        int width;
        qsizetype lines;
        bool elided;
    } cases[] = {
        { metrics.horizontalAdvance(label.text()) + 2, 1, false }, // room for all of it
        { word * 2, 2, true }, // two lines, the second cut
        { metrics.horizontalAdvance(QStringLiteral("W\u2026")), 2, true }, // its narrowest: still two lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QStringList lines = label.shownLines(c.width);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.elided);
        for (const QString& line : lines)
            EXPECT_LE(
                metrics.horizontalAdvance(line), std::max(c.width, metrics.horizontalAdvance(QChar(0x2026))));
        label.resize(c.width, label.heightForWidth(c.width));
        EXPECT_EQ(label.isElided(), c.elided);
        EXPECT_EQ(label.heightForWidth(c.width), c.lines * metrics.lineSpacing());
    }
    EXPECT_EQ(label.text(), QStringLiteral("The quick brown fox jumps over the lazy dog again and again"));
    EXPECT_LT(label.minimumSizeHint().width(), word);
}

} // namespace
