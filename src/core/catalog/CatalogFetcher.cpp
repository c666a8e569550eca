/*
 * Turns bounded GET results into catalogue results, for bodies held in memory and for files
 * written into a temporary folder. Every request shares the session's time-out, the fetcher's byte
 * limit and a head check that accepts only 2xx answers. failureOf maps each outcome to a
 * CatalogError, or to none on success.
 */
#include "core/catalog/CatalogFetcher.h"

#include "core/net/BoundedGet.h"

#include <QDir>

namespace {

bool isSuccess(const net::ResponseHead& head)
{
    return head.status >= 200 && head.status <= 299;
}

std::optional<CatalogError> failureOf(const net::GetResult& result)
{
    switch (result.outcome) {
    case net::GetOutcome::Finished:
        // A finished request with a status outside 2xx still counts as a bad response.
        return isSuccess(result.head) ? std::nullopt : std::optional(CatalogError::badResponse());
    case net::GetOutcome::Rejected:
    case net::GetOutcome::TooLarge:
    case net::GetOutcome::NotHttp:
        return CatalogError::badResponse();
    case net::GetOutcome::Cancelled:
        return CatalogError::cancelled();
    case net::GetOutcome::TimedOut:
        // Time-outs and transport failures are network errors; only Failed carries the transport's
        // own text.
        return CatalogError::network(QStringLiteral("The request timed out."));
    case net::GetOutcome::Failed:
        return CatalogError::network(result.errorString);
    }
    return CatalogError::badResponse();
}

} // namespace

std::shared_ptr<net::HttpSession> CatalogFetcher::makeSession()
{
    return std::make_shared<net::HttpSession>();
}

CatalogFetcher::CatalogFetcher(
    std::shared_ptr<net::HttpSession> session, qint64 byteLimit, QString tempFolder)
    : m_session(std::move(session))
    , m_byteLimit(byteLimit)
    , m_tempFolder(tempFolder.isEmpty() ? QDir::tempPath() : std::move(tempFolder))
{
}

net::GetRequest CatalogFetcher::requestFor(const QUrl& url) const
{
    net::GetRequest request;
    request.url = url;
    request.timeout = m_session->config().requestTimeout;
    request.limit = m_byteLimit;
    request.acceptHead = isSuccess;
    return request;
}

QCoro::Task<std::expected<CatalogBody, CatalogError>> CatalogFetcher::data(QUrl url, net::Cancellation cancel)
{
    // The session pointer is copied so the session stays alive across the suspension.
    auto session = m_session;
    net::GetRequest request = requestFor(url);
    const net::GetResult result = co_await net::boundedGet(*session, std::move(request), cancel);
    if (auto failure = failureOf(result)) co_return std::unexpected(*failure);
    co_return CatalogBody { result.body };
}

QCoro::Task<std::expected<QUrl, CatalogError>> CatalogFetcher::file(QUrl url, net::Cancellation cancel)
{
    auto session = m_session;
    net::GetRequest request = requestFor(url);
    request.fileFolder = m_tempFolder;
    const net::GetResult result = co_await net::boundedGet(*session, std::move(request), cancel);
    if (auto failure = failureOf(result)) {
        // A partly written file is removed on any failure, so only a successful fetch leaves a
        // file for the caller.
        if (!result.filePath.isEmpty()) QFile::remove(result.filePath);
        co_return std::unexpected(*failure);
    }
    co_return QUrl::fromLocalFile(result.filePath);
}
