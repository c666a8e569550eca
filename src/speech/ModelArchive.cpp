#include "speech/ModelArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

namespace {

const QString damaged = QStringLiteral("The voice model archive is damaged.");
const QString tooLarge = QStringLiteral("The voice model archive is larger than allowed.");
const QString outside = QStringLiteral("The voice model archive holds a file outside its folder.");
const QString interrupted = QStringLiteral("The voice model was not unpacked: the installation was stopped.");

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

QString writeError(const QFile& file)
{
    return QStringLiteral("The voice model could not be written: %1").arg(file.errorString());
}

// The entry's path below the archive's top folder: empty for the top folder itself, absent for
// a path that could leave the target (absolute, "..", another top folder, a top-level file) or
// is not UTF-8.
std::optional<QString> relativePath(archive_entry* entry, bool isFolder, const QString& topFolder)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (!utf8) return std::nullopt;
    const QString path = QString::fromUtf8(utf8);
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(QChar(0))) return std::nullopt;
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"..") return std::nullopt;
        if (part != u".") parts << part;
    }
    if (parts.isEmpty() || parts.first() != topFolder) return std::nullopt;
    if (parts.size() == 1) return isFolder ? std::optional<QString>(QString()) : std::nullopt;
    return QStringList(parts.mid(1)).join(u'/');
}

} // namespace

namespace ModelArchive {

std::expected<void, QString> unpack(const QString& archivePath, const QString& target,
    const QString& topFolder, const Limits& limits, const std::atomic<bool>* cancelled)
{
    const auto stopped = [cancelled] { return cancelled && cancelled->load(); };
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_format_tar(reader.get());
    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(damaged);

    const QDir root(target);
    qint64 entries = 0;
    qint64 written = 0;
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (stopped()) return std::unexpected(interrupted);
        if (++entries > limits.maxEntries)
            return std::unexpected(QStringLiteral("The voice model archive holds too many files."));
        const auto type = archive_entry_filetype(entry);
        const bool isFolder = type == AE_IFDIR;
        // A hard link is stored as a regular file that names another entry.
        if ((type != AE_IFREG && !isFolder) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return std::unexpected(QStringLiteral("The voice model archive holds links or special files."));
        // A folder holds no bytes: the blocks of one that declares some would be read as the entries
        // that follow, or as the end of the archive with entries still to come.
        if (isFolder && archive_entry_size_is_set(entry) && archive_entry_size(entry) != 0)
            return std::unexpected(damaged);
        const std::optional<QString> relative = relativePath(entry, isFolder, topFolder);
        if (!relative) return std::unexpected(outside);
        if (relative->isEmpty()) continue;
        const QString destination = root.filePath(*relative);
        if (isFolder) {
            if (!root.mkpath(*relative))
                return std::unexpected(QStringLiteral("A voice folder could not be created."));
            continue;
        }
        if (!root.mkpath(QFileInfo(*relative).path()))
            return std::unexpected(QStringLiteral("A voice folder could not be created."));
        // A file is exactly as long as its header says; one made of holes would come out short.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
            return std::unexpected(damaged);
        const qint64 declared = archive_entry_size(entry);
        if (declared > limits.maxBytes - written) return std::unexpected(tooLarge);
        QFile file(destination);
        // An existing path (a second entry of the same name, or a folder) is refused, not replaced.
        // Unbuffered, so that a failed write carries the system's reason.
        if (QFileInfo::exists(destination)
            || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return std::unexpected(QStringLiteral("The voice model archive holds a file twice."));
        qint64 fileBytes = 0;
        for (;;) {
            if (stopped()) return std::unexpected(interrupted);
            const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), size_t(buffer.size()));
            if (n < 0) return std::unexpected(damaged);
            if (n == 0) break;
            fileBytes += n;
            if (fileBytes > declared) return std::unexpected(damaged);
            // A short write is followed by one that fails and says why (a full disk, a size limit).
            for (qint64 done = 0; done < n;) {
                const qint64 w = file.write(buffer.constData() + done, n - done);
                if (w <= 0) return std::unexpected(writeError(file));
                done += w;
            }
        }
        written += fileBytes;
        if (fileBytes != declared) return std::unexpected(damaged);
        file.close();
        if (file.error() != QFileDevice::NoError) return std::unexpected(writeError(file));
    }
    if (result != ARCHIVE_EOF) return std::unexpected(damaged);
    return {};
}

} // namespace ModelArchive
