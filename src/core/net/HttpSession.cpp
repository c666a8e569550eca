/*
 * Sets up the session's QNetworkAccessManager with a cookie jar that keeps nothing and a
 * no-less-safe redirect policy. It also builds each GET request with the session headers, manual
 * cookie control, network-only loading, no cache saving and a single transfer time-out.
 */
#include "core/net/HttpSession.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <algorithm>

namespace net {

namespace {

// A jar that never stores nor hands out a cookie.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

HttpSession::HttpSession(Config config)
    : m_config(std::move(config))
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    // The jar is parented to the manager, so the manager deletes it.
    m_manager->setCookieJar(new NoCookieJar(m_manager.get()));
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpSession::~HttpSession() = default;

QNetworkRequest HttpSession::makeRequest(const QUrl& url, std::chrono::milliseconds timeout) const
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : m_config.headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The jar above and these attributes both keep cookies from being sent or stored.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A request asking for 60 s in a session set to 30 s gets 30000 ms.
    const auto effective = std::min(timeout, m_config.requestTimeout);
    // Qt reads a transfer time-out of 0 as no time-out at all. Clamping to at least 1 ms keeps
    // zero or negative values from disabling it.
    request.setTransferTimeout(int(std::max<qint64>(1, effective.count())));
    return request;
}

} // namespace net
