#include "speech/NaturalVoiceLibrary.h"

#include "core/AppInfo.h"
#include "speech/SherpaOnnxApi.h"
#include "speech/SherpaOnnxSynthesizer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace {

// Where the model release is served from: "manifest.json" lists every file with its size and
// SHA-256, and each file sits at its path below this address.
const char* const defaultBaseUrl = "https://tomelio.app/voices/kokoro-multi-lang-v1_0/";

constexpr qint64 manifestLimit = 256 * 1024;
constexpr qint64 fileLimit = qint64(2) * 1024 * 1024 * 1024;
const QString manifestName = QStringLiteral("manifest.json");

// A relative path of plain names: nothing that can leave the model folder.
bool isSafePath(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*$"));
    if (!plain.match(path).hasMatch()) return false;
    for (const QString& part : path.split(u'/')) {
        if (part == u"." || part == u"..") return false;
    }
    return true;
}

} // namespace

NaturalVoiceLibrary::NaturalVoiceLibrary(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.defaults) {
        m_ownDefaults = std::make_unique<QSettings>();
        m_options.defaults = m_ownDefaults.get();
    }
    if (!m_options.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_options.network = m_ownNetwork.get();
    }
    if (m_options.unsupportedReason)
        m_status = Status::unsupported(*m_options.unsupportedReason);
    else
        m_status = isInstalledOnDisk() ? Status::installed() : Status::notInstalled();
}

NaturalVoiceLibrary::~NaturalVoiceLibrary() = default;

QString NaturalVoiceLibrary::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(AppInfo::name() + QStringLiteral("/Voices/kokoro"));
}

std::shared_ptr<NeuralSynthesizer> NaturalVoiceLibrary::manager()
{
    static const auto synthesizer = std::make_shared<SherpaOnnxSynthesizer>(defaultFolder());
    return synthesizer;
}

NaturalVoiceLibrary& NaturalVoiceLibrary::shared()
{
    static NaturalVoiceLibrary* library = new NaturalVoiceLibrary({ QUrl(QString::fromLatin1(defaultBaseUrl)),
        defaultFolder(), manager(), SherpaOnnxApi::unsupportedReason() });
    return *library;
}

bool NaturalVoiceLibrary::isInstalledOnDisk() const
{
    if (!m_options.defaults->value(installedKey, false).toBool()) return false;
    QFile file(QDir(m_options.folder).filePath(manifestName));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonArray files
        = QJsonDocument::fromJson(file.read(manifestLimit)).object().value("files").toArray();
    QStringList present;
    for (const QJsonValue& entry : files) {
        const QString path = entry.toObject().value("path").toString();
        const QFileInfo info(QDir(m_options.folder).filePath(path));
        if (!isSafePath(path) || !info.isFile()
            || info.size() != entry.toObject().value("size").toInteger(-1))
            return false;
        present << path;
    }
    for (const QString& needed : SherpaOnnxSynthesizer::requiredFiles()) {
        if (!present.contains(needed)) return false;
    }
    return true;
}

void NaturalVoiceLibrary::setStatus(Status status)
{
    if (status == m_status) return;
    m_status = std::move(status);
    emit statusChanged();
}

void NaturalVoiceLibrary::install()
{
    const auto kind = m_status.kind();
    if (m_installing || (kind != Status::Kind::notInstalled && kind != Status::Kind::failed)) return;
    m_installing = true;
    setStatus(Status::downloading(0));
    run();
}

QCoro::Task<> NaturalVoiceLibrary::run()
{
    QPointer<NaturalVoiceLibrary> self(this);
    auto manifestTask = fetchManifest();
    const auto manifest = co_await std::move(manifestTask);
    if (!self) co_return;
    std::optional<QString> error;
    if (!manifest) {
        error = manifest.error();
    } else {
        qint64 total = 0;
        for (const ModelFile& f : *manifest)
            total += f.size;
        qint64 done = 0;
        for (const ModelFile& f : *manifest) {
            auto fileTask = fetchFile(f, done, total);
            const auto fetched = co_await std::move(fileTask);
            if (!self) co_return;
            if (!fetched) {
                error = fetched.error();
                break;
            }
            done += f.size;
        }
        if (!error) {
            // The record of what was checked, read by the on-disk check of later runs.
            QJsonArray entries;
            for (const ModelFile& f : *manifest)
                entries.append(QJsonObject {
                    { "path", f.path }, { "size", f.size }, { "sha256", QString::fromLatin1(f.sha256) } });
            QSaveFile record(QDir(m_options.folder).filePath(manifestName));
            if (!record.open(QIODevice::WriteOnly)
                || record.write(QJsonDocument(QJsonObject { { "files", entries } }).toJson()) < 0
                || !record.commit())
                error = record.errorString();
        }
    }
    if (!error) {
        setStatus(Status::preparing());
        auto synthesizer = m_options.synthesizer;
        auto initialised = QtConcurrent::run([synthesizer] { return synthesizer->initialize(); });
        const std::expected<void, QString> ready = co_await initialised;
        if (!self) co_return;
        if (!ready) error = ready.error();
    }
    m_installing = false;
    if (error) {
        setStatus(Status::failed(*error));
        co_return;
    }
    m_options.defaults->setValue(installedKey, true);
    m_options.defaults->sync();
    setStatus(Status::installed());
}

QCoro::Task<std::expected<QList<NaturalVoiceLibrary::ModelFile>, QString>>
NaturalVoiceLibrary::fetchManifest()
{
    QNetworkRequest request(m_options.baseUrl.resolved(QUrl(manifestName)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The manager owns the reply; it may go first when the library is destroyed mid-download.
    QPointer<QNetworkReply> reply = m_options.network->get(request);
    QByteArray body;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->readAll();
        if (body.size() > manifestLimit) {
            tooLarge = true;
            reply->abort();
        }
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) co_return std::unexpected(QStringLiteral("The download was interrupted."));
    reply->deleteLater();
    body += reply->readAll();
    if (tooLarge || body.size() > manifestLimit)
        co_return std::unexpected(QStringLiteral("The list of voice model files is too large."));
    if (reply->error() != QNetworkReply::NoError) co_return std::unexpected(reply->errorString());

    QList<ModelFile> files;
    const QJsonArray entries = QJsonDocument::fromJson(body).object().value("files").toArray();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        ModelFile file { entry.value("path").toString(), entry.value("size").toInteger(-1),
            entry.value("sha256").toString().toLatin1().toLower() };
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        if (!isSafePath(file.path) || file.path == manifestName || file.size < 0 || file.size > fileLimit
            || !hex.match(QString::fromLatin1(file.sha256)).hasMatch())
            co_return std::unexpected(QStringLiteral("The list of voice model files is not valid."));
        files << file;
    }
    for (const QString& needed : SherpaOnnxSynthesizer::requiredFiles()) {
        if (std::none_of(files.begin(), files.end(), [&](const ModelFile& f) { return f.path == needed; }))
            co_return std::unexpected(QStringLiteral("The list of voice model files is not valid."));
    }
    co_return files;
}

QCoro::Task<std::expected<void, QString>> NaturalVoiceLibrary::fetchFile(
    const ModelFile& file, qint64 doneBefore, qint64 total)
{
    const QString target = QDir(m_options.folder).filePath(file.path);
    const auto damaged = QStringLiteral("The voice model file \u201C%1\u201D is damaged.").arg(file.path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        co_return std::unexpected(QStringLiteral("The voice folder could not be created."));

    QFile part(target + QStringLiteral(".part"));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) co_return std::unexpected(part.errorString());
    QNetworkRequest request(m_options.baseUrl.resolved(QUrl(file.path)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = m_options.network->get(request);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    QPointer<NaturalVoiceLibrary> self(this);
    auto drain = [&] {
        const QByteArray data = reply->readAll();
        if (data.isEmpty()) return;
        received += data.size();
        if (received > file.size) {
            tooLarge = true;
            reply->abort();
            return;
        }
        hash.addData(data);
        if (part.write(data) != data.size()) {
            writeFailed = true;
            reply->abort();
            return;
        }
        if (self && total > 0 && m_status.kind() == Status::Kind::downloading)
            setStatus(Status::downloading(double(doneBefore + received) / double(total)));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) {
        part.remove();
        co_return std::unexpected(QStringLiteral("The download was interrupted."));
    }
    reply->deleteLater();
    if (!tooLarge && !writeFailed) drain();
    part.close();

    std::optional<QString> error;
    if (writeFailed)
        error = part.errorString();
    else if (tooLarge)
        error = damaged;
    else if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    else if (received != file.size || hash.result().toHex() != file.sha256)
        error = damaged;
    if (error) {
        part.remove();
        co_return std::unexpected(*error);
    }
    QFile::remove(target);
    if (!part.rename(target)) {
        part.remove();
        co_return std::unexpected(
            QStringLiteral("The voice model file \u201C%1\u201D could not be saved.").arg(file.path));
    }
    co_return {};
}
