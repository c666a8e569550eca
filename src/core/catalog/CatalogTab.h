#pragma once
// One subject tab of the catalogue browser.
#include <QHash>
#include <QList>
#include <QString>

struct CatalogTab {
    QString id;
    QString title;
    QString subject;

    // The seven tabs, in the order the browser shows them.
    static const QList<CatalogTab>& all();

    bool operator==(const CatalogTab&) const = default;
};

inline size_t qHash(const CatalogTab& tab, size_t seed = 0)
{
    return qHashMulti(seed, tab.id, tab.title, tab.subject);
}
