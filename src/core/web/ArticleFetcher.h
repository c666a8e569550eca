#pragma once
// Fetches article pages and preview images over a session with browser-like headers, bounding
// every body while it streams in.
#include "core/net/HttpSession.h"
#include "core/web/ArticleFetching.h"

#include <chrono>
#include <memory>

struct ArticleFetcherOptions {
    std::chrono::milliseconds pageTimeout { std::chrono::seconds(60) };
    std::chrono::milliseconds imageTimeout { std::chrono::seconds(10) };
    // Images are fetched over https only; http addresses are upgraded. Tests against a
    // plain loopback server turn this off.
    bool secureImagesOnly = true;
};

class ArticleFetcher final : public ArticleFetching {
public:
    static constexpr qint64 maxPageBytes = 4000000;
    static constexpr qint64 maxImageBytes = 5000000;
    using Options = ArticleFetcherOptions;

    // A new session: 20-second request time-out, no cookies, the fixed User-Agent and
    // Accept-Language headers on every request.
    static std::shared_ptr<net::HttpSession> makeSession();

    explicit ArticleFetcher(std::shared_ptr<net::HttpSession> session);
    ArticleFetcher(std::shared_ptr<net::HttpSession> session, Options options);

    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(
        QUrl url, net::Cancellation cancel = {}) override;
    QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl url, net::Cancellation cancel = {}) override;

private:
    std::shared_ptr<net::HttpSession> m_session;
    Options m_options;
};
