/*
 * Serves books to the web readers through a private URL scheme. publish stores a document and an
 * optional book folder under a random host, and returns the URL of the document on that host. The
 * scheme handler answers GET requests by host. The document path returns the stored bytes, and any
 * other path returns a file inside the folder, but only when the request comes from a page on the
 * same host. bookProfile creates one in-memory profile with scripting and most features off and
 * the handler installed, and it blocks every request whose scheme is neither the book scheme nor
 * data. After release, a host's requests are denied.
 */
#include "features/session/ReaderScheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QUuid>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

struct Published {
    QString folder; // cleaned; empty when the reader has no book folder
    QByteArray document;
};

// Touched on the GUI thread only: the engine calls the scheme handler there.
QHash<QString, Published>& registry()
{
    // Entries are keyed by the random host that publish creates and removed only by release.
    static QHash<QString, Published> published;
    return published;
}

QString schemeName()
{
    return QString::fromLatin1(ReaderScheme::name);
}

QString documentPath()
{
    return u'/' + QString::fromLatin1(ReaderScheme::documentName);
}

// The file below `folder` that `path` names, walked component by component: no empty, "." or
// ".." component and no link anywhere on the way.
std::optional<QString> fileInside(const QString& folder, const QString& path, bool mustExist)
{
    // With no folder there is nothing inside it, so no path names a file.
    if (folder.isEmpty()) return std::nullopt;
    // Empty components from repeated or leading slashes are skipped, so "/a//b" walks "a" and then
    // "b".
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    QString current = folder;
    for (const QString& part : parts) {
        // "/images/../x" is refused at "..", and any component holding a NUL character is refused.
        if (part == u"."_qs || part == u".."_qs || part.contains(QChar(0))) return std::nullopt;
        current += u'/' + part;
        const QFileInfo info(current);
        // Each step is checked for being a link, so a link anywhere on the path gives none,
        // wherever it points.
        if (info.isSymLink()) return std::nullopt;
        // filePath passes false, so components there need not exist, but links are still refused.
        if (mustExist && !info.exists()) return std::nullopt;
    }
    // The last component must be a regular file, not a folder.
    if (mustExist && !QFileInfo(current).isFile()) return std::nullopt;
    return current;
}

class BookSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        const auto entry = registry().constFind(url.host());
        // Methods other than GET, and hosts never published or already released, are denied.
        if (job->requestMethod() != "GET" || entry == registry().constEnd()) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QString path = url.path(QUrl::FullyDecoded);
        // The document itself is served to any initiator, including the first navigation that
        // loads it.
        if (path == documentPath()) {
            // The buffer is a child of the job, so it is freed with the job.
            auto* buffer = new QBuffer(job);
            buffer->setData(entry->document);
            buffer->open(QIODevice::ReadOnly);
            job->reply("text/html", buffer);
            return;
        }
        // A book's files are for its own document only.
        if (job->initiator().scheme() != schemeName() || job->initiator().host() != url.host()) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const std::optional<QString> file = fileInside(entry->folder, path, true);
        if (!file) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* device = new QFile(*file, job);
        if (!device->open(QIODevice::ReadOnly)) {
            // The file is deleted here because a failed job never takes ownership of a device.
            delete device;
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        static const QMimeDatabase mimes;
        // The type comes from the extension alone; QMimeDatabase answers application/octet-stream
        // for an unknown extension.
        job->reply(mimes.mimeTypeForFile(*file, QMimeDatabase::MatchExtension).name().toLatin1(), device);
    }
};

class OnlyBookScheme : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        // data: URLs pass; every other scheme, including http, https and file, is blocked.
        if (scheme != schemeName() && scheme != u"data"_qs) info.block(true);
    }
};

} // namespace

namespace ReaderScheme {

void registerScheme()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(name);
    // Host syntax keeps the random host in each URL and its origin, which the handler and the
    // same-host test rely on.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {
QPointer<QWebEngineProfile> theBookProfile;
}

bool hasBookProfile()
{
    return theBookProfile;
}

QWebEngineProfile* bookProfile()
{
    QPointer<QWebEngineProfile>& profile = theBookProfile;
    // The profile is created on the first call and returned until it is destroyed; it is a child
    // of the application object.
    if (profile) return profile;
    // Off the record: nothing a book does is kept on disk.
    profile = new QWebEngineProfile(QCoreApplication::instance());
    QWebEngineSettings* s = profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // The handler and the interceptor are children of the profile and live as long as it does.
    profile->installUrlSchemeHandler(name, new BookSchemeHandler(profile));
    profile->setUrlRequestInterceptor(new OnlyBookScheme(profile));
    return profile;
}

QUrl publish(const QString& bundleDir, const QByteArray& document)
{
    // Id128 writes the UUID as 32 hex digits with no braces or hyphens, which is valid as a host.
    const QString host = QUuid::createUuid().toString(QUuid::Id128);
    const QString folder
        = bundleDir.isEmpty() || !QFileInfo(bundleDir).isDir() ? QString() : QDir::cleanPath(bundleDir);
    registry().insert(host, Published { folder, document });
    QUrl url;
    url.setScheme(schemeName());
    url.setHost(host);
    url.setPath(documentPath());
    return url;
}

void release(const QUrl& documentURL)
{
    registry().remove(documentURL.host());
}

std::optional<QString> filePath(const QUrl& url)
{
    if (url.scheme() != schemeName()) return std::nullopt;
    const auto entry = registry().constFind(url.host());
    if (entry == registry().constEnd()) return std::nullopt;
    return fileInside(entry->folder, url.path(QUrl::FullyDecoded), false);
}

QByteArray withPolicy(const QByteArray& document)
{
    const QByteArray meta
        = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentSecurityPolicy() + "\">";
    // Only the first 512 bytes are searched, and only for the literal "<head>". A head with
    // attributes, or one further in, is not found, and the meta tag is put before the whole
    // document.
    const qsizetype head = document.left(512).indexOf("<head>");
    if (head < 0) return meta + document;
    QByteArray out = document;
    // 6 is the length of "<head>", so the meta tag goes right after the opening tag.
    return out.insert(head + 6, meta);
}

QByteArray contentSecurityPolicy()
{
    // Nothing loads by default, scripts included. Images, media and fonts come only from the same
    // origin or data URLs, and styles only from the same origin or inline. Base URLs and form
    // submission are refused.
    return "default-src 'none'; img-src 'self' data:; media-src 'self' data:; font-src 'self' data:; "
           "style-src 'self' 'unsafe-inline'; base-uri 'none'; form-action 'none'";
}

} // namespace ReaderScheme
