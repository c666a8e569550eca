/*
 * Builds ZIP archives for the tests. writeZip goes through libzip with names marked UTF-8, while
 * storedZip lays out local headers, uncompressed data, a central directory and an end record by
 * hand, so tests can set a wrong checksum, a Unix mode or raw name bytes. writeFile puts bytes on
 * disk, making the parent folder first.
 */
#include "ZipFixtures.h"

#include "core/zip/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zip.h>

namespace fixtures {

void writeZip(const QString& filePath, const ZipItems& items)
{
    // ZIP_EXCL fails if the file exists, so any earlier one is removed first.
    QFile::remove(filePath);
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(filePath).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    ASSERT_TRUE(zip) << code;
    for (const auto& [name, bytes] : items) {
        const QByteArray utf8 = name.toUtf8();
        // A name ending in '/' becomes a directory entry with no data.
        if (name.endsWith(u'/')) {
            ASSERT_GE(zip_dir_add(zip, utf8.constData(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        // libzip reads the buffer at close time, so it gets a copy it frees itself; it keeps
        // (and frees) no buffer for an empty entry.
        void* copy = bytes.isEmpty() ? nullptr : malloc(size_t(bytes.size()));
        if (copy) memcpy(copy, bytes.constData(), size_t(bytes.size()));
        zip_source_t* source = zip_source_buffer(zip, copy, zip_uint64_t(bytes.size()), copy != nullptr);
        ASSERT_TRUE(source);
        ASSERT_GE(zip_file_add(zip, utf8.constData(), source, ZIP_FL_ENC_UTF_8), 0) << name.toStdString();
    }
    // Nothing is written until close, which also reads the buffers handed to libzip.
    ASSERT_EQ(zip_close(zip), 0);
}

namespace {

// ZIP fields are little-endian; these append 2- and 4-byte values in that order.
void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// utf8: whether the names are marked as UTF-8, which libzip takes on trust only for bytes that are.
QByteArray storedZip(const QList<StoredEntry>& entries, const QList<QByteArray>& names, bool utf8)
{
    QByteArray out;
    QByteArray central;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const StoredEntry& e = entries[i];
        const QByteArray& name = names[i];
        // A given crc replaces the computed one, which is how a checksum mismatch is made.
        const quint32 crc = e.crc.value_or(zipCrc32(e.data.constData(), e.data.size()));
        // Each entry's local header offset is kept for its central directory record.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20); // version needed
        // Bit 11 of the flags marks the name as UTF-8.
        put16(out, utf8 ? 0x0800 : 0);
        put16(out, 0); // stored
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        // Stored data has equal compressed and uncompressed sizes.
        put32(out, quint32(e.data.size()));
        put32(out, quint32(e.data.size()));
        put16(out, quint16(name.size()));
        put16(out, 0);
        out += name;
        out += e.data;

        put32(central, 0x02014b50);
        // A high byte of 3 says Unix made the entry, so the top 16 bits of the external attributes
        // below hold a Unix mode.
        put16(central, quint16((3 << 8) | 20)); // made by Unix
        put16(central, 20);
        put16(central, utf8 ? 0x0800 : 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, quint32(e.data.size()));
        put32(central, quint32(e.data.size()));
        put16(central, quint16(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // Without a given mode, a name ending in '/' is a directory (040755) and any other name a
        // regular file (0100644).
        const quint32 mode = e.unixMode.value_or(name.endsWith('/') ? 040755 : 0100644);
        put32(central, mode << 16);
        put32(central, offset);
        central += name;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    // The end record gives disk numbers of 0, the entry count twice, the central directory's size
    // and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace

QByteArray storedZip(const QList<StoredEntry>& entries)
{
    QList<QByteArray> names;
    for (const StoredEntry& e : entries)
        names.append(e.name.toUtf8());
    return storedZip(entries, names, true);
}

// Each entry's content is its own name bytes, and the names are not flagged as UTF-8.
QByteArray storedZipOfNames(const QList<QByteArray>& names)
{
    QList<StoredEntry> entries;
    for (const QByteArray& name : names)
        entries.append({ {}, name, {}, {} });
    return storedZip(entries, names, false);
}

void writeFile(const QString& filePath, const QByteArray& bytes)
{
    // The parent folder is made first so a path in a new subfolder can be written.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile f(filePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace fixtures
