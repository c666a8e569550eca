/*
 * Checks PdfReaderView on generated PDFs whose pages each print their number: which page it
 * reports when shown, scrolled or moved by keys, how it switches documents, when it signals the
 * end, what it offers screen readers, and that an empty document reports nothing. Every report
 * goes into the fixture's shared Reports through the callback given to each new view. Reports
 * count pages from 0 while the printed text counts from 1.
 */
#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/PdfReaderView.h"

#include <QAccessible>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPdfWriter>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace readers;

namespace {

// Members are destroyed in reverse order, so the view goes before the document and reports it
// uses, and the folder holding the PDF goes last.
struct PdfViewTest : ::testing::Test {
    QTemporaryDir dir;
    QPdfDocument twenty;
    Reports reports;
    std::unique_ptr<PdfReaderView> view;

    void SetUp() override { twenty.load(writePdf(dir.filePath(u"20.pdf"_qs), 20)); }
    void open(QPdfDocument* document, qint64 start)
    {
        view = std::make_unique<PdfReaderView>(document, start, reports.callback());
        view->resize(500, 400);
        view->show();
    }
};

// The start page is clamped into the document: 50 of 20 opens at 19 and −3 at 0. The first report
// carries that page and the count 20.
TEST_F(PdfViewTest, reportsTheStartPageOnceShown)
{
    const struct {
        qint64 start;
        qint64 page;
    } cases[] = { { 0, 0 }, { 7, 7 }, { 50, 19 }, { -3, 0 } };
    for (const auto& c : cases) {
        // The list is cleared before each open so first() is the new view's first report.
        reports.list.clear();
        open(&twenty, c.start);
        EXPECT_TRUE(reports.waitFor([&](const Report&) { return true; })) << c.start;
        ASSERT_FALSE(reports.list.isEmpty());
        EXPECT_EQ(reports.list.first(), (Report { c.page, 20 })) << c.start;
        EXPECT_EQ(view->currentPage(), c.page);
    }
}

// A screen reader finds the page in view as a document offering its text, and reads the next page
// once the reader moves there.
TEST_F(PdfViewTest, thePageInViewOffersItsTextToAssistiveTechnology)
{
    // Page 7 counted from 0 is the page printed "Page 8".
    open(&twenty, 7);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 7, 20 }; }));
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(view->pdfView());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->role(), QAccessible::Document);
    QAccessibleTextInterface* text = page->textInterface();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text(0, text->characterCount()).contains(u"Page 8"_qs))
        << text->text(0, text->characterCount()).toStdString();
    // End moves to the last page. The text interface fetched before the move is asked again and
    // must now give page 20's text; −1 asks for all of it.
    QTest::keyClick(view->pdfView(), Qt::Key_End);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 19, 20 }; }));
    EXPECT_TRUE(text->text(0, -1).contains(u"Page 20"_qs)) << text->text(0, -1).toStdString();
}

// Scrolling 3 pixels at a time, with events processed after each step, must report pages that
// never go down, include all 20, and end at 19.
TEST_F(PdfViewTest, scrollingReportsEveryPageAndNeverFallsBackToTheFirst)
{
    open(&twenty, 0);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, 20 }; }));
    // Pages stand apart, and scrolling through a gap never reads as page 0.
    EXPECT_GE(view->pdfView()->pageSpacing(), 8);
    QScrollBar* bar = view->pdfView()->verticalScrollBar();
    for (int y = 0; y <= bar->maximum(); y += 3) {
        bar->setValue(y);
        QCoreApplication::processEvents();
    }
    QList<qint64> seen;
    for (const Report& r : reports.list) {
        EXPECT_EQ(r.second, 20);
        if (!seen.isEmpty()) {
            EXPECT_GE(r.first, seen.last()) << "went back from " << seen.last();
        }
        seen.append(r.first);
    }
    // The last report must be page 19, from the scroll reaching the bottom of the document.
    EXPECT_EQ(seen.last(), 19);
    for (qint64 page = 0; page < 20; ++page)
        EXPECT_TRUE(seen.contains(page)) << page;
}

// Another document opens at the given start without reporting that start; only moving reports
// again.
TEST_F(PdfViewTest, anotherDocumentOpensAtItsStartWithoutAReport)
{
    QPdfDocument five;
    five.load(writePdf(dir.filePath(u"5.pdf"_qs), 5));
    open(&twenty, 4);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 4, 20 }; }));
    reports.list.clear();
    view->setDocument(&five, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currentPage() == 3; }, testsupport::patienceMs));
    // This extra wait gives a late report time to arrive before the list is checked.
    QTest::qWait(100);
    EXPECT_TRUE(reports.list.isEmpty());
    QScrollBar* bar = view->pdfView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Scrolling to the bottom of the five-page document reports page 4 of 5.
    EXPECT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 4, 5 }; }));

    // The same document again leaves the reader where it is.
    view->setDocument(&five, 0);
    QTest::qWait(100);
    EXPECT_EQ(view->currentPage(), 4);
}

// The view tells when the end of the last page has been in view: not while only its top shows,
// whether the document has one page or many.
TEST_F(PdfViewTest, tellsWhenTheEndOfTheLastPageHasBeenShown)
{
    QPdfDocument one;
    one.load(writePdf(dir.filePath(u"1.pdf"_qs), 1));
    // A one-page document starting at 0 and the twenty-page one starting at 19 both open with only
    // the top of the last page in view.
    for (const auto& [document, start] : { std::pair(&one, 0), std::pair(&twenty, 19) }) {
        SCOPED_TRACE(start);
        int ends = 0;
        reports.list.clear();
        open(document, start);
        // The end handler is set after open, but before the first report is awaited.
        view->onEnd = [&] { ++ends; };
        ASSERT_TRUE(reports.waitFor([&](const Report& r) { return r.first == start; }));
        EXPECT_EQ(ends, 0);
        QScrollBar* bar = view->findChild<QPdfView*>()->verticalScrollBar();
        // There must still be room to scroll, or the end would already be in view.
        ASSERT_GT(bar->maximum(), bar->value());
        bar->setValue(bar->maximum());
        // No wait comes before this check, so the end must be signalled while setValue runs.
        EXPECT_GT(ends, 0);
    }
}

// The keys that move through a document move through a PDF too, from the page that has the focus.
TEST_F(PdfViewTest, homeAndEndGoToTheDocumentsStartAndEnd)
{
    // Starting at page 7 puts the scroll bar mid-range, so both Home and End truly move it.
    open(&twenty, 7);
    ASSERT_TRUE(reports.waitFor([&](const Report& r) { return r.first == 7; }));
    QScrollBar* bar = view->findChild<QPdfView*>()->verticalScrollBar();
    ASSERT_GT(bar->value(), 0);
    ASSERT_LT(bar->value(), bar->maximum());
    view->setFocus();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool toEnd;
    } cases[] = {
        { Qt::Key_End, Qt::NoModifier, true },
        { Qt::Key_Home, Qt::NoModifier, false },
        { Qt::Key_End, Qt::ControlModifier, true },
        { Qt::Key_Home, Qt::ControlModifier, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        // Keys go to the focus proxy, the widget that holds focus. The bar and page must change as
        // soon as keyClick returns, with or without Ctrl.
        QTest::keyClick(view->focusProxy(), c.key, c.modifiers);
        EXPECT_EQ(bar->value(), c.toEnd ? bar->maximum() : bar->minimum());
        EXPECT_EQ(view->currentPage(), c.toEnd ? 19 : 0);
    }
}

// With no pages, nothing is reported even after waiting 300 ms.
TEST_F(PdfViewTest, aDocumentWithoutPagesNeverReports)
{
    QPdfDocument empty;
    open(&empty, 0);
    QTest::qWait(300);
    EXPECT_TRUE(reports.list.isEmpty());
}

} // namespace
