#pragma once
// Read-only access to a ZIP archive over libzip. Every read checks the entry's CRC-32 and the
// size limits, so a damaged or hostile archive fails instead of filling memory or disk.
#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

struct ZipError {
    enum class Kind {
        OpenFailed,
        TooManyEntries,
        ReadFailed,
        ChecksumMismatch,
        TooLarge,
        DestinationExists,
        WriteFailed,
        UnsafeLink,
    };
    Kind kind = Kind::ReadFailed;
    QString path; // the entry or file concerned
    QString detail;

    QString message() const;
    bool operator==(const ZipError&) const = default;
};

struct ZipLimits {
    qint64 maxEntrySize = qint64(256) << 20; // declared and counted
    qint64 maxTotalSize = qint64(1) << 30; // all reads and extractions of one opened archive
    qint64 maxEntries = 100000;
};

class ZipArchive {
public:
    enum class EntryKind { File, Directory, SymbolicLink };
    struct Entry {
        qint64 index = -1;
        QString path; // as stored
        EntryKind kind = EntryKind::File;
        qint64 size = 0; // declared, uncompressed
    };

    static constexpr qint64 chunkSize = 16384;
    // The most read() reserves ahead; a larger entry grows as its bytes arrive.
    static constexpr qint64 maxReservation = qint64(4) << 20;

    static std::expected<ZipArchive, ZipError> open(const QString& filePath, ZipLimits limits = {});

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // The entry stored under exactly this path.
    std::optional<Entry> find(const QString& path) const;
    // All entries in stored order.
    QList<Entry> entries() const;

    std::expected<QByteArray, ZipError> read(const Entry& entry);
    // Hands the entry's bytes to sink in chunks as they inflate, with the same checks; stops
    // early, without an error, when sink returns false.
    std::expected<void, ZipError> read(const Entry& entry, const std::function<bool(QByteArrayView)>& sink);
    // Writes the entry to a new file at filePath; fails when anything exists there, and for a
    // symbolic link, which is never created.
    std::expected<void, ZipError> extract(const Entry& entry, const QString& filePath);

    qint64 totalBytesRead() const { return m_totalBytes; }

private:
    struct Handle;
    ZipArchive(std::unique_ptr<Handle> handle, ZipLimits limits);
    QByteArray rawName(qint64 index) const;
    Entry entryAt(qint64 index) const;
    // Streams an entry's bytes to sink in chunks, checking sizes and the CRC-32.
    template <typename Sink> std::expected<void, ZipError> stream(const Entry& entry, Sink&& sink);

    std::unique_ptr<Handle> m_handle;
    ZipLimits m_limits;
    qint64 m_totalBytes = 0;
};

// The CRC-32 of ZIP (IEEE 802.3), continued from crc.
quint32 zipCrc32(const char* data, qsizetype size, quint32 crc = 0);
