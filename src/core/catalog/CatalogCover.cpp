/*
 * Fetches one cover through a bounded GET, keeping the body only if the request finished with a
 * 2xx status and the bytes look like an image.
 */
#include "core/catalog/CatalogCover.h"

#include "core/documents/ImageSniffer.h"
#include "core/net/BoundedGet.h"

namespace CatalogCover {

QCoro::Task<std::optional<QByteArray>> fetch(
    std::shared_ptr<net::HttpSession> session, QUrl url, net::Cancellation cancel)
{
    net::GetRequest request;
    request.url = url;
    request.timeout = timeout;
    request.limit = maxBytes;
    request.acceptHead
        = [](const net::ResponseHead& head) { return head.status >= 200 && head.status <= 299; };
    const net::GetResult result = co_await net::boundedGet(*session, std::move(request), cancel);
    // The status is checked again here after finishing, besides the check in acceptHead.
    if (result.outcome != net::GetOutcome::Finished || result.head.status < 200 || result.head.status > 299)
        co_return std::nullopt;
    if (!ImageSniffer::isImage(result.body)) co_return std::nullopt;
    co_return result.body;
}

} // namespace CatalogCover
