/*
 * Watches the library's state file for writes that are not this process's own and keeps what they
 * left. record() stores, under m_lock, the stamp and digest of the file last known as its own, and
 * holdsOwn() and replaced() compare the disk against them. keepWhatIsNotOurs() gives a foreign
 * file a second, timestamped name, by hard link where possible and otherwise by a copy synced
 * before it is named. Copies kept in one run are bounded by count and bytes. keepInPlace() and
 * nextWaiting() serve restoring: the first keeps the current file, the second picks the newest
 * waiting file worth offering.
 */
#include "core/model/LibraryGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Through this /proc link, linkat with AT_SYMLINK_FOLLOW names the open file itself, so an
// O_TMPFILE file with no name can be given one.
QByteArray fdPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Writes what `from` holds into `to`, from the start; the error, or 0.
int copyBytes(int from, int to)
{
    // pread and pwrite work by offset, so neither descriptor's file position matters. Blocks are 1
    // MiB, a short write is continued, and EINTR is retried.
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), size_t(buffer.size()), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer.constData() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
        at += n;
    }
}

// Names what `fd` holds `stem`, or `stem-1`, `stem-2`…, never replacing a file; the name.
std::expected<QString, int> linkFree(int fd, const QString& stem)
{
    // Tries stem, then stem-1 up to stem-999. Only EEXIST moves to the next name; any other error
    // stops at once, and if every name is taken the result is EEXIST.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (::linkat(AT_FDCWD, fdPath(fd).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                AT_SYMLINK_FOLLOW)
            == 0)
            return target;
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// A new file in `folder` with no name yet; -1 when there is none.
int unnamedFile(const QString& folder)
{
    // O_TMPFILE makes a file with no name in the folder, so a half-written copy never appears
    // there. The fallback runs only on errors meaning such files are unsupported; other failures
    // return -1 with errno set.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // Where the file system makes no such file, one with a passing name stands in.
    QByteArray name = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".keeping-XXXXXX")));
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.constData());
    return named;
}

// Eight digits, T, six digits and Z, as stamp() writes, then the optional -N suffix that
// linkFree() adds, at the end of the name.
const QString stampPattern = QStringLiteral("\\d{8}T\\d{6}Z(-\\d+)?$");

} // namespace

std::optional<LibraryGuard::Kind> LibraryGuard::kindOf(const QString& path)
{
    static const QRegularExpression found(QStringLiteral("^state\\.json\\.found-") + stampPattern);
    static const QRegularExpression partial(QStringLiteral("^state\\.json\\.partial-") + stampPattern);
    static const QRegularExpression kept(QStringLiteral("^state\\.json\\.kept-") + stampPattern);
    // Unlike the others, this has no stamp: it allows a prefix ending in "-" and an optional ".N"
    // suffix.
    static const QRegularExpression saved(QStringLiteral("(^|-)state\\.json\\.saved(\\.\\d+)?$"));
    static const QRegularExpression unreadable(QStringLiteral("^state\\.json\\.unreadable-") + stampPattern);
    const QString name = QFileInfo(path).fileName();
    if (found.match(name).hasMatch()) return Kind::found;
    if (partial.match(name).hasMatch()) return Kind::partial;
    if (kept.match(name).hasMatch()) return Kind::kept;
    if (saved.match(name).hasMatch()) return Kind::savedBeside;
    if (unreadable.match(name).hasMatch()) return Kind::unreadable;
    return std::nullopt;
}

QString LibraryGuard::stamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

std::expected<QString, QString> LibraryGuard::keepCopy(
    const QString& path, const QString& stem, const std::function<void(const QString&)>& syncFolderOf)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // With no descriptor, this links the path itself under the same stem, stem-1 … names that
    // linkFree() tries.
    if (fd < 0 && errno == EACCES) {
        // A file this user may not read may still be given a second name.
        for (int n = 0; n < 1000; ++n) {
            const QString target = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
            if (::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0) {
                syncFolderOf(target);
                return target;
            }
            if (errno != EEXIST) break;
        }
        return std::unexpected(qt_error_string(errno));
    }
    if (fd < 0) return std::unexpected(qt_error_string(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // Its bytes reach the disk before a second name does; another program's file may not be
    // synced yet.
    (void)::fdatasync(fd);
    auto linked = linkFree(fd, stem);
    // These errors mean no hard link can be made here, and they lead to the copy below; any other
    // error fails the keep.
    if (!linked && linked.error() != EPERM && linked.error() != EXDEV && linked.error() != EMLINK
        && linked.error() != EOPNOTSUPP)
        return std::unexpected(qt_error_string(linked.error()));
    if (!linked) {
        // No second link to it here: a copy, durable before it is named.
        const int copy = unnamedFile(QFileInfo(stem).absolutePath());
        if (copy < 0) return std::unexpected(qt_error_string(errno));
        const auto closeCopy = qScopeGuard([copy] { ::close(copy); });
        if (const int error = copyBytes(fd, copy); error != 0) return std::unexpected(qt_error_string(error));
        if (::fdatasync(copy) != 0) return std::unexpected(qt_error_string(errno));
        linked = linkFree(copy, stem);
        if (!linked) return std::unexpected(qt_error_string(linked.error()));
    }
    syncFolderOf(*linked);
    return *linked;
}

void LibraryGuard::record(std::optional<FileStamp> seen, std::optional<FileDigest> held)
{
    std::scoped_lock locked(m_lock);
    // m_known separates "nothing recorded yet" from "recorded that no file is expected", where
    // both values are absent.
    m_known = true;
    m_stamp = seen;
    m_digest = held;
}

std::optional<FileDigest> LibraryGuard::ownDigest()
{
    std::scoped_lock locked(m_lock);
    return m_known ? m_digest : std::nullopt;
}

void LibraryGuard::expectNone()
{
    // Known with neither stamp nor digest, so replaced() then reports any file that appears.
    record(std::nullopt, std::nullopt);
}

void LibraryGuard::alreadyKept(FileDigest held)
{
    std::scoped_lock locked(m_lock);
    m_lastKept = held;
}

bool LibraryGuard::replaced(const QString& path)
{
    std::scoped_lock locked(m_lock);
    if (!m_known) return false;
    const std::optional<FileStamp> now = FileStamp::of(path);
    if (!m_digest) return now.has_value();
    // With a file expected, a missing stamp, a missing file or a different stamp counts as
    // replaced; equal stamps are trusted without reading the bytes.
    return !m_stamp || !now || *now != *m_stamp;
}

bool LibraryGuard::holdsOwn(const QString& path)
{
    std::scoped_lock locked(m_lock);
    if (!m_known) return false;
    const std::optional<FileStamp> seen = FileStamp::of(path);
    // If either side has no file, the answer is whether both have none: no file expected and none
    // present counts as own.
    if (!m_digest || !seen) return !m_digest && !seen;
    if (m_stamp && *seen == *m_stamp) return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Taken before the bytes are read, of the file read: a change meanwhile shows at the next look.
    const std::optional<FileStamp> now = FileStamp::ofDescriptor(fd);
    const bool own = now && FileDigest::ofDescriptor(fd) == m_digest;
    ::close(fd);
    // A match refreshes the stamp, so the next look ends at the stamp comparison.
    if (own) m_stamp = now;
    return own;
}

std::expected<void, StoreError> LibraryGuard::keepWhatIsNotOurs(LibraryStore& store)
{
    const QString path = store.stateURL();
    if (holdsOwn(path)) return {};
    {
        std::scoped_lock locked(m_lock);
        // An unreadable file is the store's to keep.
        if (!m_known) return {};
    }
    QFile file(path);
    // A file that cannot be opened, including one that is gone, is left alone.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QDateTime saved = QFileInfo(file).lastModified();
    const QByteArray bytes = file.readAll();
    file.close();
    const FileDigest held = FileDigest::ofBytes(bytes);
    const LibrarySummary summary = LibrarySummary::of(bytes, saved);
    std::scoped_lock locked(m_lock);
    // Damage that holds nothing is repaired; a library already kept is not kept twice.
    if (!summary.holdsAnything || m_lastKept == held) return {};
    // A copy already under a found, partial, kept or unreadable name with the same size and digest
    // counts as kept. Size is compared first, so only possible matches are hashed.
    for (const QString& at :
        QDir(store.baseURL()).entryList({ QStringLiteral("state.json.*") }, QDir::Files)) {
        const QString other = QDir(store.baseURL()).filePath(at);
        const auto kind = kindOf(other);
        if (kind && *kind != Kind::savedBeside && QFileInfo(other).size() == held.size
            && FileDigest::of(other) == held) {
            m_lastKept = held;
            return {};
        }
    }
    // A whole summary is kept as .found- plus the stamp; anything else is kept as .partial-.
    const QString stem
        = path + (summary.whole ? QStringLiteral(".found-") : QStringLiteral(".partial-")) + stamp();
    auto kept = keepCopy(path, stem, [&store](const QString& at) { store.syncFolderOf(at); });
    if (!kept) return std::unexpected(StoreError { StoreError::Kind::preserve, kept.error() });
    m_lastKept = held;
    m_found.append(Found { *kept, summary });
    // Copies join m_keptThisRun in the order they were kept, which lets boundKept() drop the
    // oldest first.
    m_keptThisRun.append({ *kept, held.size });
    boundKept(store);
    return {};
}

void LibraryGuard::boundKept(const LibraryStore& store)
{
    qint64 bytes = 0;
    for (const auto& [path, size] : std::as_const(m_keptThisRun))
        bytes += size;
    // The newest is always kept: it is what the other writer left last.
    while (m_keptThisRun.size() > 1 && (m_keptThisRun.size() > maxKeptInOneRun || bytes > m_maxKeptBytes)) {
        const auto [path, size] = m_keptThisRun.takeFirst();
        bytes -= size;
        if (QFile::remove(path)) store.syncFolderOf(path);
        m_found.removeIf([&path](const Found& f) { return f.path == path; });
    }
}

QList<LibraryGuard::Found> LibraryGuard::takeFound()
{
    std::scoped_lock locked(m_lock);
    // Leaves the list empty, so each found copy is handed over once.
    return std::exchange(m_found, {});
}

std::expected<std::optional<QString>, StoreError> LibraryGuard::keepInPlace(const LibraryStore& store)
{
    const QString path = store.stateURL();
    // With no regular file in place there is nothing to keep and no error. A kept- file that
    // isSameFile() as the file in place is returned instead of keeping it again.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    // Kept already by a Restore that went no further (the app was ended): kept once.
    if (const std::optional<FileStamp> inPlace = FileStamp::of(path))
        for (const QFileInfo& entry :
            QDir(store.baseURL()).entryInfoList({ QStringLiteral("state.json.kept-*") }, QDir::Files))
            if (const auto other = FileStamp::of(entry.filePath());
                other && other->isSameFile(*inPlace) && kindOf(entry.filePath()) == Kind::kept)
                return entry.filePath();
    // Reached only when no such link exists; a failure puts the path in the error.
    auto kept = keepCopy(path, path + QStringLiteral(".kept-") + stamp(),
        [&store](const QString& at) { store.syncFolderOf(at); });
    if (!kept)
        return std::unexpected(
            StoreError { StoreError::Kind::preserve, path + QStringLiteral(": ") + kept.error() });
    return *kept;
}

std::optional<QString> LibraryGuard::nextWaiting(const LibraryStore& store, const QSet<QString>& answered)
{
    QFileInfoList waiting;
    // Each beside path counts under its exact name or with a numeric suffix: for a path x, x and
    // x.2 match and x.tmp does not.
    for (const QString& path : store.besideURLs()) {
        const QFileInfo info(path);
        const QRegularExpression name(
            QStringLiteral("^%1(\\.\\d+)?$").arg(QRegularExpression::escape(info.fileName())));
        for (const QFileInfo& entry :
            QDir(info.path()).entryInfoList({ info.fileName() + u'*' }, QDir::Files))
            if (name.match(entry.fileName()).hasMatch()) waiting.append(entry);
    }
    for (const QFileInfo& entry :
        QDir(store.baseURL()).entryInfoList({ QStringLiteral("state.json.*") }, QDir::Files))
        // Those written beside it are found above.
        if (const auto kind = kindOf(entry.filePath()); kind && kind != Kind::savedBeside)
            waiting.append(entry);
    // Newest first by modification time, so the first file that passes the checks below is the
    // most recent.
    std::sort(waiting.begin(), waiting.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    const QFileInfo inPlace(store.stateURL());
    // The outer optional stays empty until the digest is computed, at most once and only when a
    // size matches; an empty inner value means the file in place could not be hashed.
    std::optional<std::optional<FileDigest>> inPlaceDigest;
    for (const QFileInfo& info : std::as_const(waiting)) {
        // What this store wrote is the library shown now, not one to offer.
        if (store.wroteBeside().contains(info.filePath()) || answered.contains(info.filePath())) continue;
        // The same bytes as the file in place: nothing to restore.
        if (inPlace.isFile() && info.size() == inPlace.size()) {
            if (!inPlaceDigest) inPlaceDigest = FileDigest::of(inPlace.filePath());
            if (*inPlaceDigest && FileDigest::of(info.filePath()) == **inPlaceDigest) continue;
        }
        // Of one cut short, nothing whole: nothing to restore.
        if (const auto kind = kindOf(info.filePath()); kind == Kind::partial || kind == Kind::unreadable) {
            const auto summary = LibrarySummary::of(info.filePath());
            // A partial or unreadable file is offered only if its summary holds anything; one that
            // cannot be summarised is skipped.
            if (!summary || !summary->holdsAnything) continue;
        }
        return info.filePath();
    }
    return std::nullopt;
}
