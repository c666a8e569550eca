#include "features/session/ReaderWebView.h"

#include "core/documents/EPUBParser.h"
#include "core/reader/ReaderHTML.h"
#include "features/session/ReaderScheme.h"

#include <QDir>
#include <QFutureWatcher>
#include <QSaveFile>
#include <QtConcurrent>

namespace {

struct Build {
    quint64 id;
    QString folder;
    QString htmlBody;
    double scale;
    QFuture<ReaderWebView::Document> future;
};

// Builds still running, GUI thread only.
QList<Build>& running()
{
    static QList<Build> builds;
    return builds;
}

// The book's style sheets as addresses relative to the document, which sits at the book's root:
// the reader's scheme serves the folder, and a file address would reach past it.
QList<QUrl> relativeToBook(const QList<QUrl>& sheets, const QUrl& bundleDir)
{
    QList<QUrl> out;
    for (const QUrl& sheet : sheets) {
        if (sheet.isRelative()) {
            out.append(sheet);
        } else if (const std::optional<QString> path = ReaderHTML::relativePath(sheet, bundleDir)) {
            QUrl relative;
            relative.setPath(u"./"_qs + *path); // so a colon in the name never reads as a scheme
            out.append(relative);
        }
    }
    return out;
}

std::optional<QByteArray> bookDocument(const QUrl& bundleDir, double scale)
{
    const QString folder = bundleDir.toLocalFile();
    auto sections = EPUBParser::faithfulSections(folder);
    if (!sections || sections->body.trimmed().isEmpty()) return std::nullopt;
    const QByteArray document = ReaderHTML::wrap(
        sections->body, scale, relativeToBook(sections->cssFileURLs, bundleDir), sections->inlineCSS)
                                    .toUtf8();
    QSaveFile file(QDir(folder).filePath(QString::fromLatin1(ReaderScheme::documentName)));
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        return std::nullopt;
    return document;
}

} // namespace

ReaderWebView::Document ReaderWebView::makeDocument(
    const std::optional<QUrl>& bundleDir, const QString& htmlBody, double scale)
{
    if (bundleDir) {
        if (auto document = bookDocument(*bundleDir, scale))
            return { *document, ReaderScheme::withPolicy(*document), true, scale };
    }
    const QByteArray document = ReaderHTML::wrap(htmlBody, scale, {}, {}).toUtf8();
    return { document, ReaderScheme::withPolicy(document), false, scale };
}

QFuture<ReaderWebView::Document> ReaderWebView::buildDocument(
    const std::optional<QUrl>& bundleDir, const QString& htmlBody, double scale)
{
    const QString folder = bundleDir ? QDir::cleanPath(bundleDir->toLocalFile()) : QString();
    for (const Build& build : running()) {
        if (build.folder == folder && build.scale == scale && build.htmlBody == htmlBody) return build.future;
    }
    static quint64 lastID = 0;
    const quint64 id = ++lastID;
    QFuture<Document> future = QtConcurrent::run(makeDocument, bundleDir, htmlBody, scale);
    running().append({ id, folder, htmlBody, scale, future });
    // Once done, the next load decision builds afresh.
    future.then(QCoreApplication::instance(),
        [id](const Document&) { running().removeIf([id](const Build& build) { return build.id == id; }); });
    return future;
}
