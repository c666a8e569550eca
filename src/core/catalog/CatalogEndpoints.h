#pragma once
#include <QUrl>

// Where the catalogue (search), its cover images and the archive (metadata, files) live.
struct CatalogEndpoints {
    QUrl catalog;
    QUrl covers;
    QUrl archive;

    static CatalogEndpoints standard()
    {
        return { QUrl(QStringLiteral("https://openlibrary.org")),
            QUrl(QStringLiteral("https://covers.openlibrary.org")),
            QUrl(QStringLiteral("https://archive.org")) };
    }
};
