/*
 * Builds the fixed list of catalogue subject tabs, each an id, a shown title and a subject string.
 */
#include "core/catalog/CatalogTab.h"

const QList<CatalogTab>& CatalogTab::all()
{
    // A function-local static is built once, on first call, with thread-safe initialisation. It is
    // returned by reference, so every caller shares one list. An id may differ from its subject,
    // as "scifi" does from "science fiction".
    static const QList<CatalogTab> tabs {
        { QStringLiteral("fiction"), QStringLiteral("Fiction"), QStringLiteral("fiction") },
        { QStringLiteral("mystery"), QStringLiteral("Mystery"), QStringLiteral("mystery") },
        { QStringLiteral("scifi"), QStringLiteral("Sci-Fi"), QStringLiteral("science fiction") },
        { QStringLiteral("romance"), QStringLiteral("Romance"), QStringLiteral("romance") },
        { QStringLiteral("history"), QStringLiteral("History"), QStringLiteral("history") },
        { QStringLiteral("philosophy"), QStringLiteral("Philosophy"), QStringLiteral("philosophy") },
        { QStringLiteral("poetry"), QStringLiteral("Poetry"), QStringLiteral("poetry") },
    };
    return tabs;
}
