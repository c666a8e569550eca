#include "FuzzSupport.h"

#include "core/catalog/CatalogClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto page = CatalogClient::decodePage(fuzz::bytes(data, size), 2);
    if (!page) return 0;
    FUZZ_CHECK(page->page == 2);
    for (const CatalogBook& book : page->items) {
        // Titles become file names.
        const QString name = CatalogClient::safeFileName(book.title);
        FUZZ_CHECK(!name.isEmpty() && !name.contains(u'/') && name.toUtf8().size() <= 250);
        if (book.coverURL) FUZZ_CHECK(book.coverURL->isValid());
    }
    return 0;
}
