#pragma once
// One catalogue book as the screens show it; identified by the catalogue's work key.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct CatalogBook {
    QString id;
    QString title;
    QStringList authors;
    std::optional<int> year;
    std::optional<QUrl> coverURL;
    QStringList archiveIDs;

    QString author() const { return authors.join(QStringLiteral(", ")); }

    bool operator==(const CatalogBook&) const = default;
};

inline size_t qHash(const CatalogBook& book, size_t seed = 0)
{
    return qHashMulti(seed, book.id, book.title, book.authors, book.year.value_or(0), book.year.has_value(),
        book.coverURL.value_or(QUrl()), book.archiveIDs);
}
