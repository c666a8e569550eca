#pragma once
// A release like the speech library's model release, served over TLS on the loopback: the
// release, two pages of assets with the model archive on the second, and the archive behind a
// redirect. Tests change what it lists and serves.
#include "ModelTarball.h"
#include "web/ScriptedHttpServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

struct ModelRelease {
    static constexpr const char* releasePath = "/repos/k2-fsa/sherpa-onnx/releases/tags/tts-models";
    static constexpr const char* assetsPath = "/repos/k2-fsa/sherpa-onnx/releases/7/assets";
    static constexpr const char* downloadPath = "/download/tts-models/kokoro-multi-lang-v1_0.tar.bz2";
    static inline const QString assetName = QStringLiteral("kokoro-multi-lang-v1_0.tar.bz2");

    ScriptedHttpServer server { ScriptedHttpServer::Transport::Tls };
    QByteArray archive = tarball::build(tarball::modelLayout());
    QJsonObject asset;

    ModelRelease()
    {
        ScriptedHttpServer::trustLoopbackCertificate();
        asset = QJsonObject { { "name", assetName }, { "size", archive.size() },
            { "digest", digest(archive) }, { "browser_download_url", server.url(downloadPath).toString() } };
        server.route(releasePath, json(QJsonObject { { "id", 7 }, { "tag_name", "tts-models" } }));
        QJsonArray first;
        for (int i = 0; i < 100; ++i)
            first.append(
                QJsonObject { { "name", QStringLiteral("other-%1.tar.bz2").arg(i) }, { "size", 10 } });
        server.route(QByteArray(assetsPath) + "?per_page=100&page=1", json(first));
        publish();
        ScriptedResponse redirect;
        redirect.status = 302;
        redirect.headers = { { "Location", server.url("/objects/model").toEncoded() } };
        server.route(downloadPath, redirect);
        serve(archive);
    }

    QUrl releaseUrl() const { return server.url(releasePath); }
    static QString digest(const QByteArray& bytes)
    {
        return "sha256:"
            + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // The second page of assets, listing `asset` as it is now.
    void publish()
    {
        server.route(QByteArray(assetsPath) + "?per_page=100&page=2",
            json(QJsonArray { QJsonObject { { "name", "other.onnx" } }, asset }));
    }
    void serve(const QByteArray& bytes)
    {
        server.route("/objects/model", ScriptedResponse::html(bytes, "application/octet-stream"));
    }
    // Other bytes, published with their own size and digest.
    void replaceArchive(const QByteArray& bytes)
    {
        archive = bytes;
        asset["size"] = archive.size();
        asset["digest"] = digest(archive);
        publish();
        serve(archive);
    }

private:
    static ScriptedResponse json(const QJsonValue& value)
    {
        const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson()
                                                : QJsonDocument(value.toObject()).toJson();
        return ScriptedResponse::html(body, "application/json");
    }
};
