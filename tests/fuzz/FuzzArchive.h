#pragma once
// Whole ZIP archives from fuzzed bytes. A mutated entry inside a real archive fails its CRC-32
// before any parser sees it, so the archive targets take a list of entries and write the archive
// themselves, with correct checksums. The list is text that mutates well:
//
//   ==fMETA-INF/container.xml
//   <container>...</container>
//   ==sOEBPS/content.opf
//   ...
//
// Each entry starts with a line "==", one letter and its name: f a deflated file, s a stored
// file, d a folder, l a symbolic link whose content is its destination. The newline before the
// next "==" line ends the content; anything before the first one is ignored.
#include "FuzzSupport.h"

#include <QList>

#include <zip.h>

namespace fuzz {

struct ArchiveEntry {
    char kind = 'f';
    QByteArray name;
    QByteArray data;
};

inline QList<ArchiveEntry> splitEntries(const QByteArray& input)
{
    QList<ArchiveEntry> entries;
    qsizetype at = input.startsWith("==") ? 0 : input.indexOf("\n==");
    if (at > 0) ++at;
    while (at >= 0) {
        const qsizetype next = input.indexOf("\n==", at + 2);
        const QByteArray block = input.mid(at + 2, next < 0 ? -1 : next - at - 2);
        const qsizetype newline = block.indexOf('\n');
        ArchiveEntry entry;
        entry.kind = block.isEmpty() ? 'f' : block[0];
        entry.name = block.mid(1, newline < 0 ? -1 : newline - 1);
        entry.data = newline < 0 ? QByteArray() : block.mid(newline + 1);
        entries.append(entry);
        at = next < 0 ? -1 : next + 1;
    }
    return entries;
}

// The text splitEntries reads back as entries; no content may hold a line starting with "==".
inline QByteArray joinEntries(const QList<ArchiveEntry>& entries)
{
    QList<QByteArray> blocks;
    for (const ArchiveEntry& entry : entries) {
        FUZZ_CHECK(!entry.data.contains("\n==") && !entry.name.contains('\n'));
        blocks.append("==" + QByteArray(1, entry.kind) + entry.name + '\n' + entry.data);
    }
    return blocks.join('\n');
}

// The archive holding entries, in their order; an entry libzip refuses (such as a repeated name)
// is left out. added, when given, gets those that went in.
inline QByteArray buildArchive(const QList<ArchiveEntry>& entries, QList<ArchiveEntry>* added = nullptr)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    FUZZ_CHECK(buffer);
    zip_source_keep(buffer); // kept past zip_close, which writes into it
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    FUZZ_CHECK(zip);
    qsizetype count = 0;
    for (const ArchiveEntry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == 'd') {
            index = zip_dir_add(zip, entry.name.constData(), ZIP_FL_ENC_GUESS);
        } else if (zip_source_t* source
            = zip_source_buffer(zip, entry.data.constData(), zip_uint64_t(entry.data.size()), 0)) {
            index = zip_file_add(zip, entry.name.constData(), source, ZIP_FL_ENC_GUESS);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) continue;
        ++count;
        if (added) added->append(entry);
        if (entry.kind == 's') zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        if (entry.kind == 'l')
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
    }
    // libzip writes no archive without entries; nor one with names or sizes past what the
    // format holds.
    if (count == 0 || zip_close(zip) != 0) {
        zip_discard(zip);
        zip_source_free(buffer);
        if (added) added->clear();
        return {};
    }

    QByteArray archive;
    zip_stat_t st;
    FUZZ_CHECK(zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0);
    archive.resize(qsizetype(st.size));
    FUZZ_CHECK(zip_source_read(buffer, archive.data(), st.size) == zip_int64_t(st.size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return archive;
}

// A raw archive ("PK" first) as it is, so that the ZIP structure itself is fuzzed too; anything
// else as a list of entries.
inline QByteArray archiveFrom(const QByteArray& input)
{
    return input.startsWith("PK") ? input : buildArchive(splitEntries(input));
}

} // namespace fuzz
