#pragma once
// Voice model archives (tar, optionally bzip2-compressed) from fuzzed bytes. Raw tar or bzip2
// input goes to the unpacker as it is; anything else is a list of entries in the format of
// FuzzArchive.h, written as a tar with correct header checksums. Kinds: f a file, d a folder,
// l a symbolic link and h a hard link (content: the target), p a sparse file (its content,
// then a hole), c a character device, o a FIFO. A "z" before the first entry compresses the
// tar with bzip2.
#include "FuzzArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace fuzz {

inline bool isRawArchive(const QByteArray& input)
{
    return input.startsWith("BZh") || input.mid(257, 5) == "ustar";
}

// The entries of a list that libarchive's tar writer can take. A sparse file whose name is all
// slashes once its trailing "/" and "/." are pruned makes it read before the name (3.6.2), and one
// whose name is not UTF-8 loses the bytes that are not from its GNU.sparse.name record, so that it
// would be unpacked under another name; such entries are left out.
inline QList<ArchiveEntry> tarEntries(const QByteArray& input)
{
    QList<ArchiveEntry> entries = splitEntries(input);
    entries.removeIf([](const ArchiveEntry& e) {
        if (e.kind != 'p') return false;
        // The name as the writer sees it: up to a zero byte.
        QByteArrayView name(e.name.constData());
        if (!name.isValidUtf8()) return true;
        if (name.isEmpty()) return false;
        while (name.endsWith('/') || name.endsWith("/."))
            name.chop(1);
        return name.isEmpty();
    });
    return entries;
}

// A tar of entries, which must be ones tarEntries() keeps.
inline QByteArray buildTar(const QList<ArchiveEntry>& entries, bool bzip2)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (bzip2) {
        archive_write_add_filter_bzip2(writer.get());
        archive_write_set_filter_option(writer.get(), "bzip2", "compression-level", "1");
    }
    archive_write_set_format_pax_restricted(writer.get());
    // Unblocked and grown as written: a fixed buffer of the largest size costs every run.
    archive_write_set_bytes_per_block(writer.get(), 0);
    QByteArray out;
    const auto append = [](archive*, void* to, const void* data, size_t n) -> la_ssize_t {
        static_cast<QByteArray*>(to)->append(static_cast<const char*>(data), qsizetype(n));
        return la_ssize_t(n);
    };
    if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) return {};
    for (const ArchiveEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), archive_entry_free);
        archive_entry_copy_pathname(entry.get(), e.name.constData());
        archive_entry_set_perm(entry.get(), 0644);
        qint64 dataSize = 0;
        switch (e.kind) {
        case 'd':
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case 'l':
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_copy_symlink(entry.get(), e.data.constData());
            break;
        case 'h':
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_copy_hardlink(entry.get(), e.data.constData());
            break;
        case 'c':
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            break;
        case 'o':
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case 'p':
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), e.data.size() + 4096);
            if (!e.data.isEmpty()) archive_entry_sparse_add_entry(entry.get(), 0, e.data.size());
            dataSize = e.data.size();
            break;
        default:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), e.data.size());
            dataSize = e.data.size();
            break;
        }
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) return {};
        if (dataSize > 0 && archive_write_data(writer.get(), e.data.constData(), size_t(dataSize)) < 0)
            return {};
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return {};
    return out;
}

} // namespace fuzz
