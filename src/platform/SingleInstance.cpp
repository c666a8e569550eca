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
#include <unistd.h>

namespace {

constexpr char showRequest[] = "show\n";
constexpr char acceptedReply[] = "ok\n";
constexpr qint64 longestLine = 64;

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 0));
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
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/tomelio.socket");
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience)
{
    QDir().mkpath(m_folder);
    const QByteArray lockPath = QFile::encodeName(m_folder + QStringLiteral("/tomelio.lock"));
    // Close-on-exec: a child process must not keep the lock alive after this one ends.
    m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0) {
        // Better to run than to refuse every start for a folder that cannot be written.
        qWarning("Tomelio cannot tell whether it runs already: %s cannot be opened", lockPath.constData());
        return Claim::primary;
    }
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0) {
            serve();
            return Claim::primary;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qWarning("Tomelio cannot lock %s", lockPath.constData());
            return Claim::primary;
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
