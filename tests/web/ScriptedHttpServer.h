#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (any free port) that answers each path with a scripted
// response and records every request it received.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

struct ScriptedResponse {
    enum class Framing { Length, Chunked, Close };
    enum class After { Done, Stall, Close };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Framing framing = Framing::Length;
    std::optional<qint64> declaredLength; // Content-Length to announce instead of the real one
    qint64 sendBytes = -1; // send only this many body bytes, then `after`
    After after = After::Done;
    bool stallBeforeHeaders = false;

    static ScriptedResponse html(const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8")
    {
        ScriptedResponse r;
        r.headers = { { "Content-Type", type } };
        r.body = body;
        return r;
    }
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names lower-cased
};

class ScriptedHttpServer : public QObject {
public:
    enum class Transport { Plain, Tls };

    // Tls serves the loopback certificate under tests/fixtures/web; trustLoopbackCertificate()
    // makes clients accept it.
    explicit ScriptedHttpServer(Transport transport = Transport::Plain);
    ~ScriptedHttpServer() override;

    // Answers `path` (without the query, or with it to answer only that query) with `response`;
    // unknown paths get a 404.
    void route(const QByteArray& path, ScriptedResponse response);
    QUrl url(const QString& pathAndQuery) const;
    quint16 port() const { return m_server->serverPort(); }

    static void trustLoopbackCertificate();

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requestsFor(const QByteArray& path) const;

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const ScriptedResponse& response);

    std::unique_ptr<QTcpServer> m_server;
    Transport m_transport;
    QHash<QByteArray, ScriptedResponse> m_routes;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<RecordedRequest> m_requests;
};
