#include "ScriptedHttpServer.h"

#include "common/TestSupport.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

ScriptedHttpServer::ScriptedHttpServer(Transport transport)
    : m_transport(transport)
{
    if (transport == Transport::Tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(
            testsupport::readFile(testsupport::fixturePath(QStringLiteral("web/loopback-cert.pem")))));
        config.setPrivateKey(
            QSslKey(testsupport::readFile(testsupport::fixturePath(QStringLiteral("web/loopback-key.pem"))),
                QSsl::Rsa));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &ScriptedHttpServer::onConnection);
}

void ScriptedHttpServer::trustLoopbackCertificate()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(QSslCertificate(
        testsupport::readFile(testsupport::fixturePath(QStringLiteral("web/loopback-cert.pem")))));
    QSslConfiguration::setDefaultConfiguration(config);
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    const auto sockets = m_pending.keys();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect();
        socket->abort();
    }
}

void ScriptedHttpServer::route(const QByteArray& path, ScriptedResponse response)
{
    m_routes.insert(path, std::move(response));
}

QUrl ScriptedHttpServer::url(const QString& pathAndQuery) const
{
    const QString scheme = m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(pathAndQuery));
}

QList<RecordedRequest> ScriptedHttpServer::requestsFor(const QByteArray& path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& r : m_requests) {
        if (r.target.split('?').first() == path) found.append(r);
    }
    return found;
}

void ScriptedHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        m_pending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpServer::onData(QTcpSocket* socket)
{
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    m_requests.append(request);

    // A route for the whole target (path and query) comes before one for the path.
    const QByteArray path
        = m_routes.contains(request.target) ? request.target : request.target.split('?').first();
    if (!m_routes.contains(path)) {
        ScriptedResponse notFound = ScriptedResponse::html("missing");
        notFound.status = 404;
        respond(socket, notFound);
        return;
    }
    respond(socket, m_routes.value(path));
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const ScriptedResponse& r)
{
    if (r.stallBeforeHeaders) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " Status\r\n";
    for (const auto& [name, value] : r.headers)
        head += name + ": " + value + "\r\n";
    if (r.framing == ScriptedResponse::Framing::Length)
        head += "Content-Length: " + QByteArray::number(r.declaredLength.value_or(r.body.size())) + "\r\n";
    else if (r.framing == ScriptedResponse::Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    const QByteArray body = r.sendBytes >= 0 ? r.body.left(r.sendBytes) : r.body;
    if (r.framing == ScriptedResponse::Framing::Chunked) {
        constexpr qsizetype chunkSize = 64 * 1024;
        for (qsizetype at = 0; at < body.size(); at += chunkSize) {
            const QByteArray piece = body.mid(at, chunkSize);
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        }
        if (r.after == ScriptedResponse::After::Done) socket->write("0\r\n\r\n");
    } else {
        socket->write(body);
    }
    if (r.after == ScriptedResponse::After::Stall) return;
    socket->disconnectFromHost();
}
