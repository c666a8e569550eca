#pragma once
// Unpacks a downloaded voice model archive (tar, bzip2-compressed) with libarchive, trusting none
// of it: only regular files and folders below the one expected top folder, every path kept inside
// the target folder, no links, each file exactly its declared size, and caps on the number of
// entries and the bytes written. The top folder itself is dropped.
#include <QString>

#include <atomic>
#include <expected>

namespace ModelArchive {

struct Limits {
    qint64 maxEntries = 20'000;
    qint64 maxBytes = qint64(4) * 1024 * 1024 * 1024;
};

// Writes the files below the archive's folder `topFolder` into `target`, which must exist and be
// empty. When `cancelled` turns true the unpack stops within one block of data. On an error, what
// was written stays for the caller to remove.
std::expected<void, QString> unpack(const QString& archivePath, const QString& target,
    const QString& topFolder, const Limits& limits, const std::atomic<bool>* cancelled = nullptr);

} // namespace ModelArchive
