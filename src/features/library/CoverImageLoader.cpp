#include "features/library/CoverImageLoader.h"

#include "core/catalog/CatalogCover.h"
#include "core/net/HttpSession.h"

#include <QCoreApplication>

namespace {
constexpr qsizetype cacheKilobytes = 64 * 1024;
}

namespace {
CoverImageLoader* sharedLoader = nullptr;
}

CoverImageLoader& CoverImageLoader::shared()
{
    // Its network manager must go before the application object does.
    if (!sharedLoader) {
        sharedLoader = new CoverImageLoader;
        qAddPostRoutine([] {
            delete sharedLoader;
            sharedLoader = nullptr;
        });
    }
    return *sharedLoader;
}

CoverImageLoader::CoverImageLoader()
    : m_session(std::make_shared<net::HttpSession>())
    , m_cache(cacheKilobytes)
{
}

CoverImageLoader::~CoverImageLoader() = default;

std::optional<QByteArray> CoverImageLoader::cached(const QUrl& url) const
{
    if (const QByteArray* bytes = m_cache.object(url)) return *bytes;
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> CoverImageLoader::fetch(QUrl url, net::Cancellation cancel)
{
    if (auto bytes = cached(url)) co_return bytes;
    QCoro::Task<std::optional<QByteArray>> request = CatalogCover::fetch(m_session, url, cancel);
    std::optional<QByteArray> bytes = co_await std::move(request);
    if (bytes) m_cache.insert(url, new QByteArray(*bytes), std::max<qsizetype>(1, bytes->size() / 1024));
    co_return bytes;
}
