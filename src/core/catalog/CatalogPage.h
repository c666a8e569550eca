#pragma once
#include "core/catalog/CatalogBook.h"

// One page of catalogue results: 1-based, with the number of pages of 20 the result holds.
struct CatalogPage {
    QList<CatalogBook> items;
    int page = 1;
    qint64 totalPages = 0;

    bool hasMore() const { return page < totalPages; }

    bool operator==(const CatalogPage&) const = default;
};
