/*
 * Finds, downloads, checks and installs the neural voice model, and keeps the status the GUI shows
 * for it. install() sets the downloading status and starts run(), which waits for the support
 * check begun at creation and then calls installModel(). installModel() has findAsset() read the
 * release and its asset pages through fetchJson(), has download() stream the archive into a
 * temporary file while hashing it, unpacks it on a pool thread into a staging folder, and renames
 * that folder over the voice folder. The synthesiser is initialised next, and the installed flag
 * is written to the settings only after that. Whatever an interrupted installation left behind is
 * handled by cleanUpInterruptedInstall() at construction, and installModel() awaits that work
 * before it writes beside the voices.
 */
#include "speech/NaturalVoiceLibrary.h"

#include "core/AppInfo.h"
#include "speech/SherpaOnnxApi.h"
#include "speech/SherpaOnnxSynthesizer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUrlQuery>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace {

// The speech library's own release of voice models, and the multi-speaker model in it.
const char* const defaultReleaseUrl
    = "https://api.github.com/repos/k2-fsa/sherpa-onnx/releases/tags/tts-models";
const char* const defaultAssetName = "kokoro-multi-lang-v1_0.tar.bz2";

// Cap on the release listing and on each asset page: fetchJson aborts the reply as soon as the
// body it has gathered grows past 8 MiB.
constexpr qint64 jsonLimit = 8 * 1024 * 1024;
// Largest archive the listing may announce (2 GiB); findAsset treats a listed size outside 1 to
// this limit as unreadable.
constexpr qint64 archiveLimit = qint64(2) * 1024 * 1024 * 1024;
// Asset pages are asked for 100 entries at a time and at most 50 pages are read, so at most 5,000
// assets are searched before the archive is reported missing.
constexpr int assetsPerPage = 100;
constexpr int maxAssetPages = 50;
// Room for the archive and what it unpacks to.
constexpr qint64 spaceFactor = 3;

// Returned when the library or a reply went away during a task, including an unpack that finished
// after the library was gone.
const QString interrupted = QStringLiteral("The download was interrupted.");
const QString notSecure = QStringLiteral("The voice model is only downloaded over a secure connection.");
const QString offline = QStringLiteral(
    "There is no connection to the voice model's site. Check your connection and try again later.");

// The site could not be reached at all, as when the computer is offline: the transport's own
// words ("Host … not found") say nothing the user can act on.
bool unreachable(QNetworkReply::NetworkError error)
{
    // Only these transport failures map to the offline message; any other error, an abort
    // included, falls through to the caller's message with the reply's own error string.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

bool isSecure(const QUrl& url)
{
    // An invalid URL fails too; this one test guards the release URL, the asset URL and every
    // redirect hop.
    return url.isValid() && url.scheme() == u"https";
}

// The archive's one top folder is named as the archive.
QString topFolderOf(const QString& assetName)
{
    // For example "voices.tar.bz2" gives "voices"; a name without that suffix is returned
    // unchanged.
    QString name = assetName;
    if (name.endsWith(u".tar.bz2")) name.chop(8);
    return name;
}

QString megabytes(qint64 bytes)
{
    // Rounds up to whole MiB: 1 byte gives "1", 1,048,576 gives "1", 1,048,577 gives "2", and 0
    // gives "0".
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

QString stagingOf(const QString& folder)
{
    // A sibling path of the voice folder, so installModel moves between it and the folder are
    // renames within one parent folder.
    return folder + QStringLiteral(".staging");
}

QString previousOf(const QString& folder)
{
    return folder + QStringLiteral(".previous");
}

// Stopped between moving the installed voices aside and moving the new ones in: the old ones
// are the installed voices.
void moveBackReplacedVoices(const QString& folder)
{
    // Acts only when the folder is missing and the set-aside copy exists. If the new voices were
    // already moved in, the copy stays for cleanUpInterruptedInstall to remove. A failed rename is
    // ignored.
    if (!QFileInfo::exists(folder) && QFileInfo(previousOf(folder)).isDir())
        QDir().rename(previousOf(folder), folder);
}

// Removes a file or a folder with everything in it, a file at a time, so that quitting waits for
// one file at most. False when stopped first.
bool removeTree(const QString& path, const std::atomic<bool>& stop)
{
    const QFileInfo info(path);
    // A symbolic link to a folder is removed as a link by QFile::remove and is never followed into
    // its target.
    if (info.isDir() && !info.isSymLink()) {
        const QFileInfoList entries
            = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : entries) {
            // The stop flag is checked before each entry. A failed removal also ends the walk,
            // leaving the remaining entries in place.
            if (stop || !removeTree(entry.filePath(), stop)) return false;
        }
        // rmdir succeeds only because every entry was removed first.
        return QDir().rmdir(path);
    }
    return QFile::remove(path);
}

// Set by the aboutToQuit connection made in cleanUpInterruptedInstall and read on the cleanup's
// pool thread, hence atomic; it is never reset.
std::atomic<bool> quitting { false };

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
    // The default asks QStorageInfo about the volume that holds the given folder.
    if (!m_options.freeSpace)
        m_options.freeSpace = [](const QString& folder) { return QStorageInfo(folder).bytesAvailable(); };
    // With a reason given up front, the status stays unsupported and no cleanup, support check or
    // quit hook is set up. install() then does nothing, since it starts only from notInstalled or
    // failed.
    if (m_options.unsupportedReason) {
        m_status = Status::unsupported(*m_options.unsupportedReason);
        return;
    }
    // Moving the voices back is one rename: done here, so that the check below finds them.
    moveBackReplacedVoices(m_options.folder);
    // The future is kept so that installModel waits for it before it creates a temporary download
    // or a staging folder, which this cleanup would otherwise delete.
    m_cleanUp = cleanUpInterruptedInstall(m_options.folder);
    // Installed needs both the settings flag and every required file on disk.
    m_status = isInstalledOnDisk() ? Status::installed() : Status::notInstalled();
    if (m_options.supportCheck) {
        // While true, run() and whenChecked() wait for the answer instead of going ahead.
        m_checking = true;
        m_supportCheck = QtConcurrent::run(&synthesisThreads(), m_options.supportCheck);
        // With this as its context, the continuation runs on the library's thread. m_checking is
        // cleared before the queued callbacks are taken out, so a callback that calls whenChecked
        // again runs at once instead of joining the list being walked.
        m_supportCheck.then(this, [this](const std::optional<QString>& reason) {
            m_checking = false;
            if (reason) setStatus(Status::unsupported(*reason));
            for (const auto& then : std::exchange(m_afterCheck, {}))
                then();
        });
        // A check may be loading the speech library as the application object goes, and the
        // loader's own state with it: the end waits for the last one.
        static QFuture<std::optional<QString>> lastCheck;
        lastCheck = m_supportCheck;
        // The comma expression registers the post routine only once per process, when the static
        // is first initialised; later libraries only replace the future it waits on.
        static const bool waitsAtEnd = (qAddPostRoutine([] { lastCheck.waitForFinished(); }), true);
        Q_UNUSED(waitsAtEnd);
    }
    // The installation's task does not run again once the event loop has ended.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &NaturalVoiceLibrary::abandonInstall);
}

NaturalVoiceLibrary::~NaturalVoiceLibrary()
{
    // The same teardown as at quit, so a destroyed library leaves no partial download or staging
    // folder.
    abandonInstall();
}

QFuture<void> NaturalVoiceLibrary::cleanUpInterruptedInstall(const QString& folder)
{
    static QMutex mutex;
    // Shared by all callers and keyed by the path string as given, so two spellings of one folder
    // get separate cleanups; the mutex guards this map.
    static QHash<QString, QFuture<void>> running;
    const QMutexLocker lock(&mutex);
    if (auto* app = QCoreApplication::instance()) {
        // Connected once, on the first call that finds an application object.
        static const auto stopAtQuit = QObject::connect(
            app, &QCoreApplication::aboutToQuit, app, [] { quitting = true; }, Qt::DirectConnection);
        Q_UNUSED(stopAtQuit);
    }
    QFuture<void>& cleanUp = running[folder];
    // A cleanup still running for this folder is shared; a finished one, or none yet, is replaced
    // by a new run.
    if (cleanUp.isStarted() && !cleanUp.isFinished()) return cleanUp;
    cleanUp = QtConcurrent::run([folder] {
        moveBackReplacedVoices(folder);
        // The move back is done even when quitting, since it is a single rename that restores the
        // old voices.
        if (quitting) return;
        const QFileInfo target(folder);
        removeTree(stagingOf(folder), quitting);
        // Only beside voices that are in place: the old ones may be all there is.
        if (target.exists()) removeTree(previousOf(folder), quitting);
        const QDir parent(target.absolutePath());
        // Matches the temporary archive names installModel creates: the folder name, a dash, six
        // characters and ".download".
        const QString pattern = target.fileName() + QStringLiteral("-??????.download");
        for (const QString& name : parent.entryList({ pattern }, QDir::Files | QDir::Hidden | QDir::System)) {
            if (quitting) return;
            QFile::remove(parent.filePath(name));
        }
    });
    return cleanUp;
}

void NaturalVoiceLibrary::abandonInstall()
{
    // The unpack polls this shared flag; waitForFinished then blocks until it stops, and returns
    // at once on a default future.
    if (m_stopUnpacking) m_stopUnpacking->store(true);
    m_unpacking.waitForFinished();
    m_unpacking = {};
    // m_downloadPath is set only while installModel holds its temporary archive, so the staging
    // folder is removed only when an installation is under way.
    if (!m_downloadPath.isEmpty()) {
        QFile::remove(m_downloadPath);
        QDir(stagingOf(m_options.folder)).removeRecursively();
        m_downloadPath.clear();
    }
}

QString NaturalVoiceLibrary::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(AppInfo::name() + QStringLiteral("/Voices/kokoro"));
}

std::shared_ptr<NeuralSynthesizer> NaturalVoiceLibrary::manager()
{
    // One synthesiser per process, made on first use; shared() hands it to the library so it
    // initialises the same object the engines use.
    static const auto synthesizer = std::make_shared<SherpaOnnxSynthesizer>(defaultFolder());
    return synthesizer;
}

NaturalVoiceLibrary& NaturalVoiceLibrary::shared()
{
    // Created once and never deleted, with no parent.
    static NaturalVoiceLibrary* library = [] {
        Options options;
        options.releaseUrl = QUrl(QString::fromLatin1(defaultReleaseUrl));
        options.assetName = QString::fromLatin1(defaultAssetName);
        options.folder = defaultFolder();
        options.synthesizer = manager();
        options.supportCheck = &SherpaOnnxApi::unsupportedReason;
        return new NaturalVoiceLibrary(std::move(options));
    }();
    return *library;
}

bool NaturalVoiceLibrary::isInstalledOnDisk() const
{
    // The settings flag is checked before any file is looked at.
    if (!m_options.defaults->value(installedKey, false).toBool()) return false;
    const QDir folder(m_options.folder);
    return std::ranges::all_of(SherpaOnnxSynthesizer::requiredFiles(),
        [&](const QString& file) { return QFileInfo(folder.filePath(file)).isFile(); });
}

void NaturalVoiceLibrary::setStatus(Status status)
{
    // Equal statuses, the same download fraction included, emit nothing.
    if (status == m_status) return;
    m_status = std::move(status);
    emit statusChanged();
}

void NaturalVoiceLibrary::whenChecked(std::function<void()> then)
{
    if (m_checking)
        m_afterCheck.push_back(std::move(then));
    else
        then();
}

void NaturalVoiceLibrary::install()
{
    const auto kind = m_status.kind();
    // Only from notInstalled or failed, and not while an installation runs. The downloading status
    // is shown before any network work starts.
    if (m_installing || (kind != Status::Kind::notInstalled && kind != Status::Kind::failed)) return;
    m_installing = true;
    setStatus(Status::downloading(0));
    // The returned task is not kept; the coroutine runs until its first co_await and then resumes
    // from the event loop.
    run();
}

QCoro::Task<> NaturalVoiceLibrary::run()
{
    QPointer<NaturalVoiceLibrary> self(this);
    if (m_checking) {
        auto checking = m_supportCheck;
        const std::optional<QString> reason = co_await checking;
        // After every co_await the QPointer shows whether the library still exists; if it does
        // not, no member is touched.
        if (!self) co_return;
        if (reason) {
            m_installing = false;
            setStatus(Status::unsupported(*reason));
            co_return;
        }
    }
    auto installing = installModel();
    std::expected<void, QString> result = co_await std::move(installing);
    if (!self) co_return;
    if (result) {
        setStatus(Status::preparing());
        auto synthesizer = m_options.synthesizer;
        auto initialised
            = QtConcurrent::run(&synthesisThreads(), [synthesizer] { return synthesizer->initialize(); });
        result = co_await initialised;
        if (!self) co_return;
    }
    m_installing = false;
    if (!result) {
        setStatus(Status::failed(result.error()));
        co_return;
    }
    // Set last: a model that is not whole on disk is never taken for installed.
    m_options.defaults->setValue(installedKey, true);
    // The flag is written out at once, so it survives a crash right after installation.
    m_options.defaults->sync();
    setStatus(Status::installed());
}

QCoro::Task<std::expected<void, QString>> NaturalVoiceLibrary::installModel()
{
    QPointer<NaturalVoiceLibrary> self(this);
    auto finding = findAsset();
    const std::expected<Asset, QString> asset = co_await std::move(finding);
    // A vanished library yields the interrupted message, otherwise findAsset's own error.
    if (!self || !asset) co_return std::unexpected(asset ? interrupted : asset.error());

    auto cleaningUp = m_cleanUp;
    co_await cleaningUp;
    if (!self) co_return std::unexpected(interrupted);
    const QFileInfo target(m_options.folder);
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        co_return std::unexpected(QStringLiteral("The voice folder could not be created."));
    // For example, a 300 MB archive needs 900 MB free on the parent's disk.
    const qint64 needed = asset->size * spaceFactor;
    const qint64 free = m_options.freeSpace(parent);
    if (free < needed)
        co_return std::unexpected(
            QStringLiteral("Not enough free disk space: the natural voices need %1 MB, and %2 MB are free.")
                .arg(megabytes(needed), megabytes(std::max<qint64>(free, 0))));

    // Removed when this ends, whatever the outcome: a later attempt starts over.
    QTemporaryFile archive(QDir(parent).filePath(target.fileName() + QStringLiteral("-XXXXXX.download")));
    // The temporary file goes in the voice folder's parent, so cleanUpInterruptedInstall's pattern
    // finds it if the process stops.
    if (!archive.open()) co_return std::unexpected(archive.errorString());
    // Kept so abandonInstall can remove the file if the application quits mid-install.
    m_downloadPath = archive.fileName();
    // Forgotten whichever way this ends; the temporary file removes itself.
    const auto forget = qScopeGuard([self] {
        if (self) self->m_downloadPath.clear();
    });
    auto downloading = download(*asset, archive);
    const std::expected<void, QString> downloaded = co_await std::move(downloading);
    if (!self) co_return std::unexpected(interrupted);
    if (!downloaded) co_return std::unexpected(downloaded.error());
    // Closing flushes the archive before the unpack reopens it by path.
    archive.close();
    setStatus(Status::installing());

    // Unpacked beside the voice folder, which is replaced only by a complete model.
    const QString staging = stagingOf(m_options.folder);
    const QString previous = previousOf(m_options.folder);
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        co_return std::unexpected(QStringLiteral("The voice folder could not be created."));
    const QString archivePath = archive.fileName();
    // The worker is given copies and the shared stop flag, never this, so it touches no library
    // state and the flag outlives the library.
    const ModelArchive::Limits limits = m_options.archiveLimits;
    const QString top = topFolderOf(m_options.assetName);
    m_stopUnpacking = std::make_shared<std::atomic<bool>>(false);
    const QFuture<std::expected<void, QString>> unpacking
        = QtConcurrent::run([archivePath, staging, top, limits, stop = m_stopUnpacking] {
              auto unpacked = ModelArchive::unpack(archivePath, staging, top, limits, stop.get());
              if (unpacked) {
                  const QDir folder(staging);
                  for (const QString& file : SherpaOnnxSynthesizer::requiredFiles()) {
                      // An archive that unpacks cleanly but lacks a required file fails here, and
                      // the staging folder is then removed.
                      if (!QFileInfo(folder.filePath(file)).isFile())
                          return std::expected<void, QString>(std::unexpect,
                              QStringLiteral("The voice model archive lacks \u201C%1\u201D.").arg(file));
                  }
              }
              return unpacked;
          });
    m_unpacking = unpacking;
    const std::expected<void, QString> unpacked = co_await unpacking;
    if (!self || !unpacked) {
        QDir(staging).removeRecursively();
        co_return std::unexpected(unpacked ? interrupted : unpacked.error());
    }
    // A stale set-aside folder from an earlier run is removed first so the rename can succeed.
    QDir(previous).removeRecursively();
    if (QFileInfo::exists(m_options.folder) && !QDir().rename(m_options.folder, previous)) {
        QDir(staging).removeRecursively();
        co_return std::unexpected(QStringLiteral("The old voice folder could not be replaced."));
    }
    // If this rename fails after the old voices were moved aside, they stay in the set-aside
    // folder, which moveBackReplacedVoices restores at the next start.
    if (!QDir().rename(staging, m_options.folder)) {
        QDir(staging).removeRecursively();
        co_return std::unexpected(QStringLiteral("The voice folder could not be created."));
    }
    QDir(previous).removeRecursively();
    co_return {};
}

QNetworkReply* NaturalVoiceLibrary::get(const QUrl& url)
{
    QNetworkRequest request(url);
    // The Accept header asks for GitHub's API JSON, and the user agent carries the application's
    // name.
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setHeader(QNetworkRequest::UserAgentHeader, AppInfo::name());
    // With this policy each redirect waits for redirectAllowed, so the handler below vets every
    // hop.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = m_options.network->get(request);
    // Every hop of a redirect must stay on HTTPS.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (isSecure(to)) {
            emit reply->redirectAllowed();
        } else {
            // The property lets fetchJson and download report the insecure message instead of the
            // abort's error.
            reply->setProperty("insecureRedirect", true);
            reply->abort();
        }
    });
    return reply;
}

QCoro::Task<std::expected<NaturalVoiceLibrary::JsonBody, QString>> NaturalVoiceLibrary::fetchJson(
    const QUrl& url)
{
    if (!isSecure(url)) co_return std::unexpected(notSecure);
    // The manager owns the reply; it may go first when the library is destroyed mid-download.
    QPointer<QNetworkReply> reply = get(url);
    QByteArray body;
    bool tooLarge = false;
    // The lambda captures the coroutine's locals by reference; they live until the await below
    // returns, and the connection dies with the reply.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->readAll();
        if (body.size() > jsonLimit) {
            tooLarge = true;
            reply->abort();
        }
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) co_return std::unexpected(interrupted);
    // Deletion is deferred, so the reply can still be read below.
    reply->deleteLater();
    // Checked before the error code, because the redirect handler's abort also sets an error.
    if (reply->property("insecureRedirect").toBool()) co_return std::unexpected(notSecure);
    if (tooLarge) co_return std::unexpected(QStringLiteral("The voice model release lists too much."));
    if (unreachable(reply->error())) co_return std::unexpected(offline);
    if (reply->error() != QNetworkReply::NoError)
        co_return std::unexpected(
            QStringLiteral("The voice model release could not be read: %1").arg(reply->errorString()));
    // Bytes that arrived after the last readyRead.
    body += reply->readAll();
    co_return JsonBody { body };
}

QCoro::Task<std::expected<NaturalVoiceLibrary::Asset, QString>> NaturalVoiceLibrary::findAsset()
{
    QPointer<NaturalVoiceLibrary> self(this);
    const QString unreadable = QStringLiteral("The voice model release could not be read.");
    auto fetchingRelease = fetchJson(m_options.releaseUrl);
    const auto release = co_await std::move(fetchingRelease);
    if (!self) co_return std::unexpected(interrupted);
    if (!release) co_return std::unexpected(release.error());
    // A missing or non-numeric id gives -1 and ends here as unreadable.
    const qint64 id = QJsonDocument::fromJson(release->bytes).object().value("id").toInteger(-1);
    if (id < 0) co_return std::unexpected(unreadable);
    // The release's assets, a page at a time: the release itself lists only some of them.
    QUrl assets = m_options.releaseUrl.resolved(QUrl(QStringLiteral("../%1/assets").arg(id)));
    for (int page = 1; page <= maxAssetPages; ++page) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("per_page"), QString::number(assetsPerPage));
        query.addQueryItem(QStringLiteral("page"), QString::number(page));
        assets.setQuery(query);
        auto fetchingPage = fetchJson(assets);
        const auto body = co_await std::move(fetchingPage);
        if (!self) co_return std::unexpected(interrupted);
        if (!body) co_return std::unexpected(body.error());
        const QJsonDocument document = QJsonDocument::fromJson(body->bytes);
        if (!document.isArray()) co_return std::unexpected(unreadable);
        const QJsonArray list = document.array();
        for (const QJsonValue& value : list) {
            const QJsonObject entry = value.toObject();
            // The asset name must match exactly; the first match on any page decides.
            if (entry.value("name").toString() != m_options.assetName) continue;
            Asset asset { QUrl(entry.value("browser_download_url").toString()),
                entry.value("size").toInteger(-1), {} };
            static const QRegularExpression digest(QStringLiteral("^sha256:([0-9a-fA-F]{64})$"));
            const QRegularExpressionMatch match = digest.match(entry.value("digest").toString());
            if (!match.hasMatch())
                co_return std::unexpected(QStringLiteral(
                    "The voice model has no published SHA-256 checksum, so it cannot be checked and was not "
                    "installed."));
            // Lower-cased so it compares equal to the lower-case hex that
            // QCryptographicHash::toHex gives.
            asset.sha256 = match.captured(1).toLatin1().toLower();
            if (asset.size <= 0 || asset.size > archiveLimit) co_return std::unexpected(unreadable);
            if (!isSecure(asset.url)) co_return std::unexpected(notSecure);
            co_return asset;
        }
        // A page shorter than the page size is the last one.
        if (list.size() < assetsPerPage) break;
    }
    co_return std::unexpected(
        QStringLiteral("The voice model release does not hold \u201C%1\u201D.").arg(m_options.assetName));
}

QCoro::Task<std::expected<void, QString>> NaturalVoiceLibrary::download(const Asset& asset, QIODevice& file)
{
    const QString damaged = QStringLiteral("The downloaded voice model differs from the published one (size "
                                           "or SHA-256); nothing was installed.");
    QPointer<QNetworkReply> reply = get(asset.url);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    QPointer<NaturalVoiceLibrary> self(this);
    // Runs on each readyRead and once more after the reply finishes; the flags it sets decide the
    // error returned.
    auto drain = [&] {
        const QByteArray data = reply->readAll();
        if (data.isEmpty()) return;
        received += data.size();
        // One byte beyond the listed size aborts at once, before hashing or writing it.
        if (received > asset.size) {
            tooLarge = true;
            reply->abort();
            return;
        }
        hash.addData(data);
        if (file.write(data) != data.size()) {
            writeFailed = true;
            reply->abort();
            return;
        }
        // Progress is reported only while the status is still downloading.
        if (self && m_status.kind() == Status::Kind::downloading)
            setStatus(Status::downloading(double(received) / double(asset.size)));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) co_return std::unexpected(interrupted);
    reply->deleteLater();
    // The last drain is skipped when this code aborted the reply, so nothing more is written.
    if (!tooLarge && !writeFailed) drain();
    if (reply->property("insecureRedirect").toBool()) co_return std::unexpected(notSecure);
    if (writeFailed)
        co_return std::unexpected(
            QStringLiteral("The voice model could not be saved: %1").arg(file.errorString()));
    if (tooLarge) co_return std::unexpected(damaged);
    if (unreachable(reply->error())) co_return std::unexpected(offline);
    if (reply->error() != QNetworkReply::NoError)
        co_return std::unexpected(
            QStringLiteral("The download was interrupted: %1").arg(reply->errorString()));
    // Both the byte count and the SHA-256 must match the listing.
    if (received != asset.size || hash.result().toHex() != asset.sha256) co_return std::unexpected(damaged);
    co_return {};
}
