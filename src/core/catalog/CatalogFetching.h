#pragma once
// The network seam all catalogue and archive traffic passes through.
#include "core/catalog/CatalogError.h"
#include "core/net/Cancellation.h"

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>

// The body of an answer. Wrapped because g++ 12 cannot co_await a task of
// std::expected<QByteArray, E>: QByteArray converts from nullptr, which sends the
// coroutine-handle comparison inside QCoro into std::expected's own operator== recursion.
struct CatalogBody {
    QByteArray bytes;
};

class CatalogFetching {
public:
    virtual ~CatalogFetching() = default;

    // The body of a 2xx answer.
    virtual QCoro::Task<std::expected<CatalogBody, CatalogError>> data(
        QUrl url, net::Cancellation cancel = {})
        = 0;
    // The body of a 2xx answer in a temporary file the caller then owns (as a local-file address).
    virtual QCoro::Task<std::expected<QUrl, CatalogError>> file(QUrl url, net::Cancellation cancel = {}) = 0;
};
