#include "core/catalog/CatalogClient.h"
#include "library/FakeCatalog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Answers each address with a scripted result on a later turn and records what was asked; a
// cancel ends a request at once, as an aborted network reply does.
class FakeCatalogFetcher : public CatalogFetching {
public:
    QHash<QUrl, std::expected<CatalogBody, CatalogError>> answers;
    std::optional<std::expected<QByteArray, CatalogError>> fileAnswer; // bytes written to a temp file
    QList<QUrl> dataRequests;
    QList<QUrl> fileRequests;
    QString lastTempFile;
    std::function<void()> onData;

    QCoro::Task<std::expected<CatalogBody, CatalogError>> data(QUrl url, net::Cancellation cancel) override
    {
        dataRequests.append(url);
        if (onData) onData();
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        FakeCatalog::Wait wait { 1, cancel };
        co_await wait;
        if (cancel.isCancelled()) co_return std::unexpected(CatalogError::cancelled());
        co_return answers.value(url, std::unexpected(CatalogError::badResponse()));
    }

    QCoro::Task<std::expected<QUrl, CatalogError>> file(QUrl url, net::Cancellation cancel) override
    {
        fileRequests.append(url);
        FakeCatalog::Wait wait { 1, cancel };
        co_await wait;
        if (cancel.isCancelled()) co_return std::unexpected(CatalogError::cancelled());
        if (!fileAnswer || !fileAnswer->has_value())
            co_return std::unexpected(fileAnswer ? fileAnswer->error() : CatalogError::badResponse());
        lastTempFile = QDir(tempDir.path()).filePath(QStringLiteral("download-%1").arg(fileRequests.size()));
        QFile f(lastTempFile);
        f.open(QIODevice::WriteOnly);
        f.write(**fileAnswer);
        co_return QUrl::fromLocalFile(lastTempFile);
    }

    QTemporaryDir tempDir;
};

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject doc(const QString& key, const QStringList& ia = { QStringLiteral("item") })
{
    QJsonObject d { { "key", key }, { "title", "Title " + key } };
    if (!ia.isEmpty()) d.insert("ia", QJsonArray::fromStringList(ia));
    return d;
}

QByteArray searchResponse(qint64 numFound, const QJsonArray& docs)
{
    return json(QJsonObject { { "numFound", double(numFound) }, { "docs", docs } });
}

QByteArray metadata(const QStringList& names)
{
    QJsonArray files;
    for (const QString& name : names)
        files.append(QJsonObject { { "name", name }, { "size", "12" } });
    return json(QJsonObject { { "files", files }, { "metadata", QJsonObject {} } });
}

class CatalogClientTest : public ::testing::Test {
protected:
    CatalogClientTest()
        : fake(std::make_shared<FakeCatalogFetcher>())
        , client(fake, endpoints())
    {
    }

    static CatalogEndpoints endpoints()
    {
        return { QUrl(QStringLiteral("https://catalog.test")), QUrl(QStringLiteral("https://covers.test")),
            QUrl(QStringLiteral("https://archive.test")) };
    }

    QUrl metadataUrl(const QString& id) const
    {
        return QUrl(QStringLiteral("https://archive.test/metadata/") + id);
    }

    std::shared_ptr<FakeCatalogFetcher> fake;
    CatalogClient client;
};

TEST_F(CatalogClientTest, BlankSearchIsAnEmptyPageWithoutRequest)
{
    const auto page = QCoro::waitFor(client.search(QStringLiteral(" \n\t  "), 4));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, (CatalogPage { {}, 1, 0 }));
    EXPECT_FALSE(page->hasMore());
    EXPECT_TRUE(fake->dataRequests.isEmpty());
}

TEST_F(CatalogClientTest, QueryItemsInOrderAndEncoded)
{
    const QString fields
        = QStringLiteral("fields=key,title,author_name,first_publish_year,cover_i,ia&limit=20");
    struct Case {
        std::function<QCoro::Task<std::expected<CatalogPage, CatalogError>>()> call;
        QString query;
        int recordedPage;
    };
    const QList<Case> cases {
        { [&] { return client.search(QStringLiteral("  war & peace \n"), 0); },
            "q=war%20%26%20peace%20ebook_access:public&" + fields + "&page=1&lang=en", 1 },
        { [&] { return client.search(QStringLiteral("a+b=c"), -3); },
            "q=a%2Bb%3Dc%20ebook_access:public&" + fields + "&page=1&lang=en", 1 },
        { [&] { return client.explore(CatalogTab::all().at(2), 3); },
            "q=subject:%22science%20fiction%22%20ebook_access:public&" + fields
                + "&page=3&lang=en&sort=readinglog",
            3 },
    };
    for (const Case& c : cases) {
        fake->dataRequests.clear();
        fake->answers.clear();
        const auto page = QCoro::waitFor(c.call());
        ASSERT_EQ(fake->dataRequests.size(), 1);
        const QUrl sent = fake->dataRequests.first();
        EXPECT_EQ(sent.toString(QUrl::RemoveQuery), QStringLiteral("https://catalog.test/search.json"));
        EXPECT_EQ(sent.query(QUrl::FullyEncoded), c.query);

        fake->answers.insert(sent, CatalogBody { searchResponse(45, { doc("/works/1") }) });
        const auto answered = QCoro::waitFor(c.call());
        ASSERT_TRUE(answered.has_value());
        EXPECT_EQ(answered->page, c.recordedPage);
        EXPECT_EQ(answered->totalPages, 3);
    }
}

TEST(CatalogDecode, PageCounts)
{
    const QList<std::pair<qint64, qint64>> cases { { 0, 0 }, { 1, 1 }, { 20, 1 }, { 21, 2 }, { 45, 3 },
        { -5, 0 }, { qint64(4e18), qint64(2e17) } };
    for (const auto& [found, pages] : cases) {
        const auto page = CatalogClient::decodePage(searchResponse(found, {}), 1);
        ASSERT_TRUE(page.has_value()) << found;
        EXPECT_EQ(page->totalPages, pages) << found;
        EXPECT_EQ(page->hasMore(), pages > 1) << found;
    }
}

TEST(CatalogDecode, DocsBecomeBooks)
{
    QJsonObject full = doc("/works/OL1W", { "a1", "a2" });
    full.insert("author_name", QJsonArray { "Ann", "Bo", "Cy" });
    full.insert("first_publish_year", 1851);
    full.insert("cover_i", 240);
    QJsonObject noIa = doc("/works/OL2W", {});
    QJsonObject emptyIa = doc("/works/OL3W", {});
    emptyIa.insert("ia", QJsonArray {});
    QJsonObject nullFields = doc("/works/OL5W");
    nullFields.insert("author_name", QJsonValue::Null);
    nullFields.insert("cover_i", QJsonValue::Null);
    const QJsonArray docs { full, noIa, emptyIa, doc("/works/OL2W", { "late" }),
        doc("/works/OL1W", { "dup" }), nullFields };

    const auto page
        = CatalogClient::decodePage(searchResponse(6, docs), 2, QUrl(QStringLiteral("https://covers.test")));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->page, 2);
    ASSERT_EQ(page->items.size(), 3);

    const CatalogBook& first = page->items[0];
    EXPECT_EQ(first.id, QStringLiteral("/works/OL1W"));
    EXPECT_EQ(first.title, QStringLiteral("Title /works/OL1W"));
    EXPECT_EQ(first.author(), QStringLiteral("Ann, Bo, Cy"));
    EXPECT_EQ(first.year, 1851);
    EXPECT_EQ(first.coverURL, QUrl(QStringLiteral("https://covers.test/b/id/240-M.jpg")));
    EXPECT_EQ(first.archiveIDs, (QStringList { "a1", "a2" }));

    // A doc dropped for lacking items does not block a later one with its key.
    EXPECT_EQ(page->items[1].archiveIDs, QStringList { "late" });
    EXPECT_TRUE(page->items[2].authors.isEmpty());
    EXPECT_EQ(page->items[2].author(), QString());
    EXPECT_FALSE(page->items[2].coverURL.has_value());
    EXPECT_FALSE(page->items[2].year.has_value());
}

TEST(CatalogDecode, AnyUndecodableValueFailsThePage)
{
    QJsonObject noTitle = doc("/works/x");
    noTitle.remove("title");
    QJsonObject yearText = doc("/works/y");
    yearText.insert("first_publish_year", "1999");
    QJsonObject yearFraction = doc("/works/z");
    yearFraction.insert("first_publish_year", 1999.5);
    QJsonObject iaString = doc("/works/w");
    iaString.insert("ia", "item");
    QJsonObject authorNumber = doc("/works/v");
    authorNumber.insert("author_name", QJsonArray { "A", 3 });
    const QList<QByteArray> bodies {
        "not json",
        "[]",
        json(QJsonObject { { "docs", QJsonArray {} } }),
        json(QJsonObject { { "numFound", "3" }, { "docs", QJsonArray {} } }),
        json(QJsonObject { { "numFound", 1 } }),
        searchResponse(2, { doc("/works/ok"), noTitle }),
        searchResponse(1, { yearText }),
        searchResponse(1, { yearFraction }),
        searchResponse(1, { iaString }),
        searchResponse(1, { authorNumber }),
        searchResponse(1, { "a doc that is text" }),
    };
    for (const QByteArray& body : bodies) {
        const auto page = CatalogClient::decodePage(body, 1);
        ASSERT_FALSE(page.has_value()) << body.toStdString();
        EXPECT_EQ(page.error(), CatalogError::badResponse());
    }
}

TEST_F(CatalogClientTest, FetcherFailuresPassThrough)
{
    const auto sent = [&] {
        fake->dataRequests.clear();
        (void)QCoro::waitFor(client.search(QStringLiteral("x"), 1));
        return fake->dataRequests.first();
    }();
    for (const CatalogError& error : { CatalogError::network(QStringLiteral("host down")),
             CatalogError::cancelled(), CatalogError::badResponse() }) {
        fake->answers.insert(sent, std::unexpected(error));
        const auto page = QCoro::waitFor(client.search(QStringLiteral("x"), 1));
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), error);
    }
}

TEST(CatalogError, Messages)
{
    EXPECT_EQ(CatalogError::network(QStringLiteral("anything")).message(),
        QStringLiteral("Couldn't reach the catalog. Check your connection and try again."));
    EXPECT_EQ(CatalogError::badResponse().message(),
        QStringLiteral("The catalog sent something Tomelio didn't understand."));
    EXPECT_EQ(CatalogError::noDownload().message(),
        QStringLiteral("No downloadable EPUB or PDF was found for this book."));
    EXPECT_NE(CatalogError::network(QStringLiteral("a")), CatalogError::network(QStringLiteral("b")));
}

TEST(CatalogTab, SevenTabsInOrder)
{
    QStringList ids;
    for (const CatalogTab& tab : CatalogTab::all())
        ids.append(tab.id);
    EXPECT_EQ(
        ids, (QStringList { "fiction", "mystery", "scifi", "romance", "history", "philosophy", "poetry" }));
    EXPECT_EQ(CatalogTab::all().at(2), (CatalogTab { "scifi", "Sci-Fi", "science fiction" }));
}

// --- download ---

struct ResolveCase {
    const char* name;
    QList<std::pair<QString, std::optional<QStringList>>> items; // none: the item answers 404
    std::optional<QString> chosen; // the download path, or noDownload
    int requests;
};

TEST_F(CatalogClientTest, ResolveDownloadChoiceOrder)
{
    const QList<ResolveCase> cases {
        { "epub of a later item beats an earlier pdf",
            { { "i1", QStringList { "book_bw.pdf", "book.pdf" } },
                { "i2", QStringList { "x.txt", "Book.EPUB" } } },
            "/download/i2/Book.EPUB", 2 },
        { "first acceptable pdf of the first item with one",
            { { "i1", QStringList { "a.pdf" } }, { "i2", QStringList { "b.pdf" } } }, "/download/i1/a.pdf",
            2 },
        { "black-and-white scans never chosen",
            { { "i1", QStringList { "scan_BW.PDF", "scan_bw.pdf" } }, { "i2", QStringList { "c.Pdf" } } },
            "/download/i2/c.Pdf", 2 },
        { "failed and malformed items are skipped",
            { { "i1", std::nullopt }, { "i2", QStringList {} }, { "i3", QStringList { "d.epub" } } },
            "/download/i3/d.epub", 3 },
        { "sixth item never consulted",
            { { "i1", QStringList {} }, { "i2", QStringList {} }, { "i3", QStringList {} },
                { "i4", QStringList {} }, { "i5", QStringList { "only_bw.pdf" } },
                { "i6", QStringList { "late.epub" } } },
            std::nullopt, 5 },
        { "no items at all", {}, std::nullopt, 0 },
        { "segments are escaped", { { "odd id/1", QStringList { "my book/v2.epub" } } },
            "/download/odd%20id%2F1/my%20book%2Fv2.epub", 1 },
    };
    for (const ResolveCase& c : cases) {
        fake->answers.clear();
        fake->dataRequests.clear();
        CatalogBook book { "/works/1", "T", {}, {}, {}, {} };
        for (const auto& [id, names] : c.items) {
            book.archiveIDs.append(id);
            if (!names) continue;
            // i2 with an empty list stands for a file without a name
            const QByteArray body = names->isEmpty() && id == u"i2"
                ? json(QJsonObject { { "files",
                    QJsonArray { QJsonObject { { "size", "1" } }, QJsonObject { { "name", "z.epub" } } } } })
                : metadata(*names);
            fake->answers.insert(
                metadataUrl(QString::fromLatin1(QUrl::toPercentEncoding(id))), CatalogBody { body });
        }
        const auto chosen = QCoro::waitFor(client.resolveDownload(book));
        EXPECT_EQ(fake->dataRequests.size(), c.requests) << c.name;
        if (!c.chosen) {
            ASSERT_FALSE(chosen.has_value()) << c.name;
            EXPECT_EQ(chosen.error(), CatalogError::noDownload()) << c.name;
            continue;
        }
        ASSERT_TRUE(chosen.has_value()) << c.name;
        EXPECT_EQ(chosen->url.toString(QUrl::FullyEncoded), "https://archive.test" + *c.chosen) << c.name;
        EXPECT_EQ(chosen->fileExtension, c.chosen->endsWith(u"pdf", Qt::CaseInsensitive) ? u"pdf" : u"epub")
            << c.name;
    }
}

TEST_F(CatalogClientTest, CancelWhileResolvingIsACancel)
{
    fake->answers.insert(metadataUrl("i1"), CatalogBody { metadata({ "a.pdf" }) });
    net::Cancellation cancel;
    fake->onData = [cancel] { cancel.cancel(); };
    const auto chosen
        = QCoro::waitFor(client.download(CatalogBook { "/w", "T", {}, {}, {}, { "i1", "i2" } }, cancel));
    ASSERT_FALSE(chosen.has_value());
    EXPECT_TRUE(chosen.error().isCancelled());
    EXPECT_EQ(fake->dataRequests.size(), 1);
    EXPECT_TRUE(fake->fileRequests.isEmpty());
}

struct NameCase {
    QString title;
    QString name;
};

TEST(CatalogClientNames, SafeFileName)
{
    const QString hundred = QString(100, u'a');
    const QString accents = QString(100, u'\u00E9'); // 2 bytes each
    const QString family
        = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, 18 bytes
    QString families;
    for (int i = 0; i < 20; ++i)
        families += family;
    const QList<NameCase> cases {
        { QStringLiteral("What/Why: A?"), QStringLiteral("What Why  A") },
        { QStringLiteral(" /:*?\"<>|\\ \n"), QStringLiteral("Book") },
        { QStringLiteral("\t\u00A0Title\u3000"), QStringLiteral("Title") },
        { QStringLiteral("Line\rbreak"), QStringLiteral("Line\rbreak") },
        { hundred, QString(80, u'a') },
        { accents, QString(80, u'\u00E9') },
        { QString(79, u'b') + QStringLiteral(" tail"), QString(79, u'b') + u' ' },
        { families, families.left(13 * family.size()) },
    };
    for (const NameCase& c : cases) {
        const QString name = CatalogClient::safeFileName(c.title);
        EXPECT_EQ(name, c.name) << c.title.toStdString();
        EXPECT_LE(name.toUtf8().size() + 5, 255);
    }
}

int catalogFolders()
{
    return int(QDir(QDir::tempPath()).entryList({ QStringLiteral("TomelioCatalog-*") }, QDir::Dirs).size());
}

TEST_F(CatalogClientTest, DownloadPutsTheFileAloneInANewFolder)
{
    fake->answers.insert(metadataUrl("i1"), CatalogBody { metadata({ "a.epub" }) });
    fake->fileAnswer = QByteArray("epub bytes");
    const auto local
        = QCoro::waitFor(client.download(CatalogBook { "/w", "Moby: Dick", {}, {}, {}, { "i1" } }));
    ASSERT_TRUE(local.has_value()) << local.error().message().toStdString();
    const QFileInfo info(local->toLocalFile());
    EXPECT_EQ(info.fileName(), QStringLiteral("Moby  Dick.epub"));
    EXPECT_TRUE(info.dir().dirName().startsWith(u"TomelioCatalog-"));
    EXPECT_EQ(info.dir().dirName().size(), 15 + 36);
    const QString uuid = info.dir().dirName().mid(15);
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
    EXPECT_EQ(info.dir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    EXPECT_EQ(
        fake->fileRequests, QList<QUrl> { QUrl(QStringLiteral("https://archive.test/download/i1/a.epub")) });
    EXPECT_FALSE(QFile::exists(fake->lastTempFile));
    QFile file(info.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("epub bytes"));
    QDir(info.path()).removeRecursively();
}

TEST_F(CatalogClientTest, FailedDownloadLeavesNoFolder)
{
    fake->answers.insert(metadataUrl("i1"), CatalogBody { metadata({ "a.pdf" }) });
    const int before = catalogFolders();
    for (const CatalogError& error : { CatalogError::badResponse(),
             CatalogError::network(QStringLiteral("x")), CatalogError::cancelled() }) {
        fake->fileAnswer = std::unexpected(error);
        const auto local = QCoro::waitFor(client.download(CatalogBook { "/w", "T", {}, {}, {}, { "i1" } }));
        ASSERT_FALSE(local.has_value());
        EXPECT_EQ(local.error(), error);
    }
    EXPECT_EQ(catalogFolders(), before);

    const auto none = QCoro::waitFor(client.download(CatalogBook { "/w", "T", {}, {}, {}, {} }));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), CatalogError::noDownload());
}

} // namespace
