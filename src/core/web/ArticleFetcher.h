#pragma once
// Fetches article pages and preview images over a session with browser-like headers, bounding
// every body while it streams in.
#include "core/net/HttpSession.h"
#include "core/web/ArticleFetching.h"

#include <chrono>
#include <memory>

class ArticleFetcher final : public ArticleFetching {
public:
    static constexpr qint64 maxPageBytes = 4000000;
    static constexpr qint64 maxImageBytes = 5000000;
    // Per-request time-outs; the session's shorter one wins.
    static constexpr std::chrono::seconds pageTimeout { 60 };
    static constexpr std::chrono::seconds imageTimeout { 10 };

    // A new session: 20-second request time-out, no cookies, the fixed User-Agent and
    // Accept-Language headers on every request.
    static std::shared_ptr<net::HttpSession> makeSession();

    explicit ArticleFetcher(std::shared_ptr<net::HttpSession> session);

    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(
        QUrl url, net::Cancellation cancel = {}) override;
    QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl url, net::Cancellation cancel = {}) override;

private:
    std::shared_ptr<net::HttpSession> m_session;
};
