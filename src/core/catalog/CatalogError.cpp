/*
 * Maps each error kind to its user-facing text; only file-system errors show their own
 * description, and a cancel gives an empty message.
 */
#include "core/catalog/CatalogError.h"

QString CatalogError::message() const
{
    switch (m_kind) {
    case Kind::network:
        return QStringLiteral("Couldn't reach the catalog. Check your connection and try again.");
    case Kind::badResponse:
        return QStringLiteral("The catalog sent something Tomelio didn't understand.");
    case Kind::noDownload:
        return QStringLiteral("No downloadable EPUB or PDF was found for this book.");
    case Kind::cancelled:
        return QString();
    case Kind::fileSystem:
        return m_description;
    }
    // Reached only for a value outside the enum.
    return QString();
}
