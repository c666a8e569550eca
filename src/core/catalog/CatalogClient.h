#pragma once
// Browses, searches and downloads free books of the public catalogue through a CatalogFetching.
// Keeps no state between calls.
#include "core/catalog/CatalogDownload.h"
#include "core/catalog/CatalogEndpoints.h"
#include "core/catalog/CatalogFetching.h"
#include "core/catalog/CatalogPage.h"
#include "core/catalog/CatalogTab.h"

#include <memory>

class CatalogClient {
public:
    static constexpr int pageSize = 20;

    explicit CatalogClient(
        std::shared_ptr<CatalogFetching> fetcher, CatalogEndpoints endpoints = CatalogEndpoints::standard());

    // One page of the tab's books with a public e-book, by reading-log popularity.
    QCoro::Task<std::expected<CatalogPage, CatalogError>> explore(
        CatalogTab tab, int page, net::Cancellation cancel = {}) const;
    // One page of matches; a blank query gives an empty page without a request.
    QCoro::Task<std::expected<CatalogPage, CatalogError>> search(
        QString query, int page, net::Cancellation cancel = {}) const;

    static std::expected<CatalogPage, CatalogError> decodePage(
        const QByteArray& bytes, int page, const QUrl& coversEndpoint = CatalogEndpoints::standard().covers);

    // The book's file in the archive: an EPUB from any of its first five items, else the first PDF.
    QCoro::Task<std::expected<CatalogDownload, CatalogError>> resolveDownload(
        CatalogBook book, net::Cancellation cancel = {}) const;
    // Downloads the book's file alone into a new "TomelioCatalog-<UUID>" folder in the temporary
    // folder and returns its address; the caller owns and removes that folder.
    QCoro::Task<std::expected<QUrl, CatalogError>> download(
        CatalogBook book, net::Cancellation cancel = {}) const;

    // A file-name stem made from a title: no path or shell-hostile characters, at most 80
    // characters and 250 bytes.
    static QString safeFileName(const QString& title);

private:
    QCoro::Task<std::expected<CatalogPage, CatalogError>> run(
        QString query, QString sort, int page, net::Cancellation cancel) const;

    std::shared_ptr<CatalogFetching> m_fetcher;
    CatalogEndpoints m_endpoints;
};
