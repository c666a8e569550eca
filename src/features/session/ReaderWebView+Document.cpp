#include "features/session/ReaderWebView.h"

#include "core/ProcessMemory.h"
#include "core/documents/EPUBParser.h"
#include "core/reader/ReaderHTML.h"
#include "features/session/ReaderScheme.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFutureWatcher>
#include <QMutex>
#include <QSaveFile>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <memory>

namespace {

struct Build {
    quint64 id;
    QString folder;
    StoredText htmlBody;
    StoredText plainText;
    double scale;
    double startFraction;
    qint64 totalPages;
    QString title;
    QFuture<ReaderWebView::Document> future;
};

// Documents are built on threads of their own: the GUI thread waits for the global pool whenever
// Qt spreads a large fill or blend over it, and behind a long book's build a session's frames
// would freeze.
QThreadPool& documentPool()
{
    static ProcessMemory::TrackedPool pool;
    return pool;
}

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

// A book's sanitised chapters, ready to wrap at any text scale.
struct Sections {
    std::shared_ptr<const QList<ReaderHTML::BookChapter>> chapters;
    QList<QUrl> cssFileURLs;
    QString inlineCSS;
    // Unguessable, so no book can write chapter elements of its own that the reader would trust.
    QString positionAttribute;
};

struct Cached {
    QString folder;
    QByteArray fingerprint;
    std::shared_ptr<const Sections> sections;
};

// Sanitising a long book takes seconds; the last books shown are kept for the next session.
constexpr qsizetype cachedBooks = 2;
QMutex cacheLock;
QList<Cached> cache;

// Every file of the book folder with its size and time, apart from the reader document itself:
// any change to the book makes a new build.
QByteArray fingerprint(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QString own = QDir(folder).filePath(QString::fromLatin1(ReaderScheme::documentName));
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == own) continue;
        const QFileInfo info = it.fileInfo();
        lines.append(path + u'\t' + QString::number(info.size()) + u'\t'
            + QString::number(info.lastModified().toMSecsSinceEpoch()));
    }
    lines.sort();
    return QCryptographicHash::hash(lines.join(u'\n').toUtf8(), QCryptographicHash::Sha256);
}

std::shared_ptr<const Sections> sectionsOf(const QUrl& bundleDir)
{
    const QString folder = QDir::cleanPath(bundleDir.toLocalFile());
    const QByteArray print = fingerprint(folder);
    {
        const QMutexLocker lock(&cacheLock);
        for (const Cached& c : std::as_const(cache))
            if (c.folder == folder && c.fingerprint == print) return c.sections;
    }
    auto built = EPUBParser::faithfulSections(folder);
    if (!built || built->body.trimmed().isEmpty()) return nullptr;
    QList<ReaderHTML::BookChapter> listed = ReaderHTML::bookChapters(built->body, built->chapterStarts);
    if (listed.isEmpty() || listed.size() != built->chapterPages.size()) return nullptr;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        listed[i].picturePages = built->chapterPages[i].pictures;
        listed[i].words = built->chapterPages[i].words;
    }
    auto chapters = std::make_shared<const QList<ReaderHTML::BookChapter>>(std::move(listed));
    const QString attribute = u"data-at-"_qs + QUuid::createUuid().toString(QUuid::Id128).left(12);
    auto sections = std::make_shared<const Sections>(
        Sections { chapters, relativeToBook(built->cssFileURLs, bundleDir), built->inlineCSS, attribute });
    const QMutexLocker lock(&cacheLock);
    cache.removeIf([&](const Cached& c) { return c.folder == folder; });
    cache.prepend({ folder, print, sections });
    if (cache.size() > cachedBooks) cache.resize(cachedBooks);
    return sections;
}

// The chapters served with the document: those around `startFraction`. The others follow once
// it is shown, so the bookmark's page shows at once however long the book.
constexpr qsizetype chaptersBefore = 1;
constexpr qsizetype chaptersAfter = 2;

// The document of `sections` whole, and as served: the chapters around `startFraction`, and
// placeholders for the others.
std::pair<QByteArray, QByteArray> documentOf(
    const Sections& sections, double scale, double startFraction, const QString& title, qint64 totalPages)
{
    QList<ReaderHTML::BookChapter> chapters = *sections.chapters;
    ReaderHTML::placeByPages(chapters, totalPages);
    qsizetype bookmark = 0;
    while (bookmark + 1 < chapters.size() && chapters[bookmark + 1].share <= startFraction)
        ++bookmark;
    QString body;
    QString served;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const QString element = ReaderHTML::chapterElement(chapters[i], sections.positionAttribute);
        body += element;
        served += i >= bookmark - chaptersBefore && i <= bookmark + chaptersAfter
            ? element
            : ReaderHTML::chapterElement(chapters[i], sections.positionAttribute, i);
    }
    const auto document = [&](const QString& content) {
        return ReaderHTML::wrap(content, scale, sections.cssFileURLs, sections.inlineCSS, title).toUtf8();
    };
    return { document(body), document(served) };
}

// The document of the book unpacked in `bundleDir`, as the inputs ask for it.
std::optional<ReaderWebView::Document> bookDocument(
    const QUrl& bundleDir, const ReaderWebView::Inputs& inputs)
{
    const std::shared_ptr<const Sections> sections = sectionsOf(bundleDir);
    if (!sections) return std::nullopt;
    const auto [text, served]
        = documentOf(*sections, inputs.scale, inputs.startFraction, inputs.title, inputs.totalPages);
    QSaveFile file(QDir(bundleDir.toLocalFile()).filePath(QString::fromLatin1(ReaderScheme::documentName)));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return std::nullopt;
    return ReaderWebView::Document { text, ReaderScheme::withPolicy(served), true, inputs.scale,
        sections->positionAttribute, sections->chapters };
}

// A long text is served in sections of about this many characters, as a book's chapters are, so
// that its first page shows at once however long it is: the engine takes seconds to lay out
// megabytes.
constexpr qsizetype sectionLength = 100'000;

// The sections of a text body, cut only between two of its top-level paragraphs or headings; none
// for a body too short to need them.
std::shared_ptr<const Sections> textSections(const QString& body)
{
    if (body.size() <= 2 * sectionLength) return nullptr;
    QList<qsizetype> starts { 0 };
    for (qsizetype at = body.indexOf(u'\n', sectionLength); at >= 0 && at + 1 < body.size();
         at = body.indexOf(u'\n', at + 1)) {
        const QStringView before = QStringView(body).left(at);
        const QStringView after = QStringView(body).mid(at + 1);
        if (!(before.endsWith(u"</p>") || before.endsWith(u"</h2>"))
            || !(after.startsWith(u"<p>") || after.startsWith(u"<h2>")))
            continue;
        starts.append(at + 1);
        at = std::min(body.size(), at + sectionLength);
    }
    if (starts.size() < 2) return nullptr;
    auto chapters
        = std::make_shared<const QList<ReaderHTML::BookChapter>>(ReaderHTML::bookChapters(body, starts));
    if (chapters->isEmpty()) return nullptr;
    const QString attribute = u"data-at-"_qs + QUuid::createUuid().toString(QUuid::Id128).left(12);
    return std::make_shared<const Sections>(Sections { chapters, {}, {}, attribute });
}

} // namespace

ReaderWebView::Document ReaderWebView::makeDocument(const Inputs& inputs)
{
    ProcessMemory::reachThisThread();
    if (inputs.bundleDir) {
        if (auto document = bookDocument(*inputs.bundleDir, inputs)) return *document;
    }
    const QString body = ReaderHTML::textBody(inputs.htmlBody.toString(), inputs.plainText.toString());
    if (const std::shared_ptr<const Sections> sections = textSections(body)) {
        const auto [text, served]
            = documentOf(*sections, inputs.scale, inputs.startFraction, inputs.title, inputs.totalPages);
        return { text, ReaderScheme::withPolicy(served), false, inputs.scale, sections->positionAttribute,
            sections->chapters };
    }
    const QByteArray document = ReaderHTML::wrap(body, inputs.scale, {}, {}, inputs.title).toUtf8();
    return { document, ReaderScheme::withPolicy(document), false, inputs.scale, {}, {} };
}

QFuture<ReaderWebView::Document> ReaderWebView::buildDocument(const Inputs& inputs)
{
    const QString folder = inputs.bundleDir ? QDir::cleanPath(inputs.bundleDir->toLocalFile()) : QString();
    for (const Build& build : running()) {
        if (build.folder == folder && build.scale == inputs.scale
            && build.startFraction == inputs.startFraction && build.totalPages == inputs.totalPages
            && build.title == inputs.title && build.htmlBody.isSameAs(inputs.htmlBody)
            && build.plainText.isSameAs(inputs.plainText))
            return build.future;
    }
    static quint64 lastID = 0;
    const quint64 id = ++lastID;
    QFuture<Document> future = QtConcurrent::run(&documentPool(), makeDocument, inputs);
    running().append({ id, folder, inputs.htmlBody, inputs.plainText, inputs.scale, inputs.startFraction,
        inputs.totalPages, inputs.title, future });
    // Once done, the next load decision builds afresh.
    future.then(QCoreApplication::instance(),
        [id](const Document&) { running().removeIf([id](const Build& build) { return build.id == id; }); });
    return future;
}
