#include "ReaderFixtures.h"
#include "common/AccessibleEvents.h"
#include "common/Patience.h"

#include "features/session/ArticleWebView.h"
#include "features/session/PdfReaderView.h"
#include "features/session/ReaderWebView.h"

#include <QAccessible>
#include <QApplication>
#include <QPdfDocument>
#include <QPdfView>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <functional>
#include <gtest/gtest.h>

using namespace readers;

namespace {

// What a screen reader finds of a reader's page, walking the accessibility tree down from the
// window: a web document named by the book's title, taken as text whatever it holds, in the place
// the page has on screen.

enum class Reader { epub, docx, savedArticle, liveArticle };

struct Case {
    const char* name;
    Reader reader;
    QString title;
    // The document's name: the title, or a live page's own.
    QString expected;
};

// Markup in a title is text: read as markup it would end the title early.
const QString markupTitle = u"Tom & \"Jerry\" </title><p id=\"x\">in <b>bold</b>"_qs;

const Case cases[] = {
    { "epub", Reader::epub, markupTitle, markupTitle },
    { "docx", Reader::docx, u"The Book of Tea"_qs, u"The Book of Tea"_qs },
    { "savedArticle", Reader::savedArticle, u"Saved article"_qs, u"Saved article"_qs },
    { "liveArticle", Reader::liveArticle, u"Saved article"_qs, u"The page's own title"_qs },
};

// The first shown node below `node` that `is`, depth first.
QAccessibleInterface* firstShown(
    QAccessibleInterface* node, const std::function<bool(QAccessibleInterface*)>& is)
{
    if (!node || node->state().invisible) return nullptr;
    if (is(node)) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = firstShown(node->child(i), is)) return found;
    return nullptr;
}

// The web engine's document of the page.
bool isWebDocument(QAccessibleInterface* node)
{
    return node->role() == QAccessible::WebDocument;
}

// A document that offers text: the reader's own, not the web engine's.
bool isTextDocument(QAccessibleInterface* node)
{
    return node->textInterface() && node->role() == QAccessible::Document;
}

struct PageAccessibilityTest : ::testing::TestWithParam<Case> {
    QTemporaryDir dir;
    LoopbackServer server;
    Reports reports;
    QWidget window;
    ReaderWebView* reader = nullptr;
    ArticleWebView* article = nullptr;

    ~PageAccessibilityTest() override { QAccessible::setActive(false); }

    void open(const Case& c)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(30, 20, 10, 40);
        QWidget* view = nullptr;
        ReaderWebView::Inputs inputs;
        inputs.title = c.title;
        inputs.totalPages = 4;
        switch (c.reader) {
        case Reader::epub:
            writeBook(dir.path(), { paragraphs(20) });
            inputs.bundleDir = QUrl::fromLocalFile(dir.path());
            break;
        case Reader::docx:
            inputs.htmlBody = paragraphs(20);
            break;
        case Reader::savedArticle:
        case Reader::liveArticle: {
            QUrl url = server.url(u"/article"_qs);
            if (c.reader == Reader::liveArticle) {
                server.pages[u"/article"_qs]
                    = (u"<!DOCTYPE html><html><head><title>%1</title></head><body>%2</body></html>"_qs)
                          .arg(c.expected, paragraphs(20))
                          .toUtf8();
            }
            article = new ArticleWebView(url, 4, reports.callback(), &window);
            article->setSavedText(c.title, u"Saved paragraph."_qs, u"<p>Saved paragraph.</p>"_qs, 1.0);
            view = article;
            break;
        }
        }
        if (!view) view = reader = new ReaderWebView(std::move(inputs), reports.callback(), &window);
        layout->addWidget(view);
        window.resize(700, 500);
        window.show();
        // As assistive technology does once it starts: the readers exist by then.
        QAccessible::setActive(true);
    }

    QWebEngineView* shownView() const
    {
        if (reader) return reader->webView();
        if (article->savedTextView()) return article->savedTextView()->webView();
        return article->webView();
    }
    QRect expectedRect() const
    {
        QWebEngineView* view = shownView();
        return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    }
};

TEST_P(PageAccessibilityTest, thePageIsNamedByItsTitleWhereItIsOnScreen)
{
    const Case& c = GetParam();
    open(c);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_TRUE(root);
    QString seen;
    const auto found = [&] {
        QAccessibleInterface* document = firstShown(root, isWebDocument);
        if (!document) {
            seen = u"no web document"_qs;
            return false;
        }
        const QRect rect = document->rect();
        seen = u"'%1' at %2,%3 %4x%5"_qs.arg(document->text(QAccessible::Name))
                   .arg(rect.x())
                   .arg(rect.y())
                   .arg(rect.width())
                   .arg(rect.height());
        return document->text(QAccessible::Name) == c.expected && rect == expectedRect();
    };
    EXPECT_TRUE(QTest::qWaitFor(found, testsupport::patienceMs)) << seen.toStdString();

    // The place follows the page when the window changes.
    window.resize(520, 640);
    EXPECT_TRUE(QTest::qWaitFor(found, testsupport::patienceMs)) << seen.toStdString();
}

// What a screen reader reads of the book: the reader offers the text in view through the text
// interface, its caret where the view's first line begins, read by line and on from there, and
// the text follows the reader as it moves on.

enum class Book { epub, docx, savedArticle, liveArticle, pdf };

struct TextCase {
    const char* name;
    Book book;
};

const TextCase textCases[] = {
    { "epub", Book::epub },
    { "docx", Book::docx },
    { "savedArticle", Book::savedArticle },
    { "liveArticle", Book::liveArticle },
    { "pdf", Book::pdf },
};

struct PageTextTest : ::testing::TestWithParam<TextCase> {
    QTemporaryDir dir;
    LoopbackServer server;
    Reports reports;
    QWidget window;
    ReaderWebView* reader = nullptr;
    ArticleWebView* article = nullptr;
    PdfReaderView* pdf = nullptr;
    QPdfDocument document;
    const QString title = u"A Book of Paragraphs"_qs;

    ~PageTextTest() override { QAccessible::setActive(false); }

    void open(Book book, int paragraphCount = 30, double startFraction = 0)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* view = nullptr;
        ReaderWebView::Inputs inputs;
        inputs.title = title;
        inputs.totalPages = 4;
        switch (book) {
        case Book::epub:
            writeBook(dir.path(), { paragraphs(20, u"p"_qs), paragraphs(20, u"q"_qs) });
            inputs.bundleDir = QUrl::fromLocalFile(dir.path());
            break;
        case Book::docx:
            inputs.htmlBody = paragraphs(paragraphCount);
            inputs.startFraction = startFraction;
            break;
        case Book::savedArticle:
        case Book::liveArticle:
            if (book == Book::liveArticle)
                server.pages[u"/article"_qs]
                    = (u"<!DOCTYPE html><html><head><title>Own</title></head><body>%1</body></html>"_qs)
                          .arg(paragraphs(30))
                          .toUtf8();
            article = new ArticleWebView(server.url(u"/article"_qs), 4, reports.callback(), &window);
            article->setSavedText(title, u"Saved."_qs, paragraphs(30), 1.0);
            view = article;
            break;
        case Book::pdf:
            document.load(writePdf(dir.filePath(u"book.pdf"_qs), 6));
            view = pdf = new PdfReaderView(&document, 0, reports.callback(), &window);
            break;
        }
        if (!view) view = reader = new ReaderWebView(std::move(inputs), reports.callback(), &window);
        layout->addWidget(view);
        window.resize(500, 400);
        window.show();
        QAccessible::setActive(true);
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        view->setFocus();
    }

    QWebEngineView* webView() const
    {
        if (reader) return reader->webView();
        if (article && article->savedTextView()) return article->savedTextView()->webView();
        return article ? article->webView() : nullptr;
    }

    // The paragraph (its number) or the PDF page (from 1) whose text begins the view.
    int inView()
    {
        if (pdf) return pdf->currentPage() + 1;
        // The number of the first paragraph with a line wholly below the top edge.
        return evaluate(webView()->page(), uR"((() => {
            const range = document.createRange();
            for (const p of document.querySelectorAll('p')) {
                range.selectNodeContents(p);
                if ([...range.getClientRects()].some(box => box.top >= -0.5))
                    return parseInt(p.textContent.match(/\d+/)[0]);
            }
            return -1;
        })())"_qs)
            .toInt();
    }

    // The sentence at the caret, and the number it names.
    static int numberIn(const QString& sentence)
    {
        const auto match = QRegularExpression(uR"((?:Paragraph|Page) (\d+))"_qs).match(sentence);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
};

TEST_P(PageTextTest, theReaderOffersTheTextInViewAndFollowsIt)
{
    const TextCase& c = GetParam();
    open(c.book);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_TRUE(root);
    QString seen;
    QAccessibleInterface* node = nullptr;
    // The sentence at the caret names what begins the view.
    const auto atCaret = [&](int wanted) {
        node = firstShown(root, isTextDocument);
        if (!node) {
            seen = u"no text"_qs;
            return false;
        }
        QAccessibleTextInterface* text = node->textInterface();
        int start = -1;
        int end = -1;
        const QString sentence
            = text->textAtOffset(text->cursorPosition(), QAccessible::SentenceBoundary, &start, &end);
        seen = u"'%1' at %2 of %3"_qs.arg(sentence).arg(text->cursorPosition()).arg(text->characterCount());
        const int shown = inView();
        return numberIn(sentence) == shown && (wanted < 0 || shown == wanted);
    };
    const int first = c.book == Book::pdf ? 1 : 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return atCaret(first); }, testsupport::patienceMs))
        << seen.toStdString();
    if (c.book != Book::pdf) {
        EXPECT_EQ(node->text(QAccessible::Name), title);
    }

    // Read by line from the caret: the first line is the start of its sentence, and reading on
    // reaches what follows.
    QAccessibleTextInterface* text = node->textInterface();
    int start = -1;
    int end = -1;
    const QString line = text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end);
    EXPECT_EQ(start, text->cursorPosition());
    EXPECT_FALSE(line.trimmed().isEmpty());
    EXPECT_TRUE(text->text(start, text->characterCount()).startsWith(line));
    if (c.book != Book::pdf) {
        const QString rest = text->text(text->cursorPosition(), text->characterCount());
        EXPECT_TRUE(rest.contains(u"Paragraph 1 of the reader test"_qs)) << rest.left(200).toStdString();
        // A paragraph wraps in this window: its next line is the rest of it.
        int nextStart = -1;
        int nextEnd = -1;
        const QString next = text->textAfterOffset(start, QAccessible::LineBoundary, &nextStart, &nextEnd);
        EXPECT_EQ(nextStart, end);
        EXPECT_TRUE((line + next).startsWith(u"Paragraph 0 of the reader test, long enough to wrap"_qs))
            << (line + u'|' + next).toStdString();
    }

    // Page Down moves the reader on, and the text at the caret with it, and a screen reader hears
    // of it.
    testsupport::AccessibleEventSpy spy;
    const int before = inView();
    for (int press = 0; press < 4 && inView() == before; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        (void)QTest::qWaitFor([&] { return inView() != before; }, 2000);
    }
    ASSERT_GT(inView(), before);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return atCaret(-1) && numberIn(seen) > before; }, testsupport::patienceMs))
        << seen.toStdString();
    const QList<QAccessible::Event> heard = spy.events(node->object());
    EXPECT_TRUE(heard.contains(QAccessible::TextUpdated) || heard.contains(QAccessible::TextCaretMoved))
        << heard.size() << " events";
}

// A long book is offered a part at a time: the text around the place in view, not all of it.
TEST_F(PageTextTest, aLongBookOffersTheTextAroundThePlaceInView)
{
    const int count = 3000;
    open(Book::docx, count, 0.6);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    QString seen;
    const auto atPlace = [&] {
        QAccessibleInterface* node = firstShown(root, isTextDocument);
        QAccessibleTextInterface* text = node ? node->textInterface() : nullptr;
        if (!text) return false;
        int start = -1;
        int end = -1;
        const QString sentence
            = text->textAtOffset(text->cursorPosition(), QAccessible::SentenceBoundary, &start, &end);
        seen = u"'%1' at %2 of %3"_qs.arg(sentence).arg(text->cursorPosition()).arg(text->characterCount());
        const int shown = inView();
        return shown > count / 2 && numberIn(sentence) == shown && text->characterCount() < 30'000;
    };
    EXPECT_TRUE(QTest::qWaitFor(atPlace, testsupport::patienceMs)) << seen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Readers, PageTextTest, ::testing::ValuesIn(textCases),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Readers, PageAccessibilityTest, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
