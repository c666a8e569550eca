#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/ArticleWebView.h"
#include "features/session/ReaderWebView.h"

#include <QAccessible>
#include <QVBoxLayout>
#include <QWebEngineView>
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

// The first web document below `node` that is shown, depth first.
QAccessibleInterface* shownWebDocument(QAccessibleInterface* node)
{
    if (!node || node->state().invisible) return nullptr;
    if (node->role() == QAccessible::WebDocument) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = shownWebDocument(node->child(i))) return found;
    return nullptr;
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
        QAccessibleInterface* document = shownWebDocument(root);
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

INSTANTIATE_TEST_SUITE_P(Readers, PageAccessibilityTest, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
