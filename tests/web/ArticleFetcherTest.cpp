#include "ScriptedHttpServer.h"

#include "core/web/ArticleFetcher.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QByteArray pngBytes(qsizetype size)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(QByteArray(size - bytes.size(), 'x'));
    return bytes;
}

ScriptedResponse image(const QByteArray& bytes, const QByteArray& type = "image/png")
{
    ScriptedResponse r;
    r.headers = { { "Content-Type", type } };
    r.body = bytes;
    return r;
}

class ArticleFetcherTest : public ::testing::Test {
protected:
    std::shared_ptr<net::HttpSession> quickSession(std::chrono::milliseconds timeout = 3s)
    {
        net::HttpSession::Config config = ArticleFetcher::makeSession()->config();
        config.requestTimeout = timeout;
        return std::make_shared<net::HttpSession>(config);
    }

    ArticleFetcher fetcher(std::chrono::milliseconds timeout = 3s)
    {
        return ArticleFetcher(quickSession(timeout));
    }

    std::expected<FetchedPage, ArticleFetchError> page(
        const QString& path, std::chrono::milliseconds timeout = 3s)
    {
        ArticleFetcher f = fetcher(timeout);
        return QCoro::waitFor(f.fetchPage(server.url(path)));
    }

    // Images are fetched over https only, so they come from the TLS server.
    std::optional<QByteArray> imageAt(const QString& path)
    {
        ArticleFetcher f = fetcher();
        return QCoro::waitFor(f.fetchImage(secureServer().url(path)));
    }

    ScriptedHttpServer& secureServer()
    {
        if (!m_secure) {
            ScriptedHttpServer::trustLoopbackCertificate();
            m_secure = std::make_unique<ScriptedHttpServer>(ScriptedHttpServer::Transport::Tls);
        }
        return *m_secure;
    }

    ScriptedHttpServer server;
    std::unique_ptr<ScriptedHttpServer> m_secure;
};

TEST(ArticleFetchError, Messages)
{
    EXPECT_EQ(ArticleFetchError::network(QStringLiteral("socket closed")).message(),
        QStringLiteral("Couldn't reach that address. Check the link and your connection."));
    EXPECT_EQ(
        ArticleFetchError::invalidURL().message(), QStringLiteral("That doesn't look like a web address."));
    EXPECT_EQ(ArticleFetchError::notHTML().message(),
        QStringLiteral("That link isn't a web page (it may be a PDF or another file). Download it and add it "
                       "as a file instead."));
    EXPECT_EQ(ArticleFetchError::tooLarge().message(), QStringLiteral("That page is too large to import."));
    EXPECT_NE(
        ArticleFetchError::network(QStringLiteral("a")), ArticleFetchError::network(QStringLiteral("b")));
}

TEST_F(ArticleFetcherTest, SendsFixedHeadersAndNeverCookies)
{
    ScriptedResponse first = ScriptedResponse::html("<p>one</p>");
    first.headers.append(std::pair<QByteArray, QByteArray>("Set-Cookie", "session=abc; Path=/"));
    server.route("/first", first);
    server.route("/second", ScriptedResponse::html("<p>two</p>"));

    ArticleFetcher f(ArticleFetcher::makeSession());
    ASSERT_TRUE(QCoro::waitFor(f.fetchPage(server.url("/first"))).has_value());
    ASSERT_TRUE(QCoro::waitFor(f.fetchPage(server.url("/second"))).has_value());

    ASSERT_EQ(server.requests().size(), 2);
    for (const RecordedRequest& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headers.value("user-agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/17.0 Safari/605.1.15");
        EXPECT_EQ(r.headers.value("accept-language"), "en-US,en;q=0.9");
        EXPECT_EQ(r.headers.value("accept"), "text/html,application/xhtml+xml");
        EXPECT_FALSE(r.headers.contains("cookie"));
    }
}

struct StatusCase {
    int status;
    const char* message;
};

class ArticleFetcherStatus : public ArticleFetcherTest, public ::testing::WithParamInterface<StatusCase> { };

TEST_P(ArticleFetcherStatus, NonSuccessStatusIsBadStatus)
{
    ScriptedResponse r = ScriptedResponse::html("<p>nope</p>");
    r.status = GetParam().status;
    server.route("/p", r);
    const auto result = page("/p");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArticleFetchError::badStatus(GetParam().status));
    EXPECT_EQ(result.error().message().toStdString(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, ArticleFetcherStatus,
    ::testing::Values(
        StatusCase { 401, "The site wouldn't let Tomelio read that page (401). It may need a login." },
        StatusCase { 403, "The site wouldn't let Tomelio read that page (403). It may need a login." },
        StatusCase { 404, "That page wasn't found (404). Check the link." },
        StatusCase { 500, "The site returned an error (500)." },
        StatusCase { 304, "The site returned an error (304)." }),
    [](const auto& info) { return "Status" + std::to_string(info.param.status); });

struct TypeCase {
    const char* name;
    const char* contentType; // nullptr: header absent
    bool accepted;
};

class ArticleFetcherType : public ArticleFetcherTest, public ::testing::WithParamInterface<TypeCase> { };

TEST_P(ArticleFetcherType, OnlyHtmlTypesAreAccepted)
{
    ScriptedResponse r;
    r.body = "<p>hello</p>";
    if (GetParam().contentType) r.headers = { { "Content-Type", GetParam().contentType } };
    server.route("/p", r);
    const auto result = page("/p");
    if (GetParam().accepted) {
        ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
        EXPECT_EQ(result->html, QStringLiteral("<p>hello</p>"));
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ArticleFetchError::notHTML());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArticleFetcherType,
    ::testing::Values(TypeCase { "UpperCaseHtml", "TEXT/HTML", true },
        TypeCase { "HtmlWithCharset", "text/html; charset=utf-8", true },
        TypeCase { "Xhtml", "application/xhtml+xml", true }, TypeCase { "NoHeader", nullptr, true },
        TypeCase { "PlainText", "text/plain", false }, TypeCase { "Pdf", "application/pdf", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArticleFetcherTest, SizeLimitIsEnforcedWhileStreaming)
{
    // Announced too large, body never sent: refused as soon as the head arrives.
    ScriptedResponse announced = ScriptedResponse::html("");
    announced.declaredLength = ArticleFetcher::maxPageBytes + 1;
    announced.after = ScriptedResponse::After::Stall;
    server.route("/announced", announced);
    auto result = page("/announced", 30s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArticleFetchError::tooLarge());

    const QByteArray exact(ArticleFetcher::maxPageBytes, 'a');
    ScriptedResponse closeFramed = ScriptedResponse::html(exact);
    closeFramed.framing = ScriptedResponse::Framing::Close;
    server.route("/exact", closeFramed);
    result = page("/exact");
    ASSERT_TRUE(result.has_value()) << result.error().networkDescription().toStdString();
    EXPECT_EQ(result->html.size(), ArticleFetcher::maxPageBytes);

    // One byte over, without a length and with a server that would keep the connection open.
    ScriptedResponse chunked = ScriptedResponse::html(exact + "b");
    chunked.framing = ScriptedResponse::Framing::Chunked;
    chunked.after = ScriptedResponse::After::Stall;
    server.route("/over", chunked);
    result = page("/over", 30s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArticleFetchError::tooLarge());

    // A final 3xx is not followed; its endless body is cut off and its status reported.
    ScriptedResponse choices = chunked;
    choices.status = 300;
    server.route("/choices", choices);
    result = page("/choices", 30s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArticleFetchError::badStatus(300));
}

TEST_F(ArticleFetcherTest, TransportFailuresAreNetworkErrors)
{
    ScriptedResponse stall = ScriptedResponse::html("<p>never</p>");
    stall.stallBeforeHeaders = true;
    server.route("/stall", stall);
    auto result = page("/stall", 300ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ArticleFetchError::Kind::network);
    EXPECT_EQ(result.error().message(),
        QStringLiteral("Couldn't reach that address. Check the link and your connection."));

    ScriptedResponse cut = ScriptedResponse::html(QByteArray(10000, 'a'));
    cut.sendBytes = 100;
    cut.after = ScriptedResponse::After::Close;
    server.route("/cut", cut);
    result = page("/cut");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ArticleFetchError::Kind::network);

    ArticleFetcher f = fetcher();
    result = QCoro::waitFor(f.fetchPage(QUrl(QStringLiteral("file:///etc/hostname"))));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArticleFetchError::network(QStringLiteral("No HTTP response")));
}

TEST_F(ArticleFetcherTest, CancellationStaysACancellation)
{
    ScriptedResponse stall = ScriptedResponse::html(QByteArray(1000, 'a'));
    stall.sendBytes = 10;
    stall.after = ScriptedResponse::After::Stall;
    server.route("/slow", stall);

    ArticleFetcher f = fetcher(30s);
    net::Cancellation cancel;
    QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    const auto result = QCoro::waitFor(f.fetchPage(server.url("/slow"), cancel));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().isCancelled());

    const auto again = QCoro::waitFor(f.fetchPage(server.url("/slow"), cancel));
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().isCancelled());
}

// Awaited from another coroutine, as the article import does.
QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchThroughSeam(
    ArticleFetching& fetching, QUrl url)
{
    auto page = co_await fetching.fetchPage(url);
    const auto image = co_await fetching.fetchImage(url);
    Q_UNUSED(image);
    co_return page;
}

TEST_F(ArticleFetcherTest, RedirectGivesFinalAddress)
{
    ScriptedResponse moved;
    moved.status = 301;
    moved.headers = { { "Location", server.url("/final?x=1").toEncoded() } };
    moved.body = "moved";
    server.route("/start", moved);
    server.route("/final", ScriptedResponse::html("<p>here</p>"));
    ArticleFetcher f = fetcher();
    const auto result = QCoro::waitFor(fetchThroughSeam(f, server.url("/start")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, server.url("/final?x=1"));
    EXPECT_EQ(result->html, QStringLiteral("<p>here</p>"));
}

TEST_F(ArticleFetcherTest, HttpCharsetBeatsMetaCharset)
{
    const QByteArray body = "<meta charset=\"utf-8\"><p>caf\xE9</p>";
    server.route("/latin", ScriptedResponse::html(body, "text/html; charset=ISO-8859-1"));
    server.route("/unknown",
        ScriptedResponse::html("<meta charset='iso-8859-1'><p>caf\xE9</p>", "text/html; charset=x-no-such"));
    auto result = page("/latin");
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->html.endsWith(QStringLiteral("caf\u00E9</p>")));
    result = page("/unknown");
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->html.endsWith(QStringLiteral("caf\u00E9</p>")));
}

struct ImageCase {
    const char* name;
    ScriptedResponse response;
    bool accepted;
};

TEST_F(ArticleFetcherTest, ImageRules)
{
    ScriptedResponse missing = image(pngBytes(100));
    missing.status = 404;
    const QList<ImageCase> cases {
        { "65-byte png", image(pngBytes(65)), true },
        { "64 bytes", image(pngBytes(64)), false },
        { "capital type", image(pngBytes(100), "IMAGE/PNG"), true },
        { "html type", image(pngBytes(100), "text/html"), false },
        { "status 404", missing, false },
        { "not image bytes", image(QByteArray(100, 'x')), false },
        { "exactly the limit", image(pngBytes(ArticleFetcher::maxImageBytes)), true },
        { "over the limit", image(pngBytes(ArticleFetcher::maxImageBytes + 1)), false },
    };
    for (const ImageCase& c : cases) {
        secureServer().route("/img", c.response);
        const auto bytes = imageAt("/img");
        EXPECT_EQ(bytes.has_value(), c.accepted) << c.name;
        if (bytes) {
            EXPECT_EQ(*bytes, c.response.body) << c.name;
        }
    }
}

TEST_F(ArticleFetcherTest, RedirectNeverLeavesHttps)
{
    ScriptedHttpServer& secure = secureServer();
    ScriptedResponse toSecure;
    toSecure.status = 302;
    toSecure.headers = { { "Location", secure.url("/page").toEncoded() } };
    secure.route("/hop", toSecure);
    ScriptedResponse toPlain;
    toPlain.status = 302;
    toPlain.headers = { { "Location", server.url("/page").toEncoded() } };
    secure.route("/down", toPlain);
    secure.route("/page", ScriptedResponse::html("<p>secure</p>"));
    server.route("/page", ScriptedResponse::html("<p>plain</p>"));

    ArticleFetcher f = fetcher();
    const auto followed = QCoro::waitFor(f.fetchPage(secure.url("/hop")));
    ASSERT_TRUE(followed.has_value()) << followed.error().networkDescription().toStdString();
    EXPECT_EQ(followed->url, secure.url("/page"));

    const auto refused = QCoro::waitFor(f.fetchPage(secure.url("/down")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ArticleFetchError::badStatus(302));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ArticleFetcherTest, InsecureImageAddressIsUpgraded)
{
    secureServer().route("/img", image(pngBytes(100)));
    QUrl insecure = secureServer().url("/img");
    insecure.setScheme(QStringLiteral("http"));
    ArticleFetcher upgrading(quickSession());
    const auto upgraded = QCoro::waitFor(upgrading.fetchImage(insecure));
    ASSERT_TRUE(upgraded.has_value());
    EXPECT_EQ(*upgraded, pngBytes(100));

    server.route("/img", image(pngBytes(100)));
    ArticleFetcher secure(quickSession());
    EXPECT_FALSE(QCoro::waitFor(secure.fetchImage(server.url("/img"))).has_value());
    // The upgraded request speaks TLS, so the plain server never sees a GET.
    EXPECT_TRUE(server.requestsFor("/img").isEmpty());
    EXPECT_FALSE(
        QCoro::waitFor(secure.fetchImage(QUrl(QStringLiteral("data:image/png;base64,AAAA")))).has_value());
}

} // namespace
