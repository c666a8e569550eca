#pragma once
// The catalogue browser's state: one paged feed per subject tab, one for the search text (sent
// 300 ms after the last change), and the books being downloaded into the library.
#include "core/catalog/CatalogClient.h"
#include "core/model/Book.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class LibraryCoordinating;

class ExploreModel : public QObject {
    Q_OBJECT
public:
    struct Feed {
        QList<CatalogBook> items;
        int page = 0;
        qint64 totalPages = 1;
        bool loading = false;
        std::optional<QString> error;

        bool isExhausted() const { return page > 0 && page >= totalPages; }
        bool operator==(const Feed&) const = default;
    };

    // The bytes of a cover image; none on any failure.
    using CoverFetch = std::function<QCoro::Task<std::optional<QByteArray>>(QUrl, net::Cancellation)>;

    static constexpr int searchDelayMs = 300;

    // `fetchCover` defaults to the shared cover loader.
    explicit ExploreModel(CatalogClient client, CoverFetch fetchCover = {}, QObject* parent = nullptr);
    ~ExploreModel() override;

    const QHash<QString, Feed>& feeds() const { return m_feeds; }
    // The tab's feed, or a new one when the tab was never loaded.
    Feed feed(const QString& tabID) const { return m_feeds.value(tabID); }
    const Feed& search() const { return m_search; }
    const QString& query() const { return m_query; }
    // Only stores the text; the owner calls queryChanged() after each change.
    void setQuery(const QString& query);
    const QSet<QString>& downloading() const { return m_downloading; }
    const QSet<QString>& downloaded() const { return m_downloaded; }
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(const std::optional<QString>& notice);

    // The query, trimmed of spaces and tabs, is not empty.
    bool isSearching() const;

    // Asks for the shown tab's first page unless that was asked for already; the first call then
    // asks for every other subject tab's, once the shown one has answered. Only a few requests
    // run at once, so the one on screen goes alone and none of the others can hold it up.
    QCoro::Task<> prefetchAll(CatalogTab shown);
    QCoro::Task<> loadMore(CatalogTab tab);
    // Empties the search feed and (re)starts the wait before the next search.
    void queryChanged();
    QCoro::Task<> loadMoreSearch();
    // Fetches the book's file and cover side by side and imports both; gives the book it added.
    // A started download runs to its end even when the model goes away meanwhile.
    QCoro::Task<std::optional<Book>> download(CatalogBook book, LibraryCoordinating& coordinator);

    // The pending search wait; exposed for tests.
    const QTimer& searchTimer() const { return m_searchTimer; }

Q_SIGNALS:
    // Any of the state above changed.
    void changed();

private:
    void storeFeed(const QString& tabID, Feed feed);
    void storeSearch(Feed feed);
    void finishDownload(const QString& id);

    CatalogClient m_client;
    CoverFetch m_fetchCover;
    // Expires first thing in the destructor: a request that ends later, or inside the cancel
    // below, touches nothing of the model.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    // Stops every page request in flight when the model goes away.
    net::Cancellation m_cancel;
    QHash<QString, Feed> m_feeds;
    Feed m_search;
    QString m_query;
    QSet<QString> m_downloading;
    QSet<QString> m_downloaded;
    std::optional<QString> m_notice;
    bool m_prefetched = false;
    QTimer m_searchTimer;
};
