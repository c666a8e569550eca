#include "core/model/LibraryStore.h"

#include "core/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString StoreError::message() const
{
    switch (kind) {
    case Kind::noDataFolder:
        return QStringLiteral("No folder for user data was found.");
    case Kind::folder:
        return QStringLiteral("Could not create the data folder: ") + detail;
    case Kind::encoding:
        return QStringLiteral("Could not encode the state: ") + detail;
    case Kind::write:
        return QStringLiteral("Could not write the state file: ") + detail;
    case Kind::read:
        return QStringLiteral("Could not read the state file: ") + detail;
    case Kind::unreadable:
        return QStringLiteral("The state file is unreadable: ") + detail;
    case Kind::preserve:
        return QStringLiteral("Could not move the unreadable state file aside: ") + detail;
    }
    return detail;
}

namespace {

// All of `bytes` at `at`, or the error that stopped it.
int writeAt(int fd, qsizetype at, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), size_t(bytes.size()), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes = bytes.sliced(n);
        at += n;
    }
    return 0;
}

} // namespace

LibraryStore::LibraryStore(QString baseURL)
    : m_baseURL(std::move(baseURL))
{
}

std::expected<LibraryStore, StoreError> LibraryStore::defaultStore()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return std::unexpected(StoreError { StoreError::Kind::noDataFolder, {} });
    return LibraryStore(QDir(data).filePath(AppInfo::name()));
}

QString LibraryStore::stateURL() const
{
    return QDir(m_baseURL).filePath(QStringLiteral("state.json"));
}

std::expected<std::optional<PersistedState>, StoreError> LibraryStore::load()
{
    const QString path = stateURL();
    if (!QFileInfo::exists(path)) return std::optional<PersistedState>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, file.errorString() });
    }
    // Mapped rather than read: the file is decoded straight from the page cache instead of first
    // being copied into as much fresh memory. Saves replace the file rather than change it, so
    // the mapping stays whole while it is read.
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray bytes = mapped
        ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size))
        : file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, file.errorString() });
    }
    // The books' texts are read back from this file when they are needed; held open, it stays
    // readable after a save has put a new file in its place. Without a descriptor to spare they
    // are kept in memory instead.
    auto source = TextSource::file(file.handle());
    if (!source) source = TextSource::bytes(bytes);
    auto state = StateCodec::decode(bytes, std::move(source));
    if (!state) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::unreadable, state.error().message() });
    }
    m_foundUnreadable = false;
    return std::optional<PersistedState>(std::move(*state));
}

std::expected<std::optional<QString>, StoreError> LibraryStore::moveUnreadableAside()
{
    const QString path = stateURL();
    if (!m_foundUnreadable || !QFileInfo::exists(path)) {
        m_foundUnreadable = false;
        return std::nullopt;
    }
    const QString stem = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // QFile::rename never replaces an existing file, so an earlier copy is never lost.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target)) continue;
        if (QFile::rename(path, target)) {
            m_foundUnreadable = false;
            return target;
        }
    }
    return std::unexpected(StoreError { StoreError::Kind::preserve, path });
}

std::expected<void, StoreError> LibraryStore::save(const PersistedState& state)
{
    if (!QDir().mkpath(m_baseURL)) return std::unexpected(StoreError { StoreError::Kind::folder, m_baseURL });
    auto layout = StateCodec::layout(state);
    if (!layout) return std::unexpected(StoreError { StoreError::Kind::encoding, layout.error() });
    if (auto moved = moveUnreadableAside(); !moved) return std::unexpected(moved.error());
    QSaveFile file(stateURL());
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    // Each piece goes straight to its place in the new file from the thread that encoded it.
    std::atomic<int> failure = 0;
    QString unreadable;
    const bool written = layout->write(
        [fd = file.handle(), &failure](qsizetype at, QByteArrayView bytes) {
            const int error = writeAt(fd, at, bytes);
            if (error != 0) failure = error;
            return error == 0;
        },
        &unreadable);
    if (!written) {
        file.cancelWriting();
        if (!unreadable.isEmpty()) return std::unexpected(StoreError { StoreError::Kind::read, unreadable });
        return std::unexpected(StoreError { StoreError::Kind::write, qt_error_string(failure) });
    }
    struct stat ours { };
    const bool known = ::fstat(file.handle(), &ours) == 0;
    if (!file.commit()) return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    // From now on the texts are read back from the new file, so the one they came from can go.
    // Only the file just written will do: one that another program has put in its place since
    // is left alone.
    if (known) {
        const int fd = ::open(QFile::encodeName(stateURL()).constData(), O_RDONLY | O_CLOEXEC);
        struct stat found { };
        if (fd >= 0 && ::fstat(fd, &found) == 0 && found.st_dev == ours.st_dev && found.st_ino == ours.st_ino)
            if (auto source = TextSource::file(fd)) layout->storedAt(source);
        if (fd >= 0) ::close(fd);
    }
    return {};
}
