/*
 * Reads ZIP archives through libzip without ever writing to them. Entry names are kept as raw
 * bytes and decoded by nameFromBytes(), whose escape for stray bytes bytesFromName() reverses, so
 * find() matches exactly the stored name. Every read goes through stream(). It checks declared and
 * inflated sizes against the per-entry limit and against m_totalBytes, the running total that all
 * reads and extractions of one opened archive share. It also honors ReadingStop and compares its
 * own CRC-32 with the stored one. read() collects the bytes, the callback read() hands them on,
 * and extract() writes them to a new file or folder.
 */
#include "core/zip/ZipArchive.h"

#include "core/ReadingStop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <array>
#include <sys/stat.h>
#include <zip.h>

namespace {

// Slicing by eight: eight tables let the loop take eight bytes a step.
using CrcTables = std::array<std::array<quint32, 256>, 8>;

// Table 0 is the byte-at-a-time table. Table t gives the effect of a byte followed by t more
// bytes, made by passing table t-1's entry through one further zero byte. All of this runs at
// compile time for crcTables below.
constexpr CrcTables makeCrcTables()
{
    CrcTables tables {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (quint32 i = 0; i < 256; ++i) {
        for (size_t t = 1; t < 8; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    }
    return tables;
}

constexpr CrcTables crcTables = makeCrcTables();

ZipError error(ZipError::Kind kind, const QString& path, const QString& detail = {})
{
    return ZipError { kind, path, detail };
}

// Entry names are bytes, and nothing makes them valid UTF-8. Each byte that is not part of a
// valid sequence is kept as a lone low surrogate, U+DC80 to U+DCFF, which no valid UTF-8 decodes
// to: different names stay different, and every name leads back to its exact bytes. Bytes below
// 0x80 are always themselves, so the '/' and '.' of a path keep their meaning.
constexpr char16_t escapeBase = 0xDC00;

// How many bytes the UTF-8 sequence starting with `lead` takes; 0 for a byte no sequence starts with.
qsizetype sequenceLength(unsigned char lead)
{
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and up only code
    // points past U+10FFFF, so they give 0, as do the continuation bytes 0x80 to 0xBF.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

QString nameFromBytes(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const qsizetype length = sequenceLength(p[i]);
        bool valid = length > 0 && i + length <= n;
        // The lead's payload mask shrinks with the length: 0x7F for one byte, 0x1F for two, 0x0F
        // for three, 0x07 for four. For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        char32_t code = p[i] & (0x7F >> (length > 1 ? length : 0));
        for (qsizetype k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // No overlong forms, surrogates or code points past U+10FFFF.
        valid = valid && !(length == 3 && code < 0x800)
            && !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) && !(code >= 0xD800 && code <= 0xDFFF);
        // Only the lead byte is escaped and decoding resumes at the next byte, so a cut-off
        // sequence E2 82 followed by "a" becomes U+DCE2, U+DC82, "a".
        if (!valid) {
            name.append(QChar(char16_t(escapeBase + p[i])));
            ++i;
            continue;
        }
        // fromUcs4 yields a surrogate pair for code points above U+FFFF, which bytesFromName()
        // turns back into the same four bytes.
        name.append(QStringView(QChar::fromUcs4(code)));
        i += length;
    }
    return name;
}

// The bytes nameFromBytes() made `name` from; nothing for text no name decodes to.
std::optional<QByteArray> bytesFromName(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size() * 3);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            bytes += QStringView(name.data() + i, 2).toUtf8();
            ++i;
        } else if (unit >= escapeBase + 0x80 && unit <= escapeBase + 0xFF) {
            bytes += char(unit - escapeBase);
        } else if (QChar::isSurrogate(unit) || unit == 0) {
            return std::nullopt;
        } else {
            bytes += QStringView(name.data() + i, 1).toUtf8();
        }
    }
    return bytes;
}

} // namespace

quint32 zipCrc32(const char* data, qsizetype size, quint32 crc)
{
    const auto& t = crcTables;
    const auto* p = reinterpret_cast<const quint8*>(data);
    // Inverting on entry and exit lets a call started with an earlier result carry on the same
    // checksum: zipCrc32(b, nb, zipCrc32(a, na)) equals the CRC of a followed by b.
    crc = ~crc;
    while (size >= 8) {
        // The running CRC is folded into the first four bytes, read little-endian. Each of the
        // eight bytes is then looked up in the table for how many bytes follow it, so p[0] uses
        // t[7] and p[7] uses t[0].
        const quint32 lo
            = crc ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        const quint32 hi = quint32(p[4]) | quint32(p[5]) << 8 | quint32(p[6]) << 16 | quint32(p[7]) << 24;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24]
            ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QString ZipError::message() const
{
    switch (kind) {
    case Kind::OpenFailed:
        return u"Cannot open the archive %1: %2"_qs.arg(path, detail);
    case Kind::TooManyEntries:
        return u"The archive %1 has too many entries"_qs.arg(path);
    case Kind::ReadFailed:
        return u"Cannot read %1 from the archive: %2"_qs.arg(path, detail);
    case Kind::ChecksumMismatch:
        return u"%1 in the archive is damaged (checksum mismatch)"_qs.arg(path);
    case Kind::TooLarge:
        return u"%1 in the archive is too large"_qs.arg(path);
    case Kind::DestinationExists:
        return u"%1 already exists"_qs.arg(path);
    case Kind::WriteFailed:
        return u"Cannot write %1: %2"_qs.arg(path, detail);
    case Kind::UnsafeLink:
        return u"%1 in the archive is a symbolic link, which is not unpacked"_qs.arg(path);
    }
    return detail;
}

struct ZipArchive::Handle {
    zip_t* zip = nullptr;
    // Each raw name's first entry, made at the first look-up: libzip looks names up by its own
    // conversion of them, which can make two different names one.
    std::optional<QHash<QByteArray, qint64>> names;
    // zip_discard closes the archive and drops any changes, so the opened file is never written.
    ~Handle()
    {
        if (zip) zip_discard(zip);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle, ZipLimits limits)
    : m_handle(std::move(handle))
    , m_limits(limits)
{
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ZipError> ZipArchive::open(const QString& filePath, ZipLimits limits)
{
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(filePath).constData(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const QString detail = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        return std::unexpected(error(ZipError::Kind::OpenFailed, filePath, detail));
    }
    auto handle = std::make_unique<Handle>();
    handle->zip = zip;
    // This is checked after the handle owns the archive, so the early return still closes it
    // through Handle's destructor.
    if (zip_get_num_entries(zip, 0) > limits.maxEntries)
        return std::unexpected(error(ZipError::Kind::TooManyEntries, filePath));
    return ZipArchive(std::move(handle), limits);
}

QByteArray ZipArchive::rawName(qint64 index) const
{
    // Raw: libzip would turn a name it takes for code page 437 into UTF-8, which another entry
    // may already be called.
    return QByteArray(zip_get_name(m_handle->zip, zip_uint64_t(index), ZIP_FL_ENC_RAW));
}

ZipArchive::Entry ZipArchive::entryAt(qint64 index) const
{
    Entry entry;
    entry.index = index;
    entry.path = nameFromBytes(rawName(index));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_handle->zip, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        entry.size
            = qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(std::numeric_limits<qint64>::max())));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_handle->zip, zip_uint64_t(index), 0, &opsys, &attributes) == 0
        && opsys == ZIP_OPSYS_UNIX) {
        // For entries made on Unix, the upper 16 bits of the external attributes hold the file
        // mode. Entries from other systems stay files unless their name ends in "/".
        const mode_t mode = mode_t(attributes >> 16);
        if (S_ISLNK(mode))
            entry.kind = EntryKind::SymbolicLink;
        else if (S_ISDIR(mode))
            entry.kind = EntryKind::Directory;
    }
    if (entry.kind == EntryKind::File && entry.path.endsWith(u'/')) entry.kind = EntryKind::Directory;
    return entry;
}

std::optional<ZipArchive::Entry> ZipArchive::find(const QString& path) const
{
    const std::optional<QByteArray> name = bytesFromName(path);
    // A path that bytesFromName() refuses cannot name any entry.
    if (!name) return std::nullopt;
    // The table is built once per archive, on the first find(); the method is const but fills it
    // through the handle pointer.
    if (!m_handle->names) {
        QHash<QByteArray, qint64>& names = m_handle->names.emplace();
        const zip_int64_t count = zip_get_num_entries(m_handle->zip, 0);
        names.reserve(count);
        // The table is filled from last to first, and insert() replaces an existing key, so when
        // two entries share a raw name the lowest index remains.
        for (zip_int64_t i = count - 1; i >= 0; --i)
            names.insert(rawName(i), i);
    }
    const auto found = m_handle->names->constFind(*name);
    if (found == m_handle->names->constEnd()) return std::nullopt;
    return entryAt(*found);
}

QList<ZipArchive::Entry> ZipArchive::entries() const
{
    QList<Entry> result;
    const zip_int64_t count = zip_get_num_entries(m_handle->zip, 0);
    result.reserve(count);
    for (zip_int64_t i = 0; i < count; ++i)
        result.append(entryAt(i));
    return result;
}

template <typename Sink> std::expected<void, ZipError> ZipArchive::stream(const Entry& entry, Sink&& sink)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_handle->zip, zip_uint64_t(entry.index), 0, &st) != 0)
        return std::unexpected(error(ZipError::Kind::ReadFailed, entry.path,
            QString::fromUtf8(zip_error_strerror(zip_get_error(m_handle->zip)))));
    // An unknown size counts as 0. The cap at 2^62 keeps m_totalBytes + declared from overflowing.
    const qint64 declared
        = (st.valid & ZIP_STAT_SIZE) ? qint64(std::min<zip_uint64_t>(st.size, 1ull << 62)) : 0;
    // The declared size is checked before anything is inflated, so an entry that admits to being
    // too large costs no reading.
    if (declared > m_limits.maxEntrySize || m_totalBytes + declared > m_limits.maxTotalSize)
        return std::unexpected(error(ZipError::Kind::TooLarge, entry.path));
    zip_file_t* file = zip_fopen_index(m_handle->zip, zip_uint64_t(entry.index), 0);
    if (!file)
        return std::unexpected(error(ZipError::Kind::ReadFailed, entry.path,
            QString::fromUtf8(zip_error_strerror(zip_get_error(m_handle->zip)))));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    char buffer[chunkSize];
    quint32 crc = 0;
    qint64 counted = 0;
    while (true) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            zip_error_t* err = zip_file_get_error(file);
            // A CRC error that libzip reports while reading becomes ChecksumMismatch rather than a
            // general read failure.
            if (zip_error_code_zip(err) == ZIP_ER_CRC)
                return std::unexpected(error(ZipError::Kind::ChecksumMismatch, entry.path));
            return std::unexpected(
                error(ZipError::Kind::ReadFailed, entry.path, QString::fromUtf8(zip_error_strerror(err))));
        }
        if (n == 0) break;
        // A stop request ends the read as a failure with the detail "stopped". It is checked after
        // a chunk arrives but before that chunk is counted or passed on.
        if (ReadingStop::requested())
            return std::unexpected(error(ZipError::Kind::ReadFailed, entry.path, u"stopped"_qs));
        counted += n;
        // m_totalBytes grows even when this entry later fails, so those bytes stay counted against
        // the archive's total.
        m_totalBytes += n;
        // The declared size may lie; what is actually inflated is what counts.
        if (counted > declared || counted > m_limits.maxEntrySize || m_totalBytes > m_limits.maxTotalSize)
            return std::unexpected(error(ZipError::Kind::TooLarge, entry.path));
        crc = zipCrc32(buffer, qsizetype(n), crc);
        if (auto written = sink(buffer, qsizetype(n)); !written) return std::unexpected(written.error());
    }
    // Fewer bytes than declared means the entry was cut short; the stored CRC is compared only
    // when the stat holds one.
    if (counted != declared)
        return std::unexpected(error(ZipError::Kind::ReadFailed, entry.path, u"size mismatch"_qs));
    if ((st.valid & ZIP_STAT_CRC) && crc != st.crc)
        return std::unexpected(error(ZipError::Kind::ChecksumMismatch, entry.path));
    return {};
}

std::expected<QByteArray, ZipError> ZipArchive::read(const Entry& entry)
{
    QByteArray data;
    auto done = stream(entry, [&](const char* bytes, qsizetype n) -> std::expected<void, ZipError> {
        // Reserved only once the limits have passed, and capped: the declared size may lie.
        if (data.isNull()) data.reserve(std::clamp<qint64>(entry.size, n, maxReservation));
        data.append(bytes, n);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return data;
}

std::expected<void, ZipError> ZipArchive::read(
    const Entry& entry, const std::function<bool(QByteArrayView)>& sink)
{
    bool stopped = false;
    auto done = stream(entry, [&](const char* bytes, qsizetype n) -> std::expected<void, ZipError> {
        if (!sink(QByteArrayView(bytes, n))) {
            stopped = true;
            // A placeholder error makes stream() return at once. The stopped flag then turns it
            // into success, and the size and CRC checks after the loop are skipped.
            return std::unexpected(ZipError {});
        }
        return {};
    });
    if (!done && !stopped) return std::unexpected(done.error());
    return {};
}

std::expected<void, ZipError> ZipArchive::extract(const Entry& entry, const QString& filePath)
{
    // A link's text cannot tell where it leads once other links are on disk, so none is made.
    if (entry.kind == EntryKind::SymbolicLink)
        return std::unexpected(error(ZipError::Kind::UnsafeLink, entry.path));
    // QFileInfo::exists() is false for a link whose target is missing, so isSymLink() catches
    // those links too.
    if (QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink())
        return std::unexpected(error(ZipError::Kind::DestinationExists, filePath));
    if (entry.kind == EntryKind::Directory) {
        // QDir::mkdir creates no missing parents and fails on an existing folder, so the parent
        // must already exist.
        if (!QDir().mkdir(filePath))
            return std::unexpected(
                error(ZipError::Kind::WriteFailed, filePath, u"cannot make the folder"_qs));
        return {};
    }
    QFile out(filePath);
    // NewOnly fails if a file appeared after the check above; the second exists() tells that case
    // apart from other open errors.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(filePath))
            return std::unexpected(error(ZipError::Kind::DestinationExists, filePath));
        return std::unexpected(error(ZipError::Kind::WriteFailed, filePath, out.errorString()));
    }
    auto done = stream(entry, [&](const char* bytes, qsizetype n) -> std::expected<void, ZipError> {
        if (out.write(bytes, n) != n)
            return std::unexpected(error(ZipError::Kind::WriteFailed, filePath, out.errorString()));
        return {};
    });
    // The file is flushed only after a full copy, so a write or stream error is never replaced by
    // a flush error.
    if (done && !out.flush())
        done = std::unexpected(error(ZipError::Kind::WriteFailed, filePath, out.errorString()));
    out.close();
    if (!done) out.remove(); // no half-written file is left behind
    return done;
}
