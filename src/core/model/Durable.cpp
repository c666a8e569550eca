#include "core/model/Durable.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QMutex observerLock;
std::function<void(const QString&)>& observer()
{
    static std::function<void(const QString&)> watching;
    return watching;
}

void tell(const QString& path)
{
    std::function<void(const QString&)> watching;
    {
        QMutexLocker locked(&observerLock);
        watching = observer();
    }
    if (watching) watching(path);
}

bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (synced) tell(path);
    return synced;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

} // namespace

namespace Durable {

bool syncFile(const QString& path)
{
    return syncPath(path, O_RDONLY);
}

bool syncFolder(const QString& folder)
{
    return syncPath(folder, O_RDONLY | O_DIRECTORY);
}

bool syncTree(const QString& folder)
{
    bool synced = true;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (entry.isSymLink()) continue;
        synced = (entry.isDir() ? syncFolder(entry.filePath()) : syncFile(entry.filePath())) && synced;
    }
    return syncFolder(folder) && synced;
}

bool replace(const QString& path, QByteArrayView bytes)
{
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // Only this process writes there, one at a time: whatever an earlier end left goes.
    const int fd
        = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    bool written = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written) tell(temporary);
    if (!written || ::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporaryName.constData());
        return false;
    }
    return syncFolder(QFileInfo(path).absolutePath());
}

void setObserver(std::function<void(const QString& path)> watching)
{
    QMutexLocker locked(&observerLock);
    observer() = std::move(watching);
}

} // namespace Durable
