#pragma once
// The catalogue seam over a plain session: 2xx answers only, bodies capped while they stream.
#include "core/catalog/CatalogFetching.h"
#include "core/net/BoundedGet.h"
#include "core/net/HttpSession.h"

#include <QString>

#include <memory>

class CatalogFetcher final : public CatalogFetching {
public:
    static constexpr qint64 maxFileBytes = 150000000;

    // A session with no headers of its own, no cookies and a 60-second request time-out.
    static std::shared_ptr<net::HttpSession> makeSession();

    // `byteLimit` caps every body (tests pass a small one); files go to `tempFolder`.
    explicit CatalogFetcher(
        std::shared_ptr<net::HttpSession> session, qint64 byteLimit = maxFileBytes, QString tempFolder = {});

    QCoro::Task<std::expected<CatalogBody, CatalogError>> data(
        QUrl url, net::Cancellation cancel = {}) override;
    QCoro::Task<std::expected<QUrl, CatalogError>> file(QUrl url, net::Cancellation cancel = {}) override;

private:
    // A bounded GET of the catalogue's own size limit and time-out.
    net::GetRequest requestFor(const QUrl& url) const;

    std::shared_ptr<net::HttpSession> m_session;
    qint64 m_byteLimit;
    QString m_tempFolder;
};
