#pragma once
// Unpacks a downloaded voice model archive (tar, bzip2-compressed) with libarchive, trusting none
// of it: only regular files and folders, every path kept inside the target folder, no links, and
// caps on the number of entries and the bytes written. The archive's one top folder is dropped.
#include <QString>

#include <expected>

namespace ModelArchive {

struct Limits {
    qint64 maxEntries = 20'000;
    qint64 maxBytes = qint64(4) * 1024 * 1024 * 1024;
};

// Writes the archive's files below `target`, which must exist and be empty. On an error, what was
// written stays for the caller to remove.
std::expected<void, QString> unpack(const QString& archivePath, const QString& target, const Limits& limits);

} // namespace ModelArchive
