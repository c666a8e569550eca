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

    // An endpoint with an already encoded path appended, keeping any base path it has.
    static QUrl withPath(const QUrl& endpoint, const QString& encodedPath)
    {
        QUrl url = endpoint;
        QString base = endpoint.path(QUrl::FullyEncoded);
        while (base.endsWith(u'/'))
            base.chop(1);
        url.setPath(base + encodedPath, QUrl::TolerantMode);
        return url;
    }
};
