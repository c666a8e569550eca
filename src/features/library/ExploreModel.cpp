#include "features/library/ExploreModel.h"

#include "core/BidiText.h"
#include "features/library/CoverImageLoader.h"
#include "features/library/LibraryCoordinating.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

// The feed while its next page is being fetched.
ExploreModel::Feed loadingNext(const ExploreModel::Feed& before)
{
    ExploreModel::Feed feed = before;
    feed.loading = true;
    feed.error.reset();
    return feed;
}

// The feed after the answer for its next page: the page's books whose ids it does not hold yet,
// in the page's order, or the error's message.
ExploreModel::Feed answered(
    const ExploreModel::Feed& before, const std::expected<CatalogPage, CatalogError>& result)
{
    ExploreModel::Feed feed = before;
    if (!result) {
        feed.error = result.error().message();
        return feed;
    }
    QSet<QString> ids;
    for (const CatalogBook& book : feed.items)
        ids.insert(book.id);
    for (const CatalogBook& book : result->items)
        if (!ids.contains(book.id)) {
            ids.insert(book.id);
            feed.items.append(book);
        }
    feed.page = result->page;
    feed.totalPages = result->totalPages;
    return feed;
}

bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// The downloaded file lies alone in a folder of its own, which goes with it.
void removeDownloadFolder(const QString& file)
{
    const QDir folder = QFileInfo(file).absoluteDir();
    if (folder.dirName().startsWith(QLatin1String("TomelioCatalog-"))) QDir(folder).removeRecursively();
}

} // namespace

ExploreModel::ExploreModel(CatalogClient client, CoverFetch fetchCover, QObject* parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_fetchCover(std::move(fetchCover))
{
    if (!m_fetchCover)
        m_fetchCover = [](QUrl url, net::Cancellation cancel) {
            return CoverImageLoader::shared().fetch(std::move(url), std::move(cancel));
        };
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(searchDelayMs);
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { loadMoreSearch(); });
}

ExploreModel::~ExploreModel()
{
    m_alive.reset();
    m_cancel.cancel();
}

void ExploreModel::setQuery(const QString& query)
{
    if (m_query == query) return;
    m_query = query;
    Q_EMIT changed();
}

void ExploreModel::setNotice(const std::optional<QString>& notice)
{
    if (m_notice == notice) return;
    m_notice = notice;
    Q_EMIT changed();
}

bool ExploreModel::isSearching() const
{
    return std::any_of(m_query.begin(), m_query.end(), [](QChar c) { return !isHorizontalSpace(c); });
}

QCoro::Task<> ExploreModel::prefetchAll(CatalogTab shown)
{
    const bool first = !std::exchange(m_prefetched, true);
    if (feed(shown.id) == Feed {}) {
        const std::weak_ptr<const bool> alive = m_alive;
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        QCoro::Task<> shownFirst = loadMore(shown);
        co_await std::move(shownFirst);
        if (alive.expired()) co_return;
    }
    if (!first) co_return;
    for (const CatalogTab& tab : CatalogTab::all())
        if (tab.id != shown.id) loadMore(tab);
}

QCoro::Task<> ExploreModel::loadMore(CatalogTab tab)
{
    const Feed before = feed(tab.id);
    if (before.loading || before.isExhausted()) co_return;
    storeFeed(tab.id, loadingNext(before));

    const std::weak_ptr<const bool> alive = m_alive;
    const CatalogClient client = m_client;
    QCoro::Task<std::expected<CatalogPage, CatalogError>> request
        = client.explore(tab, before.page + 1, m_cancel);
    const auto result = co_await std::move(request);
    if (alive.expired()) co_return;
    storeFeed(tab.id, answered(before, result));
}

void ExploreModel::queryChanged()
{
    m_searchTimer.stop();
    storeSearch(Feed {});
    if (isSearching()) m_searchTimer.start();
}

QCoro::Task<> ExploreModel::loadMoreSearch()
{
    const Feed before = m_search;
    if (before.loading || before.isExhausted()) co_return;
    const QString asked = m_query;
    storeSearch(loadingNext(before));

    const std::weak_ptr<const bool> alive = m_alive;
    const CatalogClient client = m_client;
    QCoro::Task<std::expected<CatalogPage, CatalogError>> request
        = client.search(asked, before.page + 1, m_cancel);
    const auto result = co_await std::move(request);
    // An answer for an older text belongs to a feed that no longer exists.
    if (alive.expired() || m_query != asked) co_return;
    if (!result && result.error().isCancelled()) co_return;
    storeSearch(answered(before, result));
}

QCoro::Task<std::optional<Book>> ExploreModel::download(CatalogBook book, LibraryCoordinating& coordinator)
{
    if (m_downloading.contains(book.id)) co_return std::nullopt;
    m_downloading.insert(book.id);
    Q_EMIT changed();

    // The download holds its own client and is not cancelled with the model's page requests.
    const std::weak_ptr<const bool> alive = m_alive;
    const CatalogClient client = m_client;
    QPointer<LibraryCoordinating> library(&coordinator);
    const QString couldNotDownload
        = QStringLiteral("Couldn't download ") + BidiText::quoted(book.title) + QStringLiteral(": ");

    net::Cancellation coverCancel;
    QCoro::Task<std::expected<QUrl, CatalogError>> fileTask = client.download(book, net::Cancellation());
    QCoro::Task<std::optional<QByteArray>> coverTask = book.coverURL
        ? m_fetchCover(*book.coverURL, coverCancel)
        : []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; }();

    const auto file = co_await std::move(fileTask);
    if (!file) coverCancel.cancel();
    const std::optional<QByteArray> cover = co_await std::move(coverTask);
    if (!file) {
        if (alive.expired()) co_return std::nullopt;
        m_notice = couldNotDownload + file.error().message();
        finishDownload(book.id);
        co_return std::nullopt;
    }
    const QString path = file->toLocalFile();
    if (!library) {
        removeDownloadFolder(path);
        if (!alive.expired()) finishDownload(book.id);
        co_return std::nullopt;
    }

    QCoro::Task<std::expected<Book, ImportError>> importing
        = library->importBook(path, book.title, book.author(), cover);
    const auto imported = co_await std::move(importing);
    removeDownloadFolder(path);
    if (alive.expired()) co_return imported ? std::optional(*imported) : std::nullopt;
    if (imported) {
        m_downloaded.insert(book.id);
        m_notice = BidiText::quoted(book.title) + QStringLiteral(" was added to My Books.");
    } else if (const auto& refusal = imported.error().library) {
        if (refusal->kind == LibraryImportError::Kind::duplicate) m_downloaded.insert(book.id);
        m_notice = refusal->message();
    } else {
        m_notice = couldNotDownload + imported.error().message();
    }
    finishDownload(book.id);
    if (!imported) co_return std::nullopt;
    co_return *imported;
}

void ExploreModel::storeFeed(const QString& tabID, Feed feed)
{
    m_feeds.insert(tabID, std::move(feed));
    Q_EMIT changed();
}

void ExploreModel::storeSearch(Feed feed)
{
    m_search = std::move(feed);
    Q_EMIT changed();
}

void ExploreModel::finishDownload(const QString& id)
{
    m_downloading.remove(id);
    Q_EMIT changed();
}
