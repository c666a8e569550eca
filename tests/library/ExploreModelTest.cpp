#include "features/library/ExploreModel.h"
#include "FakeCatalog.h"
#include "FakeLibrary.h"
#include "common/Patience.h"

#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

template <typename T> void run(QCoro::Task<T> task)
{
    QCoro::waitFor(std::move(task));
}

struct Explore : ::testing::Test {
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    QList<QUrl> coverRequests;
    std::optional<QByteArray> coverBytes = QByteArray("cover");
    ExploreModel model { CatalogClient(catalog, FakeCatalog::endpoints()),
        [this](QUrl url, net::Cancellation) -> QCoro::Task<std::optional<QByteArray>> {
            coverRequests.append(url);
            co_return coverBytes;
        } };
    FakeLibrary library;
    const CatalogTab& fiction = CatalogTab::all().first();

    void type(const QString& text)
    {
        model.setQuery(text);
        model.queryChanged();
    }

    static CatalogBook walden()
    {
        return { QStringLiteral("/works/W1"), QStringLiteral("Walden"),
            { QStringLiteral("Henry"), QStringLiteral("Thoreau") }, 1854,
            QUrl(QStringLiteral("https://covers.test/b/id/1-M.jpg")), { QStringLiteral("walden") } };
    }
};

TEST_F(Explore, PagesUntilExhaustedWithoutRepeatingBooks)
{
    // 45 matches: three pages; the second page repeats two books of the first.
    catalog->answer = [](const QString&, int page) {
        FakeCatalog::Result result;
        if (page == 2)
            result.keys = QStringList { "/works/0", "/works/1", "/works/new" };
        else
            result.keys = QStringList { QStringLiteral("/works/%1").arg(page == 1 ? 0 : 9), "/works/1" };
        return result;
    };
    run(model.loadMore(fiction));
    run(model.loadMore(fiction));
    ExploreModel::Feed feed = model.feed(fiction.id);
    EXPECT_EQ(feed.page, 2);
    EXPECT_EQ(feed.totalPages, 3);
    QStringList ids;
    for (const CatalogBook& book : feed.items)
        ids.append(book.id);
    EXPECT_EQ(ids, (QStringList { "/works/0", "/works/1", "/works/new" }));

    // A load while one is in flight sends nothing.
    auto first = model.loadMore(fiction);
    auto second = model.loadMore(fiction);
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(catalog->searches().size(), 3);
    feed = model.feed(fiction.id);
    EXPECT_EQ(feed.page, 3);
    EXPECT_TRUE(feed.isExhausted());
    run(model.loadMore(fiction));
    EXPECT_EQ(catalog->searches().size(), 3);
}

TEST_F(Explore, NoMatchesExhaustTheFeed)
{
    catalog->answer = [](const QString&, int) {
        return FakeCatalog::Result { 0, QStringList {}, std::nullopt };
    };
    run(model.loadMore(fiction));
    run(model.loadMore(fiction));
    const ExploreModel::Feed feed = model.feed(fiction.id);
    EXPECT_EQ(feed.page, 1);
    EXPECT_EQ(feed.totalPages, 0);
    EXPECT_EQ(catalog->searches().size(), 1);
}

TEST_F(Explore, AFailedPageIsAskedForAgain)
{
    bool fail = true;
    catalog->answer = [&](const QString&, int) {
        FakeCatalog::Result result;
        if (fail) result.error = CatalogError::network(QStringLiteral("offline"));
        return result;
    };
    run(model.loadMore(fiction));
    ExploreModel::Feed feed = model.feed(fiction.id);
    EXPECT_TRUE(feed.items.isEmpty());
    EXPECT_EQ(feed.page, 0);
    EXPECT_EQ(feed.error, QStringLiteral("Couldn't reach the catalog. Check your connection and try again."));

    fail = false;
    auto retry = model.loadMore(fiction);
    EXPECT_TRUE(model.feed(fiction.id).loading);
    EXPECT_FALSE(model.feed(fiction.id).error);
    run(std::move(retry));
    feed = model.feed(fiction.id);
    EXPECT_EQ(feed.page, 1);
    EXPECT_EQ(feed.items.size(), 20);
    EXPECT_EQ(catalog->searches().last().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
}

TEST_F(Explore, PrefetchAsksForTheShownTabAloneThenForEachOtherOnce)
{
    auto subjects = [&] {
        QStringList asked;
        for (const QUrlQuery& query : catalog->searches())
            asked.append(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
        return asked;
    };
    catalog->delayMs = 100;
    const CatalogTab& shown = CatalogTab::all()[3];
    model.prefetchAll(shown);
    model.prefetchAll(shown);
    ASSERT_EQ(subjects().size(), 1);
    EXPECT_TRUE(subjects()[0].contains(shown.subject)) << subjects()[0].toStdString();

    // The others follow once it has answered, each once.
    QTRY_COMPARE_WITH_TIMEOUT(catalog->searches().size(), 7, testsupport::patienceMs);
    EXPECT_FALSE(model.feed(shown.id).loading);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::none_of(model.feeds().begin(), model.feeds().end(), [](const auto& f) { return f.loading; }),
        testsupport::patienceMs);
    EXPECT_EQ(catalog->searches().size(), 7);
}

TEST_F(Explore, ATabChosenWhileTheFirstLoadsIsAskedForAtOnce)
{
    catalog->delayMs = 300;
    const CatalogTab& chosen = CatalogTab::all().last();
    model.prefetchAll(fiction);
    model.prefetchAll(chosen);
    ASSERT_EQ(catalog->searches().size(), 2);
    EXPECT_TRUE(model.feed(chosen.id).loading);
    QTRY_VERIFY_WITH_TIMEOUT(model.feeds().size() == 7
            && std::none_of(
                model.feeds().begin(), model.feeds().end(), [](const auto& f) { return f.loading; }),
        testsupport::patienceMs);
    EXPECT_EQ(catalog->searches().size(), 7);
}

TEST_F(Explore, TypingSendsOneSearchAfterThePause)
{
    type(QStringLiteral("d"));
    QTest::qWait(40);
    type(QStringLiteral("du"));
    QTest::qWait(40);
    type(QStringLiteral("dun"));
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(model.search(), ExploreModel::Feed {});
    // The wait starts over with each key.
    EXPECT_TRUE(catalog->searches().isEmpty());
    EXPECT_GT(model.searchTimer().remainingTime(), 250);
    QTRY_COMPARE_WITH_TIMEOUT(catalog->searches().size(), 1, testsupport::patienceMs);
    QTest::qWait(50);
    EXPECT_EQ(catalog->searches().size(), 1);
    EXPECT_TRUE(
        catalog->searches().first().queryItemValue(QStringLiteral("q")).startsWith(QLatin1String("dun ")));
    QTRY_COMPARE_WITH_TIMEOUT(model.search().items.size(), 20, testsupport::patienceMs);

    // Spaces only are no search: the feed is emptied and nothing waits.
    type(QStringLiteral(" \t "));
    EXPECT_FALSE(model.isSearching());
    EXPECT_FALSE(model.searchTimer().isActive());
    EXPECT_EQ(model.search(), ExploreModel::Feed {});
}

TEST_F(Explore, AStaleSearchAnswerIsDropped)
{
    catalog->delayMs = 100;
    model.setQuery(QStringLiteral("old"));
    auto stale = model.loadMoreSearch();
    type(QStringLiteral("new"));
    run(std::move(stale));
    EXPECT_EQ(model.search(), ExploreModel::Feed {});
    QTRY_COMPARE_WITH_TIMEOUT(model.search().items.size(), 20, testsupport::patienceMs);
    EXPECT_TRUE(model.search().items.first().id.startsWith(QLatin1String("new")));
}

TEST_F(Explore, DownloadImportsTheFileAndCoverThenRemovesTheFolder)
{
    const CatalogBook book = walden();
    auto first = model.download(book, library);
    EXPECT_TRUE(model.downloading().contains(book.id));
    run(model.download(book, library)); // already under way: nothing
    run(std::move(first));

    ASSERT_EQ(library.imports.size(), 1);
    const auto& call = library.imports.first();
    EXPECT_EQ(call.title, QStringLiteral("Walden"));
    EXPECT_EQ(call.author, QStringLiteral("Henry, Thoreau"));
    EXPECT_EQ(call.cover, QByteArray("cover"));
    EXPECT_EQ(coverRequests, QList<QUrl> { *book.coverURL });
    EXPECT_TRUE(call.source.endsWith(QLatin1String(".epub")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(call.source).absolutePath()));
    EXPECT_EQ(model.notice(), QStringLiteral("\u201C\u2068Walden\u2069\u201D was added to My Books."));
    EXPECT_TRUE(model.downloaded().contains(book.id));
    EXPECT_TRUE(model.downloading().isEmpty());
}

TEST_F(Explore, DownloadOutcomes)
{
    struct Case {
        const char* name;
        std::optional<ImportError> importError;
        bool archived;
        const char* notice;
        bool counted;
    } cases[] = {
        { "duplicate", ImportError::from(LibraryImportError::duplicate(QStringLiteral("Walden; or, Life"))),
            true, "\u201C\u2068Walden; or, Life\u2069\u201D is already in your library.", true },
        { "unreadable", ImportError::from(LibraryImportError::unreadable()), true, "Couldn't read that file.",
            false },
        { "reader", ImportError::readerFailure(), true,
            "Couldn't download \u201C\u2068Walden\u2069\u201D: The operation couldn't be completed.", false },
        { "no file", std::nullopt, false,
            "Couldn't download \u201C\u2068Walden\u2069\u201D: No downloadable EPUB or PDF was found for "
            "this book.",
            false },
    };
    for (const Case& c : cases) {
        ExploreModel fresh(CatalogClient(catalog, FakeCatalog::endpoints()),
            [](QUrl, net::Cancellation) -> QCoro::Task<std::optional<QByteArray>> {
                co_return std::nullopt;
            });
        CatalogBook book = walden();
        if (!c.archived) book.archiveIDs.clear();
        library.imports.clear();
        if (c.importError) library.importAnswers = { std::unexpected(*c.importError) };
        run(fresh.download(book, library));
        EXPECT_EQ(fresh.notice(), QString::fromUtf8(c.notice)) << c.name;
        EXPECT_EQ(fresh.downloaded().contains(book.id), c.counted) << c.name;
        EXPECT_TRUE(fresh.downloading().isEmpty()) << c.name;
        EXPECT_EQ(library.imports.size(), c.archived ? 1 : 0) << c.name;
        if (!library.imports.isEmpty()) {
            EXPECT_FALSE(library.imports.first().cover) << c.name;
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(library.imports.first().source).absolutePath()))
                << c.name;
        }
    }
}

TEST_F(Explore, ABookWithoutAuthorsOrCoverIsImportedWithout)
{
    CatalogBook book = walden();
    book.authors.clear();
    book.coverURL.reset();
    run(model.download(book, library));
    ASSERT_EQ(library.imports.size(), 1);
    EXPECT_EQ(library.imports.first().author, QString());
    EXPECT_FALSE(library.imports.first().cover);
    EXPECT_TRUE(coverRequests.isEmpty());
}

} // namespace
