#pragma once
// The shared settings of a family of requests: fixed headers, an idle time-out, no cookies and
// no cache. One network access manager per session, used on the thread that made it.
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

class QNetworkAccessManager;

namespace net {

struct HttpSessionConfig {
    QList<std::pair<QByteArray, QByteArray>> headers;
    // How long a request may wait for more data.
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(60) };
};

class HttpSession {
public:
    using Config = HttpSessionConfig;

    explicit HttpSession(Config config = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const Config& config() const { return m_config; }
    QNetworkAccessManager* manager() const { return m_manager.get(); }

    // A GET request carrying the session's headers and the smaller of the two time-outs.
    // Redirects are followed, never from https to http; cookies are neither sent nor kept.
    QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout) const;

private:
    Config m_config;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace net
