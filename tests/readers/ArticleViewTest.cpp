/*
 * Tests for ArticleWebView, each run against a loopback server that serves HTML kept in the
 * server's pages map. The fixture's open builds the view with a fixed page count and a Reports
 * callback, then shows it at 700 by 500. Each test waits for the first report before doing
 * anything else. It then drives the page with JavaScript, such as scrolling or clicking, and waits
 * for the Report of page and total the view should send. Other tests check that the view falls
 * back to saved text when the page cannot load, and that it recovers when the page's render
 * process is killed.
 */
#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/ArticleWebView.h"
#include "features/session/ReaderWebView.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <csignal>

using namespace readers;

namespace {

// The page count each view is built with; expected reports range from page 0 to pages - 1.
constexpr qint64 pages = 4;

// The extra HTML goes before 150 paragraphs, so the body is taller than the 500-pixel window and
// scrolling can move the reported page.
QByteArray longPage(const QString& title, const QString& extra = {})
{
    return (u"<!DOCTYPE html><html><head><title>%1</title></head><body>%2%3</body></html>"_qs)
        .arg(title, extra, paragraphs(150))
        .toUtf8();
}

struct ArticleViewTest : ::testing::Test {
    LoopbackServer server;
    Reports reports;
    std::unique_ptr<ArticleWebView> view;

    void open(const QString& path)
    {
        // Replacing the unique_ptr destroys any earlier view before this one takes its place.
        view = std::make_unique<ArticleWebView>(server.url(path), pages, reports.callback());
        view->resize(700, 500);
        view->show();
    }
    QWebEnginePage* page() const { return view->webView()->page(); }
    // The fraction is of the scrollable distance, scrollHeight minus innerHeight, so 1 is the very
    // bottom and 0 the top.
    void scrollTo(double fraction)
    {
        evaluate(page(),
            u"var el=document.documentElement;window.scrollTo(0,(el.scrollHeight-window.innerHeight)*%1);"_qs
                .arg(fraction));
    }
};

TEST_F(ArticleViewTest, reportsFromTheTopAndAsTheReaderScrolls)
{
    server.pages[u"/article"_qs] = longPage(u"Article"_qs);
    open(u"/article"_qs);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
    scrollTo(0.6);
    // With four pages, 0.6 of the way down is expected to report page 2.
    EXPECT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 2, pages }; }));
    scrollTo(1);
    EXPECT_TRUE(reports.waitFor([](const Report& r) { return r == Report { pages - 1, pages }; }));
}

TEST_F(ArticleViewTest, pagesReachedFromTheArticleDoNotReport)
{
    const QString link = uR"(<a id="away" href="/other">other</a>)"_qs;
    server.pages[u"/article"_qs] = longPage(u"Article"_qs, link);
    server.pages[u"/other"_qs] = longPage(u"Other"_qs);
    open(u"/article"_qs);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
    QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
    evaluate(page(), u"document.getElementById('away').click()"_qs);
    ASSERT_TRUE(loaded.wait(testsupport::patienceMs));
    ASSERT_EQ(page()->url().path(), u"/other"_qs);
    // Cleared so that only reports sent after leaving the article are counted.
    reports.list.clear();
    scrollTo(1);
    // A missing report can only be shown by waiting a fixed time and finding none.
    QTest::qWait(500);
    EXPECT_TRUE(reports.list.isEmpty());
}

TEST_F(ArticleViewTest, theSameAddressKeepsThePageAndANewCallbackTakesOver)
{
    server.pages[u"/article"_qs] = longPage(u"Article"_qs);
    open(u"/article"_qs);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
    Reports later;
    view->onProgress = later.callback();
    // Setting the same address must neither reload the page nor lose the new callback. The request
    // count below confirms that the server saw one fetch only.
    view->setUrl(server.url(u"/article"_qs));
    scrollTo(1);
    EXPECT_TRUE(later.waitFor([](const Report& r) { return r == Report { pages - 1, pages }; }));
    EXPECT_EQ(server.requests.count(u"/article"_qs), 1);
}

TEST_F(ArticleViewTest, refusesWhatALivePageMayAskFor)
{
    // The script tries an alert, a confirm, a popup and a file: navigation. The page must still be
    // on /article, and /popup must never be requested.
    server.pages[u"/article"_qs] = longPage(u"Article"_qs,
        uR"(<script>alert('x');confirm('y');window.open('/popup');location.href='file:///etc/hostname';</script>)"_qs);
    server.pages[u"/popup"_qs] = longPage(u"Popup"_qs);
    open(u"/article"_qs);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
    QTest::qWait(500);
    EXPECT_EQ(page()->url().path(), u"/article"_qs);
    EXPECT_FALSE(server.requests.contains(u"/popup"_qs));
}

// A page that cannot be had (its site down, or an error in its place) leaves the article's saved
// text to read, as a reader document under a line that says why, with the headings, lists and
// quotes of its saved reader HTML, cleaned as a book's chapter is; its pages report as the
// article's.
TEST_F(ArticleViewTest, anUnreachablePageShowsTheSavedText)
{
    QStringList saved;
    for (int i = 0; i < 200; ++i)
        saved << u"Saved paragraph %1 of the article, long enough to wrap in a narrow window."_qs.arg(i);
    QString html = u"<h1>The Title</h1>\n<h2>A Section</h2>\n<ul><li>First item</li></ul>\n"
                   u"<blockquote>Quoted <em>words</em> here</blockquote>\n"
                   u"<p onclick=\"x()\">Hostile <img src=\"x\" onerror=\"y()\"><script>z()</script></p>"_qs;
    for (const QString& paragraph : saved)
        html += u"\n<p>"_qs + paragraph + u"</p>"_qs;
    // Listening and then closing frees a local port, so connecting to the down URL is refused. The
    // /gone path has no entry in server.pages.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl down(u"http://127.0.0.1:%1/article"_qs.arg(closed.serverPort()));
    closed.close();
    for (const QUrl& url : { down, server.url(u"/gone"_qs) }) {
        SCOPED_TRACE(url.toString().toStdString());
        reports.list.clear();
        view = std::make_unique<ArticleWebView>(url, pages, reports.callback());
        // The arguments are a title, the plain saved text with paragraphs split by blank lines,
        // the saved reader HTML and a number.
        view->setSavedText(u"Saved article"_qs, saved.join(u"\n\n"_qs), html, 1.0);
        view->resize(700, 500);
        view->show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view->savedTextView() != nullptr; }, testsupport::patienceMs));
        auto* notice = view->findChild<QLabel*>(u"unreachableNotice"_qs);
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->isVisibleTo(view.get()));
        EXPECT_EQ(notice->text(), ArticleWebView::unreachableNotice());
        EXPECT_FALSE(view->webView()->isVisibleTo(view.get()));
        QWebEnginePage* shown = view->savedTextView()->webView()->page();
        ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return evaluate(shown, u"document.body.innerText"_qs)
                    .toString()
                    .contains(u"Saved paragraph 150"_qs);
            },
            testsupport::patienceMs));
        // Each selector maps to its element's text, or to 'none' when no element matches. This
        // shows that headings, list items and emphasis inside quotes survive.
        EXPECT_EQ(evaluate(shown,
                      u"['h1','h2','li','blockquote em'].map(function(s){var e=document.querySelector(s);"
                      "return e?e.textContent:'none'}).join('|')"_qs)
                      .toString(),
            u"The Title|A Section|First item|words"_qs);
        // Scripts and inline handlers in the saved HTML must be gone from what is shown.
        EXPECT_EQ(
            evaluate(shown, u"document.querySelectorAll('script,[onclick],[onerror]').length"_qs).toInt(), 0);
        evaluate(shown, u"window.scrollTo(0, document.documentElement.scrollHeight)"_qs);
        EXPECT_TRUE(reports.waitFor([](const Report& r) { return r == Report { pages - 1, pages }; }));
    }
}

// A page that loads keeps to the live page: the saved text is only for one that cannot be had.
TEST_F(ArticleViewTest, aPageThatLoadsIsShownLive)
{
    server.pages[u"/article"_qs] = longPage(u"Article"_qs);
    open(u"/article"_qs);
    // Saved text is given after the load has started; a page that loads must never switch to it.
    view->setSavedText(u"Saved"_qs, u"Saved text."_qs, u"<h1>Saved</h1>"_qs, 1.0);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
    EXPECT_FALSE(view->savedTextView());
    EXPECT_TRUE(view->webView()->isVisibleTo(view.get()));
}

// The page's process can end under the reader (killed for memory, say): nothing is drawn without
// it. The article is shown again where it was read rather than left empty.
TEST_F(ArticleViewTest, anArticleWhosePageProcessEndsIsShownAgainWhereItWas)
{
    server.pages[u"/article"_qs] = longPage(u"Article"_qs);
    open(u"/article"_qs);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, pages }; }));
    scrollTo(0.6);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 2, pages }; }));
    QSignalSpy ended(page(), &QWebEnginePage::renderProcessTerminated);
    // SIGKILL ends the render process at once, the way the system might for memory. The test waits
    // for renderProcessTerminated before expecting the page-2 report again.
    ASSERT_EQ(::kill(pid_t(page()->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, testsupport::patienceMs));
    reports.list.clear();
    EXPECT_TRUE(reports.waitFor([](const Report& r) {
        return r == Report { 2, pages };
    })) << "the article was not shown again where it was";
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsText(view->webView()); }, testsupport::patienceMs))
        << "the article stayed empty";
}

TEST(ArticleViewPages, anArticleOfOnePageAlwaysReportsPageZero)
{
    LoopbackServer server;
    server.pages[u"/a"_qs] = longPage(u"A"_qs);
    Reports reports;
    // A page count of 0 is reported as a total of 1, and every report, even at the bottom, is page
    // 0.
    ArticleWebView view(server.url(u"/a"_qs), 0, reports.callback());
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 0, 1 }; }));
    evaluate(view.webView()->page(), u"window.scrollTo(0, document.documentElement.scrollHeight)"_qs);
    QTest::qWait(300);
    for (const Report& r : reports.list)
        EXPECT_EQ(r, (Report { 0, 1 }));
}

} // namespace
