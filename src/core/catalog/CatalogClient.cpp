/*
 * Builds catalogue search requests and decodes their JSON pages into CatalogBooks. explore and
 * search both go through run, which adds a public e-book filter, the wanted fields, the page size
 * and the page number. run then fetches through the fetcher and hands the bytes to decodePage.
 * decodePage rejects the whole page on any malformed entry, but silently drops books without
 * archive items and repeated keys.
 */
#include "core/catalog/CatalogClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {


QString encodeQueryValue(const QString& value)
{
    // Besides unreserved ASCII, only ':' and ',' stay literal, so a space in a query becomes %20
    // and '"' becomes %22.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, ":,"));
}

struct Invalid { };

// An integral JSON number, or Invalid for any other type; none when absent or null.
std::expected<std::optional<qint64>, Invalid> optionalInteger(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isDouble()) return std::unexpected(Invalid {});
    const double d = value.toDouble();
    // Non-finite and non-integral numbers, and any beyond about ±9.2e18, are rejected, keeping the
    // cast to qint64 in range; for example, 1999.5 is Invalid.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
        return std::unexpected(Invalid {});
    return qint64(d);
}

std::expected<std::optional<QStringList>, Invalid> optionalStrings(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isArray()) return std::unexpected(Invalid {});
    QStringList strings;
    for (const QJsonValue& item : value.toArray()) {
        // A single non-string item makes the whole list invalid.
        if (!item.isString()) return std::unexpected(Invalid {});
        strings.append(item.toString());
    }
    return strings;
}

} // namespace

CatalogClient::CatalogClient(std::shared_ptr<CatalogFetching> fetcher, CatalogEndpoints endpoints)
    : m_fetcher(std::move(fetcher))
    , m_endpoints(std::move(endpoints))
{
}

QCoro::Task<std::expected<CatalogPage, CatalogError>> CatalogClient::explore(
    CatalogTab tab, int page, net::Cancellation cancel) const
{
    return run(QStringLiteral("subject:\"%1\"").arg(tab.subject), QStringLiteral("readinglog"), page,
        std::move(cancel));
}

QCoro::Task<std::expected<CatalogPage, CatalogError>> CatalogClient::search(
    QString query, int page, net::Cancellation cancel) const
{
    const QString trimmed = query.trimmed();
    // The blank case is wrapped in a lambda coroutine so that it still returns a Task, one that
    // completes without a request.
    if (trimmed.isEmpty())
        return []() -> QCoro::Task<std::expected<CatalogPage, CatalogError>> {
            co_return CatalogPage { {}, 1, 0 };
        }();
    return run(trimmed, QString(), page, std::move(cancel));
}

QCoro::Task<std::expected<CatalogPage, CatalogError>> CatalogClient::run(
    QString query, QString sort, int page, net::Cancellation cancel) const
{
    // Copied so the task does not depend on this client after it suspends.
    const auto fetcher = m_fetcher;
    const QUrl covers = m_endpoints.covers;
    // Pages below 1 are asked for as page 1, and decodePage is given that same number.
    const int pageNumber = std::max(page, 1);

    QUrl url = CatalogEndpoints::withPath(m_endpoints.catalog, QStringLiteral("/search.json"));
    QStringList items {
        QStringLiteral("q=") + encodeQueryValue(query + QStringLiteral(" ebook_access:public")),
        QStringLiteral("fields=")
            + encodeQueryValue(QStringLiteral("key,title,author_name,first_publish_year,cover_i,ia")),
        QStringLiteral("limit=") + QString::number(pageSize),
        QStringLiteral("page=") + QString::number(pageNumber),
        QStringLiteral("lang=en"),
    };
    if (!sort.isEmpty()) items.append(QStringLiteral("sort=") + encodeQueryValue(sort));
    // If the address is invalid even in tolerant mode, no request is made and a bad response is
    // reported.
    url.setQuery(items.join(u'&'), QUrl::TolerantMode);
    if (!url.isValid()) co_return std::unexpected(CatalogError::badResponse());

    const auto body = co_await fetcher->data(url, cancel);
    // Fetch errors, a cancel included, pass through unchanged.
    if (!body) co_return std::unexpected(body.error());
    co_return decodePage(body->bytes, pageNumber, covers);
}

std::expected<CatalogPage, CatalogError> CatalogClient::decodePage(
    const QByteArray& bytes, int page, const QUrl& coversEndpoint)
{
    const auto bad = std::unexpected(CatalogError::badResponse());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return bad;
    const QJsonObject root = doc.object();
    const auto numFound = optionalInteger(root.value(u"numFound"));
    // numFound must be a present integer; a null or missing count rejects the page like a
    // malformed one.
    if (!numFound || !*numFound || !root.value(u"docs").isArray()) return bad;

    CatalogPage result;
    result.page = page;
    const qint64 found = std::max<qint64>(**numFound, 0);
    // The count rounds up: 41 results at 20 a page give 2 + 1 = 3 pages, and a negative count
    // counts as 0.
    result.totalPages = found / pageSize + (found % pageSize ? 1 : 0);

    QSet<QString> taken;
    for (const QJsonValue& value : root.value(u"docs").toArray()) {
        if (!value.isObject()) return bad;
        const QJsonObject docObject = value.toObject();
        const QJsonValue key = docObject.value(u"key");
        const QJsonValue title = docObject.value(u"title");
        if (!key.isString() || !title.isString()) return bad;
        const auto authors = optionalStrings(docObject.value(u"author_name"));
        const auto year = optionalInteger(docObject.value(u"first_publish_year"));
        const auto cover = optionalInteger(docObject.value(u"cover_i"));
        const auto archive = optionalStrings(docObject.value(u"ia"));
        // A wrongly typed optional field rejects the whole page; only absent or null fields are
        // allowed.
        if (!authors || !year || !cover || !archive) return bad;

        // Books with no archive identifiers are skipped, since resolveDownload would find nothing
        // for them, and a repeated key keeps only its first entry.
        if (!*archive || (*archive)->isEmpty()) continue;
        if (taken.contains(key.toString())) continue;
        taken.insert(key.toString());

        CatalogBook book;
        book.id = key.toString();
        book.title = title.toString();
        book.authors = authors->value_or(QStringList());
        // A year outside the range of int is dropped rather than truncated.
        if (*year && **year >= std::numeric_limits<int>::min() && **year <= std::numeric_limits<int>::max())
            book.year = int(**year);
        // The cover id becomes an image path under the covers endpoint; for example, 123 gives
        // /b/id/123-M.jpg.
        if (*cover) book.coverURL = CatalogEndpoints::withPath(coversEndpoint, QStringLiteral("/b/id/%1-M.jpg").arg(**cover));
        book.archiveIDs = **archive;
        result.items.append(book);
    }
    return result;
}
