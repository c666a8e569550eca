#pragma once
// A catalogue seam that builds answers from the request: pages of numbered books per query, held
// for a short time so that tests can change things while a request is in flight. A cancel ends a
// request at once, inside cancel(), as an aborted network reply does.
#include "core/catalog/CatalogClient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <coroutine>
#include <qcoro/qcorotask.h>

class FakeCatalog final : public CatalogFetching {
public:
    // Resumes after `ms`, or from inside cancel() when that comes first.
    struct Wait {
        int ms;
        net::Cancellation cancel;

        bool await_ready() const { return cancel.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            auto resumed = std::make_shared<bool>(false);
            auto resume = [resumed, handle] {
                if (std::exchange(*resumed, true)) return;
                handle.resume();
            };
            const quint64 id = cancel.subscribe(resume);
            QTimer::singleShot(ms, [resume, cancel = cancel, id] {
                cancel.unsubscribe(id);
                resume();
            });
        }
        void await_resume() const { }
    };

    struct Result {
        qint64 numFound = 45;
        // Keys of the page's books; by default "<query>-<page>-<i>" for 20 books.
        std::optional<QStringList> keys;
        std::optional<CatalogError> error;
    };
    // Answer for a search text and page; the default gives full pages.
    std::function<Result(const QString& q, int page)> answer = [](const QString&, int) { return Result {}; };
    int delayMs = 5;
    QList<QUrl> requests;
    // The archive file's bytes; none fails the download.
    std::optional<QByteArray> fileBytes = QByteArray("book");
    QString fileExtension = QStringLiteral("epub");
    std::optional<CatalogError> fileError;
    QStringList createdFolders;

    static CatalogEndpoints endpoints()
    {
        return { QUrl(QStringLiteral("https://catalog.test")), QUrl(QStringLiteral("https://covers.test")),
            QUrl(QStringLiteral("https://archive.test")) };
    }

    // Searches made (metadata look-ups excluded).
    QList<QUrlQuery> searches() const
    {
        QList<QUrlQuery> found;
        for (const QUrl& url : requests)
            if (url.path().endsWith(QLatin1String("/search.json"))) found.append(QUrlQuery(url));
        return found;
    }

    QCoro::Task<std::expected<CatalogBody, CatalogError>> data(QUrl url, net::Cancellation cancel) override
    {
        requests.append(url);
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        Wait wait { delayMs, cancel };
        co_await wait;
        if (cancel.isCancelled()) co_return std::unexpected(CatalogError::cancelled());
        if (url.path().startsWith(QLatin1String("/metadata/"))) {
            QJsonArray files { QJsonObject { { "name", "book." + fileExtension }, { "size", "4" } } };
            co_return CatalogBody { QJsonDocument(
                QJsonObject { { "files", files }, { "metadata", QJsonObject {} } })
                                        .toJson(QJsonDocument::Compact) };
        }
        const QUrlQuery query(url);
        const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        const int page = query.queryItemValue(QStringLiteral("page")).toInt();
        const Result result = answer(q, page);
        if (result.error) co_return std::unexpected(*result.error);
        QStringList keys = result.keys.value_or(QStringList {});
        if (!result.keys)
            for (int i = 0; i < 20; ++i)
                keys.append(QStringLiteral("%1-%2-%3").arg(q).arg(page).arg(i));
        QJsonArray docs;
        for (const QString& key : keys)
            docs.append(QJsonObject { { "key", key }, { "title", "Title " + key },
                { "ia", QJsonArray { "item-" + key } }, { "author_name", QJsonArray { "Ann" } } });
        co_return CatalogBody { QJsonDocument(
            QJsonObject { { "numFound", double(result.numFound) },
                { "docs", docs } }).toJson(QJsonDocument::Compact) };
    }

    QCoro::Task<std::expected<QUrl, CatalogError>> file(QUrl url, net::Cancellation cancel) override
    {
        requests.append(url);
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        Wait wait { delayMs, cancel };
        co_await wait;
        if (cancel.isCancelled()) co_return std::unexpected(CatalogError::cancelled());
        if (fileError) co_return std::unexpected(*fileError);
        const QString path = temp.filePath(QStringLiteral("part-%1").arg(requests.size()));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(fileBytes.value_or(QByteArray()));
        co_return QUrl::fromLocalFile(path);
    }

    QTemporaryDir temp;
};
