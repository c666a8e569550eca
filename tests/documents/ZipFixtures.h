#pragma once
// Archives built by the tests: well-formed ones through libzip, hostile ones byte by byte.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace fixtures {

using ZipItems = QList<std::pair<QString, QByteArray>>;

// Writes a deflated archive through libzip; names ending in "/" become folders.
void writeZip(const QString& filePath, const ZipItems& items);

struct StoredEntry {
    QString name;
    QByteArray data;
    std::optional<quint32> crc; // a wrong value makes a damaged entry
    std::optional<quint32> unixMode; // e.g. 0120777 for a symbolic link
};

// A ZIP of stored (uncompressed) entries, written by hand so that anything can go in it.
QByteArray storedZip(const QList<StoredEntry>& entries);
// A stored archive whose entries are named by exactly these bytes, not marked as UTF-8, each
// holding its own name.
QByteArray storedZipOfNames(const QList<QByteArray>& names);

void writeFile(const QString& filePath, const QByteArray& bytes);

} // namespace fixtures
