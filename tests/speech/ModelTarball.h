#pragma once
// Builds bzip2-compressed tar archives in memory, hostile entries included, for the voice
// installer's tests; and the published model's layout filled from the generated tiny model.
#include <QByteArray>
#include <QList>
#include <QString>

struct TarEntry {
    enum class Type { file, folder, symlink, hardlink, sparse };

    QString path;
    QByteArray data; // a file's bytes
    Type type = Type::file;
    QString linkTarget; // for links
    qint64 hole = 0; // a sparse file's hole after its data
};

namespace tarball {

QByteArray build(const QList<TarEntry>& entries);
// The files of the published model archive, below its one top folder, filled from the tiny model.
QList<TarEntry> modelLayout();

} // namespace tarball
