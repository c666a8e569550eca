#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char showRequest[] = "show\n";
constexpr char acceptedReply[] = "ok\n";
constexpr qint64 longestLine = 64;

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

// Makes the folder if it is missing and tells whether it is a folder of this user's that nobody
// else can enter: anyone who could would be able to hold the lock or answer in the instance's place.
// 0 when it is, else the system's error, or -1 when the folder is there but not private.
int checkPrivateFolder(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder)) return -1;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 ? 0 : -1;
}

bool isPrivateFolder(const QString& folder)
{
    return checkPrivateFolder(folder) == 0;
}

// Makes the folder and those above it; 0 when it is there, else the system's error.
int makeFolder(const QString& folder)
{
    QDir().mkpath(QFileInfo(folder).path());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st { };
    if (::stat(path.constData(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Close-on-exec: a child process must not keep the lock alive after this one ends. No following
// links: a link there was not made by Tomelio.
int openLock(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// 0 when taken, EWOULDBLOCK while another holds it, else the system's error.
int tryLock(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// A lock on the library: made where it can be, else opened as it is, for a folder this user may
// not write; -1 when neither. A lock file of another user's is not the library's.
int openLibraryLock(const QString& path)
{
    int fd = openLock(path);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket the holder of the library's lock named in it.
QString namedSocket(int fd)
{
    char buffer[4096];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    const QString path = QFile::decodeName(QByteArray(buffer, n).trimmed());
    return QDir::isAbsolutePath(path) ? path : QString();
}

} // namespace

SingleInstance::SingleInstance(QString folder, QString dataFolder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_dataFolder(std::move(dataFolder))
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the locks, so nobody finds a socket of a lock that is free.
    stopServing();
    letGo();
}

void SingleInstance::stopServing()
{
    delete m_server;
    m_server = nullptr;
}

void SingleInstance::letGo()
{
    for (const int fd : std::as_const(m_dataLocks))
        ::close(fd);
    if (m_lock >= 0) ::close(m_lock);
    m_dataLocks.clear();
    m_lock = -1;
}

QStringList SingleInstance::libraryLockPaths() const
{
    if (m_dataFolder.isEmpty()) return {};
    // Beside the folder, by its name: a folder moved away and another put at its path (a backup
    // restored, a sync tool's swap) takes no lock with it. The one inside it serves starts of
    // versions that looked only there.
    const QFileInfo folder(QDir::cleanPath(m_dataFolder));
    return { QDir(folder.path()).filePath(QLatin1Char('.') + folder.fileName() + QStringLiteral(".lock")),
        QDir(folder.filePath()).filePath(QStringLiteral("instance.lock")) };
}

SingleInstance::Claim SingleInstance::refuse(const QString& path, int error)
{
    qWarning("Tomelio cannot tell whether it runs already: %s: %s", qPrintable(path),
        error > 0 ? ::strerror(error) : "not a folder of this user's alone");
    letGo();
    m_error = std::max(error, 0);
    m_failedPath = path;
    return Claim::unavailable;
}

QString SingleInstance::refusal(const QString& path, int error)
{
    if (error == 0)
        return QStringLiteral("Tomelio can't tell whether it is already running, so it doesn't start. "
                              "Check that %1 is a folder that belongs to you and that only you can open.")
            .arg(path);
    return QStringLiteral("Tomelio can't tell whether it is already running, so it doesn't start: %1 (%2).")
        .arg(QString::fromLocal8Bit(::strerror(error)), path);
}

QString SingleInstance::defaultFolder()
{
    // Without XDG_RUNTIME_DIR Qt picks /tmp/runtime-<user>, and gives nothing when another user
    // made that first; the user's own cache folder serves then.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime)) return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/instance");
}

QString SingleInstance::folder() const
{
    return m_folder;
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/tomelio.socket");
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience)
{
    letGo();
    // Running without the guard would let every start run its own scheduler and write the same
    // state file, so a folder that cannot serve ends the start instead.
    if (const int problem = checkPrivateFolder(m_folder); problem != 0) return refuse(m_folder, problem);
    const QString lockPath = m_folder + QStringLiteral("/tomelio.lock");
    m_lock = openLock(lockPath);
    if (m_lock < 0) return refuse(lockPath, errno);
    // The library's locks that can be had: a folder this user cannot write still starts, guarded
    // by what is left. One that is not there and cannot be made holds no library at all.
    if (!m_dataFolder.isEmpty())
        if (const int problem = makeFolder(m_dataFolder); problem != 0) return refuse(m_dataFolder, problem);
    QStringList dataLockPaths;
    for (const QString& path : libraryLockPaths()) {
        const int fd = openLibraryLock(path);
        if (fd < 0) {
            qWarning("Tomelio goes without the lock %s, which it cannot open", qPrintable(path));
            continue;
        }
        m_dataLocks.append(fd);
        dataLockPaths.append(path);
    }

    const QDeadlineTimer deadline(patience);
    bool holdsOwn = false;
    for (;;) {
        // This folder's lock first, then the library's: whoever holds either one is asked.
        QString ask = socketPath();
        if (!holdsOwn) {
            const int own = tryLock(m_lock);
            if (own != 0 && own != EWOULDBLOCK) return refuse(lockPath, own);
            holdsOwn = own == 0;
        }
        if (holdsOwn) {
            std::optional<int> held;
            for (qsizetype i = 0; i < m_dataLocks.size() && !held; ++i) {
                const int library = tryLock(m_dataLocks[i]);
                if (library != 0 && library != EWOULDBLOCK) return refuse(dataLockPaths[i], library);
                if (library == EWOULDBLOCK) held = m_dataLocks[i];
            }
            if (!held) {
                serve();
                return Claim::primary;
            }
            ask = namedSocket(*held);
        }
        if (!ask.isEmpty()) {
            QLocalSocket socket;
            socket.connectToServer(ask);
            if (socket.waitForConnected(remainingMs(deadline))) {
                socket.write(showRequest);
                while (!socket.canReadLine() && socket.waitForReadyRead(remainingMs(deadline))) { }
                if (socket.readLine(longestLine) == acceptedReply) {
                    letGo();
                    return Claim::handedOver;
                }
            }
        }
        if (deadline.hasExpired()) break;
        // The holder may have locked and not yet be listening, or be ending: ask again.
        QThread::msleep(50);
    }
    letGo();
    return Claim::unanswered;
}

void SingleInstance::serve()
{
    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whatever is there was left by an instance that ended without removing it: the lock is ours.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) {
        qWarning(
            "Tomelio cannot listen on %s: %s", qPrintable(socketPath()), qPrintable(m_server->errorString()));
        return;
    }
    // Starts whose runtime folder is another find the socket through the library's lock.
    const QByteArray named = QFile::encodeName(socketPath()) + '\n';
    for (const int fd : std::as_const(m_dataLocks)) {
        // A lock opened only to read, in a folder this user cannot write, names nothing.
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) continue;
        if (::ftruncate(fd, 0) != 0
            || ::pwrite(fd, named.constData(), size_t(named.size()), 0) != named.size())
            qWarning("Tomelio cannot name its socket beside the library: %s", ::strerror(errno));
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A caller that never finishes its line is let go.
            QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > longestLine) socket->disconnectFromServer();
                    return;
                }
                const bool show = socket->readLine(longestLine) == showRequest;
                if (show) socket->write(acceptedReply);
                socket->disconnectFromServer();
                if (show) emit showRequested();
            });
        }
    });
}
