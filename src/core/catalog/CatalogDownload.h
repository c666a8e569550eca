#pragma once
#include <QString>
#include <QUrl>

// The archive file chosen for a catalogue book: its address and "epub" or "pdf".
struct CatalogDownload {
    QUrl url;
    QString fileExtension;

    bool operator==(const CatalogDownload&) const = default;
};
