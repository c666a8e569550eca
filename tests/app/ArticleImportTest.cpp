#include "CoordinatorFixture.h"
#include "common/Patience.h"

#include "core/web/ArticleFetchError.h"

#include <QTest>
#include <qcoro/qcorotask.h>

namespace {

// Serves scripted pages by address and counts every request. Like the network fetcher it answers
// on a later turn, honours a cancellation, and fetches images over https only.
struct FakeFetcher : ArticleFetching {
    QMap<QString, FetchedPage> pages;
    std::optional<QByteArray> image;
    QStringList pageRequests;
    QStringList imageRequests;

    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(
        QUrl url, net::Cancellation cancel) override
    {
        pageRequests.append(url.toString());
        QCoro::Task<> turn = testsupport::nextTurn();
        co_await std::move(turn);
        if (cancel.isCancelled()) co_return std::unexpected(ArticleFetchError::cancelled());
        if (!pages.contains(url.toString())) co_return std::unexpected(ArticleFetchError::badStatus(404));
        co_return pages.value(url.toString());
    }
    QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl url, net::Cancellation cancel) override
    {
        if (url.scheme() == u"http") url.setScheme(QStringLiteral("https"));
        if (url.scheme() != u"https") co_return std::nullopt;
        imageRequests.append(url.toString());
        QCoro::Task<> turn = testsupport::nextTurn();
        co_await std::move(turn);
        if (cancel.isCancelled()) co_return std::nullopt;
        std::optional<QByteArray> copy = image;
        co_return copy;
    }
};

QString article(const QString& title, const QString& site, int words, bool withImage)
{
    QStringList paragraphs;
    for (int done = 0; done < words; done += 40) {
        QStringList w;
        for (int i = done; i < std::min(words, done + 40); ++i)
            w.append(QStringLiteral("word%1").arg(i % 7));
        paragraphs.append(QStringLiteral("<p>%1.</p>").arg(w.join(QLatin1Char(' '))));
    }
    return QStringLiteral(
        "<html><head><title>%1</title><meta property=og:title content=\"%1\">"
        "<meta property=og:site_name content=\"%2\">%3</head><body><article>%4</article></body></html>")
        .arg(title, site,
            withImage ? QStringLiteral("<meta property=og:image content=\"https://img.example.org/a.jpg\">")
                      : QString(),
            paragraphs.join(QString()));
}

std::expected<LoadedBook, ImportError> run(SessionCoordinator& c, const QString& typed, FakeFetcher& fetcher)
{
    return awaitTask(c.importArticle(typed, fetcher));
}

} // namespace

TEST_F(CoordinatorFixture, ArticleImportSavesTheArticle)
{
    SessionCoordinator& c = make();
    FakeFetcher fetcher;
    fetcher.pages.insert(QStringLiteral("https://news.example.org/story"),
        FetchedPage { article(QStringLiteral("A Story"), QStringLiteral("Example News"), 401, true),
            QUrl(QStringLiteral("https://news.example.org/story")) });
    fetcher.image = QByteArray("\xFF\xD8\xFF image", 9);

    auto saved = run(c, QStringLiteral("news.example.org/story?utm_source=x#top"), fetcher);
    ASSERT_TRUE(saved) << saved.error().message().toStdString();
    EXPECT_EQ(saved->book.format, BookFormat::article);
    EXPECT_EQ(saved->book.title, QStringLiteral("A Story"));
    EXPECT_EQ(saved->book.author, QStringLiteral("Example News"));
    EXPECT_EQ(saved->book.sourceURL, QStringLiteral("https://news.example.org/story"));
    EXPECT_EQ(saved->book.totalPages, 2);
    EXPECT_FALSE(saved->book.fileName);
    EXPECT_EQ(fetcher.imageRequests.value(0), QStringLiteral("https://img.example.org/a.jpg"));
    EXPECT_EQ(c.coverData(saved->book), fetcher.image);
    EXPECT_EQ(fetcher.imageRequests.size(), 1);
    EXPECT_EQ(stored().books.size(), 1);

    // A variant of the same link is refused before any request.
    fetcher.pageRequests.clear();
    for (const char* variant :
        { "https://www.news.example.org/story/?utm_campaign=y", "http://news.example.org/story#x" }) {
        auto again = run(c, QString::fromLatin1(variant), fetcher);
        ASSERT_FALSE(again) << variant;
        EXPECT_EQ(again.error().library, LibraryImportError::duplicate(QStringLiteral("A Story")));
    }
    EXPECT_TRUE(fetcher.pageRequests.isEmpty());
}

TEST_F(CoordinatorFixture, ArticleImportRefusals)
{
    SessionCoordinator& c = make();
    FakeFetcher fetcher;
    const QUrl storyUrl(QStringLiteral("https://news.example.org/story"));
    fetcher.pages.insert(storyUrl.toString(),
        // With its two title words the text has 400 words: one page.
        FetchedPage {
            article(QStringLiteral("A Story"), QStringLiteral("Example News"), 398, false), storyUrl });
    // A short link that lands on the saved story.
    fetcher.pages.insert(QStringLiteral("https://sho.rt/abc"),
        FetchedPage {
            article(QStringLiteral("A Story"), QStringLiteral("Example News"), 400, false), storyUrl });
    // Same title and site at another address.
    fetcher.pages.insert(QStringLiteral("https://news.example.org/copy"),
        FetchedPage { article(QStringLiteral("a  story"), QStringLiteral("example news"), 300, false),
            QUrl(QStringLiteral("https://news.example.org/copy")) });
    // Same title on another site is another article.
    fetcher.pages.insert(QStringLiteral("https://other.example.com/story"),
        FetchedPage { article(QStringLiteral("A Story"), QStringLiteral("Other Site"), 300, false),
            QUrl(QStringLiteral("https://other.example.com/story")) });

    auto first = run(c, storyUrl.toString(), fetcher);
    ASSERT_TRUE(first) << first.error().message().toStdString();
    EXPECT_EQ(first->book.totalPages, 1);
    EXPECT_TRUE(fetcher.imageRequests.isEmpty());
    EXPECT_FALSE(c.coverData(first->book));

    auto redirected = run(c, QStringLiteral("https://sho.rt/abc"), fetcher);
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().library, LibraryImportError::duplicate(QStringLiteral("A Story")));
    EXPECT_TRUE(fetcher.pageRequests.contains(QStringLiteral("https://sho.rt/abc")));

    auto sameTitle = run(c, QStringLiteral("https://news.example.org/copy"), fetcher);
    ASSERT_FALSE(sameTitle);
    EXPECT_TRUE(sameTitle.error().library);

    fetcher.pageRequests.clear();
    auto word = run(c, QStringLiteral("justaword"), fetcher);
    ASSERT_FALSE(word);
    EXPECT_EQ(word.error().message(), ArticleFetchError::invalidURL().message());
    EXPECT_TRUE(fetcher.pageRequests.isEmpty());

    auto missing = run(c, QStringLiteral("https://news.example.org/gone"), fetcher);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().library);
    EXPECT_EQ(c.books().size(), 1);

    auto other = run(c, QStringLiteral("https://other.example.com/story"), fetcher);
    ASSERT_TRUE(other);
    EXPECT_EQ(c.books().size(), 2);
}

TEST_F(CoordinatorFixture, ArticleImportedTwiceAtOnceIsSavedOnce)
{
    SessionCoordinator& c = make();
    FakeFetcher fetcher;
    const QUrl storyUrl(QStringLiteral("https://news.example.org/story"));
    fetcher.pages.insert(storyUrl.toString(),
        FetchedPage {
            article(QStringLiteral("A Story"), QStringLiteral("Example News"), 300, false), storyUrl });

    // Both pass the first check before either page arrives.
    std::optional<std::expected<LoadedBook, ImportError>> results[2];
    auto import = [&](int i) -> QCoro::Task<> {
        QCoro::Task<std::expected<LoadedBook, ImportError>> importing
            = c.importArticle(storyUrl.toString(), fetcher);
        results[i] = co_await std::move(importing);
    };
    QCoro::Task<> first = import(0);
    QCoro::Task<> second = import(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results[0] && results[1]; }, testsupport::patienceMs));
    EXPECT_EQ(fetcher.pageRequests.size(), 2);
    EXPECT_EQ(int(results[0]->has_value()) + int(results[1]->has_value()), 1);
    const auto& refused = results[0]->has_value() ? *results[1] : *results[0];
    EXPECT_EQ(refused.error().library, LibraryImportError::duplicate(QStringLiteral("A Story")));
    EXPECT_EQ(c.books().size(), 1);
}
