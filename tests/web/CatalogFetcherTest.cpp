#include "ScriptedHttpServer.h"

#include "core/catalog/CatalogClient.h"
#include "core/catalog/CatalogCover.h"
#include "core/catalog/CatalogFetcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class CatalogFetcherTest : public ::testing::Test {
protected:
    static constexpr qint64 limit = 1000;

    CatalogFetcher fetcher(std::chrono::milliseconds timeout = 3s)
    {
        net::HttpSession::Config config;
        config.requestTimeout = timeout;
        return CatalogFetcher(std::make_shared<net::HttpSession>(config), limit, temp.path());
    }

    int leftovers() const { return int(QDir(temp.path()).entryList(QDir::Files).size()); }

    ScriptedHttpServer server;
    QTemporaryDir temp;
};

TEST_F(CatalogFetcherTest, DataNeedsASuccessStatus)
{
    server.route("/ok", ScriptedResponse::html("{}", "application/json"));
    ScriptedResponse missing = ScriptedResponse::html("gone");
    missing.status = 404;
    server.route("/missing", missing);
    ScriptedResponse cut = ScriptedResponse::html(QByteArray(500, 'x'));
    cut.sendBytes = 10;
    cut.after = ScriptedResponse::After::Close;
    server.route("/cut", cut);

    CatalogFetcher f = fetcher();
    auto body = QCoro::waitFor(f.data(server.url("/ok")));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->bytes, QByteArray("{}"));

    body = QCoro::waitFor(f.data(server.url("/missing")));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), CatalogError::badResponse());

    body = QCoro::waitFor(f.data(server.url("/cut")));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), CatalogError::Kind::network);
    EXPECT_EQ(body.error().message(),
        QStringLiteral("Couldn't reach the catalog. Check your connection and try again."));
    EXPECT_FALSE(server.requests().first().headers.contains("cookie"));
}

TEST_F(CatalogFetcherTest, FileIsCappedWhileStreaming)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::optional<CatalogError> error;
    };
    ScriptedResponse exact = ScriptedResponse::html(QByteArray(limit, 'e'), "application/epub+zip");
    ScriptedResponse over = exact;
    over.body += 'x';
    over.framing = ScriptedResponse::Framing::Chunked;
    over.after = ScriptedResponse::After::Stall;
    ScriptedResponse announced = exact;
    announced.declaredLength = limit + 1;
    announced.sendBytes = 0;
    announced.after = ScriptedResponse::After::Stall;
    ScriptedResponse denied = exact;
    denied.status = 403;
    ScriptedResponse stall = exact;
    stall.sendBytes = 10;
    stall.after = ScriptedResponse::After::Stall;
    const QList<Case> cases {
        { "exactly the limit", exact, std::nullopt },
        { "one byte more", over, CatalogError::badResponse() },
        { "announced too large", announced, CatalogError::badResponse() },
        { "status 403", denied, CatalogError::badResponse() },
        { "stalled body", stall, CatalogError::network(QStringLiteral("The request timed out.")) },
    };
    for (const Case& c : cases) {
        server.route("/book.epub", c.response);
        CatalogFetcher f = fetcher(c.error && c.error->kind() == CatalogError::Kind::network ? 300ms : 30s);
        const auto file = QCoro::waitFor(f.file(server.url("/book.epub")));
        if (!c.error) {
            ASSERT_TRUE(file.has_value()) << c.name;
            QFile downloaded(file->toLocalFile());
            ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(downloaded.readAll(), c.response.body) << c.name;
            downloaded.remove();
        } else {
            ASSERT_FALSE(file.has_value()) << c.name;
            EXPECT_EQ(file.error(), *c.error) << c.name;
        }
        EXPECT_EQ(leftovers(), 0) << c.name;
    }
    EXPECT_EQ(CatalogFetcher::maxFileBytes, 150000000);
}

TEST_F(CatalogFetcherTest, CancelledDownloadIsACancelAndLeavesNothing)
{
    ScriptedResponse slow = ScriptedResponse::html(QByteArray(limit, 'e'));
    slow.sendBytes = 100;
    slow.after = ScriptedResponse::After::Stall;
    server.route("/slow.epub", slow);
    CatalogFetcher f = fetcher(30s);
    net::Cancellation cancel;
    QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    const auto file = QCoro::waitFor(f.file(server.url("/slow.epub"), cancel));
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().isCancelled());
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CatalogFetcherTest, SearchAndDownloadAgainstTheServer)
{
    server.route("/search.json",
        ScriptedResponse::html(
            R"({"numFound":1,"docs":[{"key":"/works/OL1W","title":"Emma: A Novel","ia":["emma 1"],"cover_i":7}]})",
            "application/json"));
    server.route("/metadata/emma%201",
        ScriptedResponse::html(R"({"files":[{"name":"emma/v1.epub"}]})", "application/json"));
    server.route("/download/emma%201/emma%2Fv1.epub", ScriptedResponse::html("EPUB", "application/epub+zip"));

    const QUrl root = server.url(QString());
    CatalogClient client(std::make_shared<CatalogFetcher>(fetcher()), { root, root, root });
    const auto page = QCoro::waitFor(client.search(QStringLiteral("emma"), 1));
    ASSERT_TRUE(page.has_value()) << page.error().description().toStdString();
    ASSERT_EQ(page->items.size(), 1);
    EXPECT_EQ(server.requests().last().target,
        "/search.json?q=emma%20ebook_access:public&fields=key,title,author_name,first_publish_year,cover_i,ia"
        "&limit=20&page=1&lang=en");

    const auto local = QCoro::waitFor(client.download(page->items.first()));
    ASSERT_TRUE(local.has_value()) << local.error().message().toStdString();
    EXPECT_TRUE(local->toLocalFile().endsWith(u"/Emma  A Novel.epub"));
    QFile file(local->toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("EPUB"));
    QDir(QFileInfo(file).path()).removeRecursively();
}

TEST_F(CatalogFetcherTest, CoverNeedsSuccessImageBytesWithinTheCap)
{
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'j');
    ScriptedResponse missing = ScriptedResponse::html(jpeg, "image/jpeg");
    missing.status = 404;
    ScriptedResponse huge
        = ScriptedResponse::html(jpeg + QByteArray(CatalogCover::maxBytes, 'j'), "image/jpeg");
    huge.framing = ScriptedResponse::Framing::Chunked;
    huge.after = ScriptedResponse::After::Stall;
    const QList<std::tuple<const char*, ScriptedResponse, bool>> cases {
        { "jpeg", ScriptedResponse::html(jpeg, "image/jpeg"), true },
        { "status 404", missing, false },
        { "not an image", ScriptedResponse::html("<html>placeholder</html>", "image/jpeg"), false },
        { "over the cap", huge, false },
    };
    const auto session = std::make_shared<net::HttpSession>();
    for (const auto& [name, response, accepted] : cases) {
        server.route("/b/id/1-M.jpg", response);
        const auto cover = QCoro::waitFor(CatalogCover::fetch(session, server.url("/b/id/1-M.jpg")));
        EXPECT_EQ(cover.has_value(), accepted) << name;
    }
}

} // namespace
