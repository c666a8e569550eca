/*
 * A parameterised test, run once for each entry of `books`, scrolls a reader so that a known line
 * sits at the top edge of the view. It then checks that the reader's screen start begins at the
 * right line number. The PDF entry writes a three-page PDF, shows it in PdfReaderView and scrolls
 * by setting the vertical scroll bar in pixels worked out from PDF points. The web entries build
 * 80 numbered paragraphs in two chapters, load them in ReaderWebView and scroll them with
 * JavaScript. Both paths get their answer through `ask`, which waits on the event loop for a
 * callback.
 */
#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/PdfReaderView.h"
#include "features/session/ReaderWebView.h"

#include <QPdfDocument>
#include <QPdfView>
#include <QScrollBar>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace readers;

// What begins a reader's screen, for listening to start there: the text from the first line wholly
// in view on, whatever way the book is written; a line the view's start edge cuts is left out.

namespace {

// Chooses the branch: `pdf` goes through PdfReaderView, and `epub` and `docx` both go through
// ReaderWebView, differing only in how the chapters are handed over.
enum class Kind { epub, docx, pdf };

// `css` and `htmlAttributes` reach the book only on the `epub` branch, through writeBook.
struct Book {
    const char* name;
    Kind kind;
    QByteArray css;
    QString htmlAttributes;
    // The text of line `i`, a paragraph of one line.
    QString line;
    // Moves the view on along the book by half of `e`'s thickness.
    QString halfOn = u"scrollBy(0, e.getBoundingClientRect().height / 2)"_qs;
};

// The index of an entry is the test parameter, and its name becomes the test name without spaces
// or hyphens, e.g. "vertical-rl" becomes "verticalrl". The vertical modes override `halfOn` to
// scroll sideways, leftward for vertical-rl, where lines follow one another to the left.
const Book books[] = {
    { "EPUB", Kind::epub, {}, {}, u"Line %1 is here."_qs },
    { "DOCX", Kind::docx, {}, {}, u"Line %1 is here."_qs },
    { "vertical-rl", Kind::epub, "html{writing-mode:vertical-rl}", {}, u"第%1行です。"_qs,
        u"scrollBy(-e.getBoundingClientRect().width / 2, 0)"_qs },
    { "vertical-lr", Kind::epub, "body{writing-mode:vertical-lr}", {}, u"第%1行です。"_qs,
        u"scrollBy(e.getBoundingClientRect().width / 2, 0)"_qs },
    { "right to left", Kind::epub, {}, u"dir=\"rtl\" lang=\"ar\""_qs, u"السطر %1 هنا."_qs },
    { "PDF", Kind::pdf, {}, {}, u"Line %1 is here."_qs },
};

constexpr int linesPerPage = 30;
constexpr int pdfPages = 3;

// Turns a query that answers through a callback into a plain result. The nested optional tells
// "answered with nothing" apart from "not answered yet". A timeout also gives nullopt, which the
// caller's ASSERT_TRUE rejects.
std::optional<ScreenStart> ask(
    const std::function<void(std::function<void(std::optional<ScreenStart>)>)>& query)
{
    std::optional<std::optional<ScreenStart>> answer;
    query([&](std::optional<ScreenStart> start) { answer = std::move(start); });
    // qWaitFor spins the event loop, so an answer that arrives later from the web view can still
    // land.
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, testsupport::patienceMs)) return std::nullopt;
    return *answer;
}

// A PDF of pages of lines, `linesPerPage` each, numbered on through the document.
QString writeLines(const QString& path, const QString& line)
{
    // Writes pdfPages pages and returns `path`, so the call can be passed straight to load().
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    // The page height is split into 34 steps: line i's baseline is at step i+2, so the first is at
    // 2 and the last (i=29) is at 31, leaving room below.
    const int step = writer.height() / (linesPerPage + 4);
    for (int p = 0; p < pdfPages; ++p) {
        if (p > 0) writer.newPage();
        for (int i = 0; i < linesPerPage; ++i)
            painter.drawText(QPointF(step, step * (i + 2)), line.arg(p * linesPerPage + i));
    }
    return path;
}

// `dir` holds the PDF or book folder for one run, and `reports` collects what the reader reports.
struct ScreenStartTest : ::testing::TestWithParam<int> {
    QTemporaryDir dir;
    Reports reports;
};

} // namespace

TEST_P(ScreenStartTest, isTheFirstLineWhollyInView)
{
    const Book& book = books[GetParam()];
    SCOPED_TRACE(book.name);
    const QString line = book.line;
    // Passed as the book total, and used only on the web branch.
    constexpr qint64 total = 10;
    if (book.kind == Kind::pdf) {
        QPdfDocument pdf;
        pdf.load(writeLines(dir.filePath(u"lines.pdf"_qs), line));
        PdfReaderView reader(&pdf, 0, reports.callback());
        reader.resize(500, 400);
        reader.show();
        // Any first report will do: it marks the reader as shown before the geometry is measured.
        ASSERT_TRUE(reports.waitFor([](const Report&) { return true; }));
        // Where a line of the second page lies in the view: the pages share the document's height,
        // each with the gap after it.
        QPdfView* view = reader.pdfView();
        QScrollBar* bar = view->verticalScrollBar();
        const QMargins margins = view->documentMargins();
        // For example, if the maximum plus the viewport height is 2000 with zero margins and a gap
        // g, each page is (2000 - 3g) / 3 pixels.
        const double pageHeight = double(bar->maximum() + view->viewport()->height() - margins.top()
                                      - margins.bottom() - PdfReaderView::pageGap * pdfPages)
            / pdfPages;
        const double perPoint = pageHeight / pdf.pagePointSize(1).height();
        const QString text = pdf.getAllText(1).text();
        const auto lineBox = [&](int i) {
            const qsizetype at = text.indexOf(line.arg(linesPerPage + i));
            return pdf.getSelectionAtIndex(1, int(at), 4).boundingRectangle();
        };
        // Scrolls so that `point` on page 2 is at the view's top: the top margin, then page 1 and
        // its gap, then the scaled point.
        const auto scrollTo = [&](double point) {
            bar->setValue(qRound(margins.top() + pageHeight + PdfReaderView::pageGap + point * perPoint));
        };
        // Cut through the middle of a line, and just above one.
        scrollTo(lineBox(10).center().y());
        std::optional<ScreenStart> start = ask([&](auto answer) { answer(reader.screenStart()); });
        ASSERT_TRUE(start);
        EXPECT_TRUE(start->text.startsWith(line.arg(41))) << start->text.toStdString();
        EXPECT_GT(start->share, 1.0 / 3);
        EXPECT_LT(start->share, 2.0 / 3);
        scrollTo(lineBox(10).top() - 1);
        start = ask([&](auto answer) { answer(reader.screenStart()); });
        ASSERT_TRUE(start);
        EXPECT_TRUE(start->text.startsWith(line.arg(40))) << start->text.toStdString();
        return;
    }

    // Paragraph i goes into chapter i / 40, so p40 opens the second chapter. Each paragraph gets
    // the id p<i> so that script can find it.
    QStringList chapters { QString(), QString() };
    for (int i = 0; i < 80; ++i)
        chapters[i / 40] += uR"(<p id="p%1">)"_qs.arg(i) + line.arg(i) + u"</p>"_qs;
    const QString folder = dir.path() + u"/EPUB-book"_qs;
    std::unique_ptr<ReaderWebView> reader;
    if (book.kind == Kind::epub) {
        writeBook(folder, chapters, book.css, book.htmlAttributes);
        reader = std::make_unique<ReaderWebView>(
            QString(), 1.0, total, 0, QUrl::fromLocalFile(folder), reports.callback());
    } else {
        reader = std::make_unique<ReaderWebView>(
            chapters.join(QString()), 1.0, total, 0, std::nullopt, reports.callback());
    }
    reader->resize(600, 400);
    reader->show();
    ASSERT_TRUE(reports.waitFor([](const Report&) { return true; }));
    QWebEnginePage* page = reader->webView()->page();
    // p60 lies in the second chapter, so this waits until that chapter is in the document.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return evaluate(
                page, u"document.readyState === 'complete' && !!document.getElementById('p60')"_qs)
                .toBool();
        },
        testsupport::patienceMs));

    // "a line cut" puts p40 at the start edge and then moves on by half its thickness, so 41 comes
    // first. "a line at the edge" stops at the start edge, so 40 comes first.
    const struct {
        const char* name;
        QString move;
        int first;
    } moves[] = {
        { "a line cut", u"e.scrollIntoView({ block: 'start' }); "_qs + book.halfOn, 41 },
        { "a line at the edge", u"e.scrollIntoView({ block: 'start' })"_qs, 40 },
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        // Laid out once it is in view: brought there twice.
        for (int i = 0; i < 2; ++i)
            evaluate(page, u"{ const e = document.getElementById('p40'); "_qs + move.move + u"; }"_qs);
        const std::optional<ScreenStart> start
            = ask([&](auto answer) { reader->screenStart(std::move(answer)); });
        ASSERT_TRUE(start);
        EXPECT_TRUE(start->text.startsWith(line.arg(move.first))) << start->text.toStdString();
        // The answer runs on past its first line.
        EXPECT_GT(start->text.size(), line.arg(move.first).size());
        // p40 is the 41st of 80 paragraphs, near the middle of the book.
        EXPECT_GT(start->share, 0.3);
        EXPECT_LT(start->share, 0.7);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ScreenStartTest, ::testing::Range(0, int(std::size(books))),
    [](const ::testing::TestParamInfo<int>& info) {
        QString name = QString::fromLatin1(books[info.param].name);
        name.remove(u' ').remove(u'-');
        return name.toStdString();
    });
