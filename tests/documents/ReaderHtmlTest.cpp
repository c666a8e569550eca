/*
 * Checks how ReaderHTML turns book text into one HTML page for the reader: the frame and style
 * sheet around a body, the font size taken from a scale, escaping, plain text and DOCX blocks made
 * into paragraphs and headings, long paragraphs cut at sentence ends, links resolved inside a
 * book, and a book's chapters with their share of its length. ReaderMath::page maps a fraction
 * back to a page, and the last test uses both to check that placeByPages puts each chapter on the
 * expected page. Most checks compare exact strings or sizes, so any change to the produced markup
 * or built-in style fails here first.
 */
#include "core/reader/ReaderHTML.h"
#include "core/reader/ReaderMath.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Every wrapped document starts with this prefix; its length is asserted below so the size sum in
// the first test stays meaningful.
const QString head
    = uR"(<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)"_qs;
const QString styleOpening = u"<style>:root{color-scheme:light dark;--reader-size:"_qs;

// A sentence of exactly n characters that the next sentence may follow.
QString sentence(qsizetype n)
{
    // The capital first letter lets this sentence begin a new one after a space; for example
    // sentence(5) is "Aaaa.".
    return u"A"_qs + QString(n - 2, u'a') + u'.';
}

// Comparing piece lengths instead of texts keeps failure messages short for paragraphs of hundreds
// of characters.
QList<qsizetype> lengths(const QList<QString>& pieces)
{
    QList<qsizetype> out;
    for (const QString& p : pieces)
        out << p.size();
    return out;
}

} // namespace

TEST(ReaderHTML, WrapAssemblesTheDocument)
{
    // The body is trimmed before it is placed, and the extra style here is only whitespace, so no
    // style element of its own is added.
    const QString plain = ReaderHTML::wrap(u"\n  <p>Hi</p>  \n"_qs, 1.0, {}, u" \n\t "_qs);
    ASSERT_EQ(head.size(), 117);
    ASSERT_EQ(styleOpening.size(), 51);
    EXPECT_TRUE(plain.startsWith(head + styleOpening + u"18.0px}:root,:root tomelio-chapter{"_qs));
    EXPECT_TRUE(plain.endsWith(u"</style></head><body><p>Hi</p></body></html>"_qs));
    // 117 for the head, 51 for the style opening, 6 for "18.0px", 9 for the trimmed "<p>Hi</p>"
    // and 14 for "</body></html>"; the 7439 between covers the rest of the built-in style through
    // "<body>", so any edit to that style sheet changes this number.
    EXPECT_EQ(plain.size(), 117 + 51 + 6 + 7439 + 9 + 14);
    EXPECT_EQ(plain.count(u"<style>"_qs), 1);
    EXPECT_FALSE(plain.contains(u"<link"_qs));

    // A body of only spaces and line ends gets the placeholder paragraph instead of an empty body.
    const QString empty = ReaderHTML::wrap(u" \n \r\n"_qs, 1.0, {}, {});
    EXPECT_TRUE(empty.endsWith(u"<body><p><em>No readable text in this section.</em></p></body></html>"_qs));

    // Given style sheets become link elements in their order, with the space in the path
    // percent-encoded, and the trimmed extra style follows in its own element, all before the
    // built-in style.
    const QString styled = ReaderHTML::wrap(u"<p>x</p>"_qs, 1.0,
        { QUrl::fromLocalFile(u"/b/My Book/a.css"_qs), QUrl::fromLocalFile(u"/b/c.css"_qs) },
        u"\n p { x: 1 } \n"_qs);
    EXPECT_TRUE(styled.startsWith(head
        + uR"(<link rel="stylesheet" href="file:///b/My%20Book/a.css">)"
          uR"(<link rel="stylesheet" href="file:///b/c.css">)"
          uR"(<style>p { x: 1 }</style>)"_qs
        + styleOpening));
}

TEST(ReaderHTML, FontSizeClampsTheScale)
{
    // Font size is 18px times the scale held between 0.5 and 2, written with one decimal: 1.15
    // gives 20.7px, 0.2 is raised to 0.5 and gives 9.0px, 3 is lowered to 2 and gives 36.0px. NaN
    // lands on the upper bound and minus infinity on the lower.
    const std::pair<double, QString> cases[] = {
        { 1.0, u"18.0px"_qs },
        { 1.15, u"20.7px"_qs },
        { 0.2, u"9.0px"_qs },
        { 3, u"36.0px"_qs },
        { 0.5, u"9.0px"_qs },
        { 2, u"36.0px"_qs },
        { 1.3, u"23.4px"_qs },
        { std::nan(""), u"36.0px"_qs },
        { -INFINITY, u"9.0px"_qs },
    };
    for (const auto& [scale, css] : cases)
        EXPECT_EQ(ReaderHTML::fontSize(scale), css) << scale;
}

TEST(ReaderHTML, EscapeReplacesFourCharacters)
{
    // The ampersand of an existing entity is escaped again, so text is never read as markup;
    // single quotes are left as they are.
    EXPECT_EQ(ReaderHTML::escape(u"&lt;"_qs), u"&amp;lt;"_qs);
    EXPECT_EQ(
        ReaderHTML::escape(u"<a href=\"x\">'&'</a>"_qs), u"&lt;a href=&quot;x&quot;&gt;'&amp;'&lt;/a&gt;"_qs);
}

TEST(ReaderHTML, ParagraphsFromPlainText)
{
    // Null and whitespace-only text give no paragraphs at all.
    EXPECT_EQ(ReaderHTML::paragraphHTML(QString()), QString());
    EXPECT_EQ(ReaderHTML::paragraphHTML(u" \n\n \n \r\n"_qs), QString());
    // Blank lines, even ones holding spaces, end a paragraph while a single line break stays
    // inside it; each paragraph is trimmed and escaped, and paragraphs are joined by one line
    // break.
    EXPECT_EQ(ReaderHTML::paragraphHTML(u"a\nb\n\n\n\n  c & d  "_qs), u"<p>a\nb</p>\n<p>c &amp; d</p>"_qs);
    // Two 400-character sentences and a space make 801 characters, which comes out as two
    // paragraphs, one per sentence.
    const QString two = sentence(400) + u' ' + sentence(400);
    EXPECT_EQ(ReaderHTML::paragraphHTML(two),
        u"<p>"_qs + sentence(400) + u"</p>\n<p>"_qs + sentence(400) + u"</p>"_qs);
}

TEST(ReaderHTML, BreakUpKeepsWholeSentencesNearTheTarget)
{
    // Sentences are joined by single spaces, so the paragraph length is the sum of the sizes plus
    // one less than their count.
    auto joined = [](std::initializer_list<qsizetype> sizes) {
        QStringList parts;
        for (qsizetype n : sizes)
            parts << sentence(n);
        return parts.join(u' ');
    };
    const struct {
        QString paragraph;
        QList<qsizetype> pieces;
    } cases[] = {
        { joined({ 400, 399 }), { 800 } },
        { joined({ 400, 400 }), { 400, 400 } },
        { QString(900, u'a'), { 900 } },
        { joined({ 300, 240, 200, 100 }), { 541, 301 } },
        { joined({ 300, 249, 300 }), { 550, 300 } },
        { joined({ 300, 250, 300 }), { 300, 250, 300 } },
        { joined({ 700, 120 }), { 700, 120 } },
    };
    // With a target of 800 and a cap of 550 the cases expect this: a paragraph of at most 800
    // characters stays whole (400 + 1 + 399 = 800); a longer one is cut into runs of whole
    // sentences of at most 550 characters, so 300 + 1 + 240 = 541 closes because adding 200 would
    // pass 550, while 300 + 1 + 249 = 550 fits and 300 + 1 + 250 = 551 does not. One sentence
    // longer than the cap, like 700, or text with no sentence end stays one piece.
    for (const auto& c : cases)
        EXPECT_EQ(lengths(ReaderHTML::breakUp(c.paragraph, 800, 550)), c.pieces) << c.paragraph.size();

    // Lengths are characters: 800 accented letters in 1600 code units stay one piece.
    const QString e = u"e\u0301"_qs;
    // One capital, 397 accented letters, ". B", 398 more and a final stop make exactly 800
    // characters, the target; one more accented letter below makes 801 and a split.
    const QString eight = u"A"_qs + e.repeated(397) + u". B"_qs + e.repeated(398) + u'.';
    EXPECT_EQ(ReaderHTML::breakUp(eight, 800, 550).size(), 1);
    EXPECT_EQ(ReaderHTML::breakUp(eight + e, 800, 550).size(), 2);
}

TEST(ReaderHTML, DocxBlocksBecomeHeadingsAndParagraphs)
{
    // In these cases style names match without regard to case or spaces, and levels 1 and 2 become
    // h2. Level 3, Title and blocks without a style become escaped paragraphs, and an empty
    // heading still yields an empty h2.
    const QList<DOCXBlock> blocks
        = { { u"Heading1"_qs, u"One"_qs }, { u"HEADING 2"_qs, u"Two"_qs }, { u"Heading3"_qs, u"Three"_qs },
              { u"Title"_qs, u"Four"_qs }, { std::nullopt, u"a < b"_qs }, { u"heading 1"_qs, QString() } };
    EXPECT_EQ(ReaderHTML::docxHTML(blocks),
        u"<h2>One</h2>\n<h2>Two</h2>\n<p>Three</p>\n<p>Four</p>\n<p>a &lt; b</p>\n<h2></h2>"_qs);
}

TEST(ReaderHTML, InternalLinkTargets)
{
    // Targets are paths relative to this book folder, percent-decoded with dot segments resolved,
    // and the fragment is decoded; an empty fragment gives none. The folder itself, a sibling
    // whose name merely begins the same way (EPUB-10) and another scheme give no target.
    const QUrl book = QUrl::fromLocalFile(u"/lib/EPUB-1"_qs);
    using Target = ReaderHTML::LinkTarget;
    const struct {
        QString url;
        std::optional<Target> target;
    } cases[] = {
        { u"file:///lib/EPUB-1/OEBPS/Text/ch1.xhtml#sec"_qs,
            Target { u"OEBPS/Text/ch1.xhtml"_qs, u"sec"_qs } },
        { u"file:///lib/EPUB-1/chapter%201.xhtml#caf%C3%A9"_qs,
            Target { u"chapter 1.xhtml"_qs, u"caf\u00e9"_qs } },
        { u"file:///lib/EPUB-1/a/../b.xhtml#"_qs, Target { u"b.xhtml"_qs, std::nullopt } },
        { u"file:///lib/EPUB-1"_qs, std::nullopt },
        { u"file:///lib/EPUB-1/"_qs, std::nullopt },
        { u"file:///lib/EPUB-10/x.xhtml"_qs, std::nullopt },
        { u"https://lib/EPUB-1/x.xhtml"_qs, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReaderHTML::internalLinkTarget(QUrl(c.url), book), c.target) << c.url.toStdString();

    // A book served through its own scheme: only addresses of the same book count.
    for (const QUrl& served : { QUrl(u"tomelio-book://b1"_qs), QUrl(u"tomelio-book://b1/"_qs) }) {
        EXPECT_EQ(ReaderHTML::internalLinkTarget(QUrl(u"tomelio-book://b1/OEBPS/c%201.xhtml#s"_qs), served),
            (Target { u"OEBPS/c 1.xhtml"_qs, u"s"_qs }));
        EXPECT_EQ(ReaderHTML::internalLinkTarget(QUrl(u"tomelio-book://b2/OEBPS/c.xhtml"_qs), served),
            std::nullopt);
        EXPECT_EQ(ReaderHTML::internalLinkTarget(QUrl(u"file:///OEBPS/c.xhtml"_qs), served), std::nullopt);
    }
}

// Chapters split where the book's sections begin, never at a marker-like element the book wrote.
TEST(ReaderHTML, BookChaptersAndTheirElements)
{
    const QString first = u"<span data-spine=\"a.xhtml\"></span><p>One one one</p>"_qs;
    const QString second
        = u"<span data-spine=\"b.xhtml\"></span><p>Two <span data-spine=\"a.xhtml\"></span>two</p>"_qs;
    const QString body = first + u'\n' + second;
    // Starts are offsets into the body where each section begins, and each chapter runs to the
    // next start, so the first keeps the joining line break. Its leading data-spine span becomes
    // the marker, a span later inside the content stays content, and share is the start over the
    // body size.
    const QList<ReaderHTML::BookChapter> chapters = ReaderHTML::bookChapters(body, { 0, first.size() + 1 });
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].marker, u"<span data-spine=\"a.xhtml\"></span>"_qs);
    EXPECT_EQ(chapters[0].content, u"<p>One one one</p>\n"_qs);
    EXPECT_EQ(chapters[0].share, 0);
    EXPECT_EQ(chapters[1].marker, u"<span data-spine=\"b.xhtml\"></span>"_qs);
    EXPECT_EQ(chapters[1].content, u"<p>Two <span data-spine=\"a.xhtml\"></span>two</p>"_qs);
    EXPECT_DOUBLE_EQ(chapters[1].share, double(first.size() + 1) / double(body.size()));
    // A long chapter stands for more than a short one until it is laid out.
    const QList<ReaderHTML::BookChapter> longer
        = ReaderHTML::bookChapters(u"<p>"_qs + QString(4000, u'x') + u"</p>"_qs, { 0 });
    ASSERT_EQ(longer.size(), 1);
    EXPECT_EQ(longer[0].marker, QString());
    EXPECT_GT(longer[0].estimatedEm, chapters[0].estimatedEm + 100);

    // A start past the end, starts out of order or a negative start make the whole result empty
    // rather than a partial list.
    for (const QList<qsizetype>& starts : { QList<qsizetype> { 0, body.size() + 1 }, { 0, 5, 2 }, { 0, -1 } })
        EXPECT_TRUE(ReaderHTML::bookChapters(body, starts).isEmpty()) << starts.size();

    // The share is written with 17 significant digits, enough for the double to read back
    // unchanged.
    const QString shown = ReaderHTML::chapterElement(chapters[1], u"data-at-x"_qs);
    EXPECT_TRUE(shown.startsWith(u"<tomelio-chapter data-at-x=\"%1\" "_qs.arg(chapters[1].share, 0, 'g', 17)))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(chapters[1].marker + chapters[1].content + u"</tomelio-chapter>"_qs));
    // With the extra argument the element carries a wait attribute and a block size of the
    // chapter's estimated height in em, and keeps only the marker, leaving the content out.
    const QString waiting = ReaderHTML::chapterElement(chapters[1], u"data-at-x"_qs, 1);
    EXPECT_TRUE(waiting.contains(u" data-at-x-wait=\"1\" "_qs));
    EXPECT_TRUE(waiting.contains(u";block-size:%1em\">"_qs.arg(chapters[1].estimatedEm)));
    EXPECT_FALSE(shown.contains(u";block-size:"_qs));
    EXPECT_TRUE(waiting.endsWith(chapters[1].marker + u"</tomelio-chapter>"_qs));
}

TEST(ReaderMath, PageFromScrollFraction)
{
    const struct {
        double fraction;
        qint64 pages;
        qint64 page;
    } cases[] = { { 0, 10, 0 }, { 0.05, 10, 0 }, { 0.1, 10, 1 }, { 0.999, 10, 9 }, { 1, 10, 9 },
        { 1.5, 10, 9 }, { -0.2, 10, 0 }, { 0.7, 1, 0 }, { std::nan(""), 10, 0 }, { 1e300, 10, 9 } };
    for (const auto& c : cases)
        EXPECT_EQ(ReaderMath::page(c.fraction, c.pages), c.page) << c.fraction << " of " << c.pages;
}

// The reader's places are the pages counted: each page of pictures starts at its own page of the
// count, and the text's pages, the rest of the count, go to its chapters by their words.
TEST(ReaderHTML, ChaptersArePlacedByThePagesCounted)
{
    // In "text between pictures" the pictures take 3 of the 6 pages and the other 3 are shared 800
    // : 400 words, as 2 and 1, so the chapters start on 0, 2 (after two text pages), 4 (after two
    // picture pages) and 5. When the count is smaller than the picture pages, as in the last book,
    // every chapter starts on page 0.
    const struct {
        const char* book;
        QList<std::pair<qint64, qint64>> chapters; // pages of pictures, words beyond them
        qint64 totalPages;
        QList<qint64> firstPages; // the page each chapter starts on
    } books[] = {
        { "twelve pictures and a text",
            { { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 },
                { 1, 0 }, { 1, 0 }, { 1, 0 }, { 0, 100 } },
            13, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { "text between pictures", { { 0, 800 }, { 2, 0 }, { 0, 400 }, { 1, 0 } }, 6, { 0, 2, 4, 5 } },
        { "a count from an older rule", { { 1, 0 }, { 0, 800 }, { 1, 0 } }, 1, { 0, 0, 0 } },
    };
    for (const auto& b : books) {
        SCOPED_TRACE(b.book);
        // Only picturePages and words are set; placeByPages fills in each share.
        QList<ReaderHTML::BookChapter> chapters(b.chapters.size());
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            chapters[i].picturePages = b.chapters[i].first;
            chapters[i].words = b.chapters[i].second;
        }
        ReaderHTML::placeByPages(chapters, b.totalPages);
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            // As written in the document, and read back by the page.
            const double share = QString::number(chapters[i].share, 'g', 17).toDouble();
            EXPECT_EQ(ReaderMath::page(share, b.totalPages), b.firstPages[i]) << i;
        }
    }
}
