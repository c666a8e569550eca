/*
 * Builds bounded GET requests over one shared session and turns each outcome into either a decoded
 * page or a failure. fetchPage asks for HTML only, maps every transport outcome to an
 * ArticleFetchError, and decodes the body with the charset the response declared. fetchImage
 * upgrades the address to https, accepts only image responses, and then checks the bytes
 * themselves. Either way no body larger than its limit is kept.
 */
#include "core/web/ArticleFetcher.h"

#include "core/documents/ImageSniffer.h"
#include "core/net/BoundedGet.h"
#include "core/web/ArticleDecoder.h"

using namespace std::chrono_literals;

std::shared_ptr<net::HttpSession> ArticleFetcher::makeSession()
{
    net::HttpSession::Config config;
    config.requestTimeout = 20s;
    config.headers = {
        { "User-Agent",
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/17.0 Safari/605.1.15" },
        { "Accept-Language", "en-US,en;q=0.9" },
    };
    return std::make_shared<net::HttpSession>(config);
}

ArticleFetcher::ArticleFetcher(std::shared_ptr<net::HttpSession> session)
    : m_session(std::move(session))
{
}

QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> ArticleFetcher::fetchPage(
    QUrl url, net::Cancellation cancel)
{
    auto session = m_session; // keeps the session alive across the suspension
    net::GetRequest request;
    request.url = url;
    request.headers = { { "Accept", "text/html,application/xhtml+xml" } };
    request.timeout = pageTimeout;
    request.limit = maxPageBytes;
    // The head filter: a 2xx response whose type is HTML, or that has no type at all, passes;
    // anything else is refused.
    request.acceptHead = [](const net::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) return false;
        return head.mimeType.isEmpty() || head.mimeType == u"text/html"
            || head.mimeType == u"application/xhtml+xml";
    };

    net::GetResult result = co_await net::boundedGet(*session, std::move(request), cancel);

    switch (result.outcome) {
    case net::GetOutcome::Cancelled:
        co_return std::unexpected(ArticleFetchError::cancelled());
    case net::GetOutcome::TooLarge:
        // A server that answered with an error status is reported by its status.
        if (result.head.isHttp && (result.head.status < 200 || result.head.status > 299))
            co_return std::unexpected(ArticleFetchError::badStatus(result.head.status));
        co_return std::unexpected(ArticleFetchError::tooLarge());
    case net::GetOutcome::NotHttp:
        co_return std::unexpected(ArticleFetchError::network(QStringLiteral("No HTTP response")));
    case net::GetOutcome::TimedOut:
        co_return std::unexpected(ArticleFetchError::network(QStringLiteral("The request timed out.")));
    case net::GetOutcome::Failed:
        co_return std::unexpected(ArticleFetchError::network(result.errorString));
    // Both go on to the checks below, which tell a refused head from a finished body.
    case net::GetOutcome::Rejected:
    case net::GetOutcome::Finished:
        break;
    }
    // Checked before the Rejected case, so a refused head with an error status reports its status:
    // a 404 HTML page gives badStatus(404), while a 200 PDF gives notHTML.
    if (result.head.status < 200 || result.head.status > 299)
        co_return std::unexpected(ArticleFetchError::badStatus(result.head.status));
    if (result.outcome == net::GetOutcome::Rejected) co_return std::unexpected(ArticleFetchError::notHTML());

    std::optional<QString> declared;
    // An empty charset leaves declared unset, so the decoder is never handed an empty name.
    if (!result.head.charset.isEmpty()) declared = result.head.charset;
    // The page carries the head's address when it is valid, else the address that was requested.
    const QUrl finalUrl = result.head.url.isValid() ? result.head.url : url;
    co_return FetchedPage { ArticleDecoder::decode(result.body, declared), finalUrl };
}

QCoro::Task<std::optional<QByteArray>> ArticleFetcher::fetchImage(QUrl url, net::Cancellation cancel)
{
    auto session = m_session;
    // Images are fetched over https only: an http address is upgraded, anything else refused.
    if (url.scheme().compare(u"http", Qt::CaseInsensitive) == 0) url.setScheme(QStringLiteral("https"));
    if (url.scheme().compare(u"https", Qt::CaseInsensitive) != 0) co_return std::nullopt;
    net::GetRequest request;
    request.url = url;
    request.timeout = imageTimeout;
    request.limit = maxImageBytes;
    request.acceptHead = [](const net::ResponseHead& head) {
        return head.status >= 200 && head.status <= 299 && head.mimeType.startsWith(u"image/");
    };

    const net::GetResult result = co_await net::boundedGet(*session, std::move(request), cancel);
    // Anything but a finished read gives no image, including a cancelled or refused one; the
    // status and type are checked again on the result itself.
    if (result.outcome != net::GetOutcome::Finished) co_return std::nullopt;
    if (result.head.status < 200 || result.head.status > 299 || !result.head.mimeType.startsWith(u"image/"))
        co_return std::nullopt;
    // A body of 64 bytes or fewer is refused outright, and a longer one must still pass
    // ImageSniffer's check of its contents, so a mislabelled response gives no image.
    if (result.body.size() <= 64 || !ImageSniffer::isImage(result.body)) co_return std::nullopt;
    co_return result.body;
}
