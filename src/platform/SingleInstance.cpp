#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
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
bool isPrivateFolder(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder)) return false;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock, so nobody finds a socket of a lock that is free.
    delete m_server;
    if (m_lock >= 0) ::close(m_lock);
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
    // Running without the guard would let every start run its own scheduler and write the same
    // state file, so a folder that cannot serve ends the start instead.
    if (!isPrivateFolder(m_folder)) {
        qWarning("Tomelio cannot use %s as its own folder", qPrintable(m_folder));
        return Claim::unavailable;
    }
    const QByteArray lockPath = QFile::encodeName(m_folder + QStringLiteral("/tomelio.lock"));
    // Close-on-exec: a child process must not keep the lock alive after this one ends. No
    // following links: the folder is private, so a link there was not made by Tomelio.
    m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0) {
        qWarning("Tomelio cannot tell whether it runs already: %s cannot be opened", lockPath.constData());
        return Claim::unavailable;
    }
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0) {
            serve();
            return Claim::primary;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qWarning("Tomelio cannot lock %s", lockPath.constData());
            ::close(m_lock);
            m_lock = -1;
            return Claim::unavailable;
        }
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(remainingMs(deadline))) {
            socket.write(showRequest);
            while (!socket.canReadLine() && socket.waitForReadyRead(remainingMs(deadline))) { }
            if (socket.readLine(longestLine) == acceptedReply) {
                ::close(m_lock);
                m_lock = -1;
                return Claim::handedOver;
            }
        }
        if (deadline.hasExpired()) break;
        // The holder may have locked and not yet be listening, or be ending: ask again.
        QThread::msleep(50);
    }
    ::close(m_lock);
    m_lock = -1;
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
