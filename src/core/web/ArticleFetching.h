#pragma once
// The network seam of the article import: fetch a page, fetch a preview image.
#include "core/net/Cancellation.h"
#include "core/web/ArticleFetchError.h"
#include "core/web/FetchedPage.h"

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

class ArticleFetching {
public:
    virtual ~ArticleFetching() = default;

    virtual QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(
        QUrl url, net::Cancellation cancel = {})
        = 0;
    // Never fails: any problem gives no image.
    virtual QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl url, net::Cancellation cancel = {}) = 0;
};
