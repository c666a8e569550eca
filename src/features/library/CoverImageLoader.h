#pragma once
// The one loader of remote cover images: one network session for every screen, and the bytes of
// each image kept once they arrived (only image bytes from a successful answer).
#include "core/net/Cancellation.h"

#include <QByteArray>
#include <QCache>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace net {
class HttpSession;
}

class CoverImageLoader {
public:
    static CoverImageLoader& shared();

    CoverImageLoader();
    ~CoverImageLoader();

    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, net::Cancellation cancel = {});
    std::optional<QByteArray> cached(const QUrl& url) const;

private:
    std::shared_ptr<net::HttpSession> m_session;
    // Cost in kilobytes.
    QCache<QUrl, QByteArray> m_cache;
};
