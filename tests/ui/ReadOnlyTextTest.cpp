#include "ui/AccessibleRoles.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

namespace {

// Read-only text as a screen reader walks it: the piece at, before and after any offset, the end of
// the text included, by character, word, sentence, paragraph and line, lines as shown where the
// text says where they begin.
struct Text final : AccessibleRoles::ReadOnlyText {
    QString text;
    QList<int> starts;
    QString wholeText() const override { return text; }
    QList<int> lineStarts() const override { return starts; }
};

struct Piece {
    QString text;
    int start;
    int end;
    bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* os)
{
    *os << '\'' << p.text.toStdString() << "' [" << p.start << ',' << p.end << ')';
}

enum class Where { before, at, after };

Piece read(const Text& t, Where where, int offset, QAccessible::TextBoundaryType type)
{
    int start = -1;
    int end = -1;
    QString text;
    switch (where) {
    case Where::before:
        text = t.textBeforeOffset(offset, type, &start, &end);
        break;
    case Where::at:
        text = t.textAtOffset(offset, type, &start, &end);
        break;
    case Where::after:
        text = t.textAfterOffset(offset, type, &start, &end);
        break;
    }
    return { text, start, end };
}

TEST(ReadOnlyTextTest, everyPieceIsFoundAndTheEndOfTheTextHasNone)
{
    Text t;
    t.text = u"One two. Three four\nFive six."_qs;
    const int size = int(t.text.size());
    const Piece none { {}, -1, -1 };
    const struct {
        Where where;
        int offset;
        QAccessible::TextBoundaryType type;
        Piece expected;
    } cases[] = {
        { Where::at, 0, QAccessible::CharBoundary, { u"O"_qs, 0, 1 } },
        { Where::at, 4, QAccessible::WordBoundary, { u"two"_qs, 4, 7 } },
        { Where::at, 5, QAccessible::WordBoundary, { u"two"_qs, 4, 7 } },
        { Where::at, 10, QAccessible::SentenceBoundary, { u"Three four\n"_qs, 9, 20 } },
        { Where::before, 10, QAccessible::SentenceBoundary, { u"One two. "_qs, 0, 9 } },
        { Where::after, 0, QAccessible::SentenceBoundary, { u"Three four\n"_qs, 9, 20 } },
        { Where::at, 3, QAccessible::LineBoundary, { u"One two. Three four\n"_qs, 0, 20 } },
        { Where::after, 3, QAccessible::LineBoundary, { u"Five six."_qs, 20, size } },
        { Where::at, 22, QAccessible::ParagraphBoundary, { u"Five six."_qs, 20, size } },
        { Where::at, 22, QAccessible::NoBoundary, { t.text, 0, size } },
        // The end of the text: nothing at it or after it, the last piece before it.
        { Where::at, size, QAccessible::SentenceBoundary, none },
        { Where::at, size, QAccessible::WordBoundary, none },
        { Where::at, size, QAccessible::CharBoundary, none },
        { Where::after, size, QAccessible::SentenceBoundary, none },
        { Where::after, 22, QAccessible::SentenceBoundary, none },
        { Where::after, 22, QAccessible::LineBoundary, none },
        { Where::before, size, QAccessible::SentenceBoundary, { u"Five six."_qs, 20, size } },
        { Where::before, size, QAccessible::LineBoundary, { u"Five six."_qs, 20, size } },
        { Where::before, 0, QAccessible::LineBoundary, none },
        { Where::at, -1, QAccessible::WordBoundary, none },
        { Where::at, size + 5, QAccessible::LineBoundary, none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(t, c.where, c.offset, c.type), c.expected)
            << int(c.where) << " " << c.offset << " " << c.type;

    // Lines as shown: the text breaks where the page does, not only at its line breaks.
    t.starts = { 0, 9, 20 };
    EXPECT_EQ(read(t, Where::at, 3, QAccessible::LineBoundary), (Piece { u"One two. "_qs, 0, 9 }));
    EXPECT_EQ(read(t, Where::at, 9, QAccessible::LineBoundary), (Piece { u"Three four\n"_qs, 9, 20 }));
    EXPECT_EQ(read(t, Where::after, 3, QAccessible::LineBoundary), (Piece { u"Three four\n"_qs, 9, 20 }));
    EXPECT_EQ(read(t, Where::before, 9, QAccessible::LineBoundary), (Piece { u"One two. "_qs, 0, 9 }));
    EXPECT_EQ(read(t, Where::after, 25, QAccessible::LineBoundary), none);
    EXPECT_EQ(read(t, Where::at, size, QAccessible::LineBoundary), none);
    // Sentences stay whole however the lines break.
    EXPECT_EQ(read(t, Where::at, 12, QAccessible::SentenceBoundary), (Piece { u"Three four\n"_qs, 9, 20 }));
}

} // namespace
