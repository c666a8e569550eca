#include "core/documents/EPUBParser.h"

#include "core/ProcessMemory.h"
#include "core/documents/ImageSniffer.h"
#include "core/documents/OutputBudget.h"
#include "core/documents/PlainText.h"
#include "core/reader/ReaderHTML.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

namespace {

bool isInside(const QString& cleanPath, const QString& folder)
{
    return cleanPath == folder || cleanPath.startsWith(folder + u'/');
}

// The file a path of the manifest names, or none when it would lie outside the book folder.
std::optional<QString> fileInBook(const QString& bundle, const QString& relative)
{
    const QString path = QDir::cleanPath(bundle + u'/' + relative);
    if (!isInside(path, bundle) || path == bundle) return std::nullopt;
    return path;
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

ZipError folderError(const QString& path, const QString& detail)
{
    return ZipError { ZipError::Kind::WriteFailed, path, detail };
}

// Chapters are sanitised on threads of their own. The global pool also scales images for the GUI
// thread, which waits for that work: behind a long book's chapters, a window would freeze.
QThreadPool& chapterPool()
{
    static ProcessMemory::TrackedPool pool;
    return pool;
}

// A chapter takes many times its size while it is cleaned, so chapters are cleaned side by side
// only up to this many kilobytes at once; a larger one is cleaned alone.
constexpr int chapterKilobytesAtOnce = 8 << 10;

// The file a chapter's picture reference names, when it is one in the book.
std::optional<QString> referencedFile(
    const QString& bundle, const QString& chapterHref, const QString& reference)
{
    // As the reader shows it: a query means nothing to a file.
    const QString path = reference.trimmed().section(u'#', 0, 0).section(u'?', 0, 0);
    if (path.isEmpty() || path.contains(u':') || path.startsWith(u'/')) return std::nullopt;
    const qsizetype slash = chapterHref.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : chapterHref.left(slash + 1);
    return fileInBook(bundle, folder + PlainText::percentDecoded(path).value_or(path));
}

// A picture the spine lists as a page of its own, as the reader shows it: the picture whole, behind
// the marker of the spine item, in an element the reader sizes it by; empty for anything that is
// not a picture.
QString picturePage(const QString& picture, const QString& spineFile, const QString& bundle)
{
    QFile image(picture);
    if (!image.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = image.read(4096);
    if (!ImageSniffer::isImage(head) && !ImageSniffer::isSvg(head)) return {};
    const QUrl bundleURL = QUrl::fromLocalFile(bundle);
    const auto source = ReaderHTML::resolveFaithfulURL(
        QString::fromUtf8(QUrl::toPercentEncoding(picture.mid(bundle.size() + 1), "/")), bundleURL,
        bundleURL);
    if (!source || source->isEmpty()) return {};
    return ReaderHTML::spineMarker(QUrl::fromLocalFile(spineFile), bundleURL)
        + u"<div data-picture-page=\"\"><img src=\""_qs + ReaderHTML::escape(*source)
        + u"\" alt=\"\"></div>"_qs;
}

// How the reader shows the picture a chapter's reference names.
EPUBParser::PictureShown shownPicture(
    const QString& bundle, const QString& chapterHref, const QString& reference)
{
    const auto path = referencedFile(bundle, chapterHref, reference);
    if (!path) return EPUBParser::PictureShown::none;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return EPUBParser::PictureShown::none;
    return EPUBParser::pictureShown(file.read(64 << 10));
}

// Left in a folder being unpacked until it goes in place, holding the folder's name: the mark
// that a folder so named is the app's own.
const QString unpackingMark = u".tomelio-unpacking"_qs;
const QString stagingSuffix = u"-partial-"_qs;

} // namespace

namespace EPUBParser {

bool isUnpackingLeftover(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink()) return false;
    // "." then a bundle's name, "EPUB-" and a book id, then the suffix and six random characters.
    const QString name = info.fileName();
    const qsizetype idLength = 36;
    const QString prefix = u".EPUB-"_qs;
    if (name.size() != prefix.size() + idLength + stagingSuffix.size() + 6 || !name.startsWith(prefix)
        || QUuid::fromString(QStringView(name).sliced(prefix.size(), idLength)).isNull()
        || QStringView(name).sliced(prefix.size() + idLength, stagingSuffix.size()) != stagingSuffix)
        return false;
    const QDir dir(folder);
    const QStringList inside
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (inside.isEmpty()) return true;
    const QFileInfo mark(dir.filePath(unpackingMark));
    if (!mark.isFile() || mark.isSymLink()) return false;
    return readFile(mark.filePath()) == name.toUtf8();
}

std::expected<EPUBManifest, EPUBError> readManifest(const QString& bundleDir)
{
    const QString bundle = QDir::cleanPath(bundleDir);
    const auto container = readFile(bundle + u"/META-INF/container.xml"_qs);
    if (!container) return std::unexpected(EPUBError::containerMissing());
    const auto package = packagePath(*container);
    if (!package) return std::unexpected(package.error());
    const QString& opfPath = *package;
    EPUBManifest manifest;
    manifest.opfBase = opfPath.left(std::max<qsizetype>(opfPath.lastIndexOf(u'/'), 0));

    const auto opfFile = fileInBook(bundle, PlainText::percentDecoded(opfPath).value_or(opfPath));
    const auto opf = opfFile ? readFile(*opfFile) : std::nullopt;
    if (!opf) return std::unexpected(EPUBError::opfMissing(opfPath));

    // Each item's href and media type; an item without a type is told by its bytes.
    QHash<QString, std::pair<QString, QString>> items;
    QList<std::pair<QString, QString>> spine; // each entry's idref and properties
    const XmlReading::Collected collected = XmlReading::collect(*opf, { u"item"_qs, u"itemref"_qs });
    if (collected.refused)
        return std::unexpected(
            collected.internalSubset ? EPUBError::documentTypeDefinition() : EPUBError::tooManyParts());
    for (const auto& map : collected.attrs) {
        if (map.contains(u"idref"_qs)) {
            if (map.value(u"linear"_qs) != u"no")
                spine.append({ map.value(u"idref"_qs), map.value(u"properties"_qs) });
        } else if (map.contains(u"id"_qs) && map.contains(u"href"_qs)) {
            const QString resolved = resolveHref(map.value(u"href"_qs), manifest.opfBase);
            items.insert(map.value(u"id"_qs), { resolved, map.value(u"media-type"_qs) });
            if (map.value(u"media-type"_qs) == u"text/css") manifest.cssHrefs.append(resolved);
        }
    }
    manifest.fixedLayout = isFixedLayoutBook(*opf);
    manifest.fixedViewport = fixedLayoutViewport(*opf);
    for (const auto& [id, properties] : spine) {
        if (const auto item = items.constFind(id); item != items.cend()) {
            manifest.spineHrefs.append(item->first);
            manifest.spineMediaTypes.append(item->second);
            manifest.spineFixed.append(isFixedLayoutItem(properties, manifest.fixedLayout));
        }
    }
    if (manifest.spineHrefs.isEmpty()) return std::unexpected(EPUBError::noSpineItems());
    return manifest;
}

bool hasSpineContent(const QString& bundleDir)
{
    const QString bundle = QDir::cleanPath(bundleDir);
    const auto manifest = readManifest(bundle);
    if (!manifest) return false;
    for (const QString& href : manifest->spineHrefs) {
        if (const auto file = fileInBook(bundle, href); file && QFileInfo::exists(*file)) return true;
    }
    return false;
}

std::expected<void, Failure> extractBundle(const QString& sourcePath, const QString& bundleDir)
{
    auto archive = ZipArchive::open(sourcePath);
    if (!archive) return std::unexpected(EPUBError::unreadableArchive());
    const QString bundle = QDir::cleanPath(QFileInfo(bundleDir).absoluteFilePath());
    const QString parent = QFileInfo(bundle).path();
    if (!QDir().mkpath(parent)) return std::unexpected(folderError(parent, u"cannot create the folder"_qs));
    if (QFileInfo(bundle).isDir()) {
        if (hasSpineContent(bundle)) return {};
        // A folder that is empty can be replaced; anything else is not ours to overwrite.
        if (!QDir(bundle).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return std::unexpected(ZipError { ZipError::Kind::DestinationExists, bundle, {} });
    } else if (QFileInfo(bundle).exists() || QFileInfo(bundle).isSymLink()) {
        return std::unexpected(ZipError { ZipError::Kind::DestinationExists, bundle, {} });
    }

    QTemporaryDir staging(parent + u"/."_qs + QFileInfo(bundle).fileName() + stagingSuffix + u"XXXXXX"_qs);
    if (!staging.isValid()) return std::unexpected(folderError(parent, staging.errorString()));
    const QString root = QDir::cleanPath(staging.path());
    QDir rootDir(root);
    // Marked first, so that start-up knows it from a folder of the user's should this stop midway.
    const QString mark = rootDir.filePath(unpackingMark);
    {
        QFile markFile(mark);
        if (!markFile.open(QIODevice::WriteOnly) || markFile.write(QFileInfo(root).fileName().toUtf8()) < 0)
            return std::unexpected(folderError(root, markFile.errorString()));
    }
    for (const ZipArchive::Entry& entry : archive->entries()) {
        // Links are never created, and nothing may land outside the folder.
        if (entry.kind == ZipArchive::EntryKind::SymbolicLink || entry.path.isEmpty()
            || QDir::isAbsolutePath(entry.path))
            continue;
        const QString relative = QDir::cleanPath(entry.path);
        if (relative == u".." || relative.startsWith(u"../"_qs)) continue;
        const QString target = QDir::cleanPath(root + u'/' + relative);
        if (!isInside(target, root)) continue;
        if (entry.kind == ZipArchive::EntryKind::Directory) {
            rootDir.mkpath(target);
            continue;
        }
        if (target == root || target == mark) continue;
        rootDir.mkpath(QFileInfo(target).path());
        if (auto done = archive->extract(entry, target); !done) return std::unexpected(done.error());
    }
    QFile::remove(mark);
    if (QFileInfo(bundle).isDir()) QDir().rmdir(bundle);
    if (!QDir().rename(root, bundle))
        return std::unexpected(folderError(bundle, u"cannot move the unpacked book into place"_qs));
    staging.setAutoRemove(false);
    return {};
}

std::expected<FaithfulSections, EPUBError> faithfulSections(const QString& bundleDir)
{
    const QString bundle = QDir::cleanPath(bundleDir);
    const auto manifest = readManifest(bundle);
    if (!manifest) return std::unexpected(manifest.error());
    const QUrl bundleURL = QUrl::fromLocalFile(bundle);
    struct SpineItem {
        QString href;
        QString media;
        bool fixed = false;
        qsizetype index = 0;
    };
    QList<SpineItem> spine;
    QSet<QString> chapterFiles;
    for (qsizetype i = 0; i < manifest->spineHrefs.size(); ++i) {
        spine.append({ manifest->spineHrefs[i], manifest->spineMediaTypes.value(i),
            manifest->spineFixed.value(i), i });
        if (!isMediaItem(spine.last().media)) chapterFiles.insert(spine.last().href);
    }
    qint64 chapterBytes = 0;
    for (const QString& href : chapterFiles) {
        if (const auto file = fileInBook(bundle, href)) chapterBytes += QFileInfo(*file).size();
    }
    OutputBudget budget(chapterBytes);
    QSemaphore atOnce(chapterKilobytesAtOnce);
    struct Chapter {
        QString headStyles;
        QString section;
        SpinePages pages;
        // The style sheets a page laid out at its own size links.
        QStringList sheets;
    };
    // Chapters are sanitised independently, so a long book takes a fraction of the time.
    const QList<Chapter> chapters = QtConcurrent::blockingMapped<QList<Chapter>>(
        &chapterPool(), spine, [&](const SpineItem& item) -> Chapter {
            ProcessMemory::reachThisThread();
            if (budget.spent()) return {};
            const auto file = fileInBook(bundle, item.href);
            if (!file) return {};
            const auto pictureChapter = [&](const QString& picture) -> Chapter {
                Chapter page { {}, picturePage(picture, *file, bundle), { 1, 0 }, {} };
                if (page.section.isEmpty() || !budget.spend(page.section.size() + 2)) return {};
                return page;
            };
            if (isMediaItem(item.media)) return pictureChapter(*file);
            const int kilobytes
                = int(std::clamp<qint64>(QFileInfo(*file).size() >> 10, 1, chapterKilobytesAtOnce));
            atOnce.acquire(kilobytes);
            const QSemaphoreReleaser release(atOnce, kilobytes);
            const auto bytes = readFile(*file);
            if (!bytes) return {};
            // A picture whose media type does not say so.
            if (isPictureItem(item.media, *bytes)) return pictureChapter(*file);
            if (!isTextItem(item.media, *bytes)) return {};
            const QString xhtml = chapterXhtml(*bytes);
            if (xhtml.trimmed().isEmpty()) return {};
            // The pages it makes, as the import counts them.
            bool showsPicture = false;
            const QString text = chapterText(xhtml, &showsPicture);
            // An SVG page is a picture itself, whatever it draws.
            if (ImageSniffer::isSvg(*bytes)) {
                Chapter page = pictureChapter(*file);
                if (!page.section.isEmpty())
                    page.pages = spinePages({ PictureShown::asPage }, PlainText::wordCount(text), item.fixed);
                return page;
            }
            QList<PictureShown> pictures;
            if (showsPicture) {
                for (const QString& reference : chapterPictures(xhtml))
                    pictures.append(shownPicture(bundle, item.href, reference));
            }
            const qint64 words = PlainText::wordCount(text);
            const SpinePages pages = item.fixed || !pictures.isEmpty()
                ? spinePages(pictures, words, item.fixed)
                : SpinePages { 0, words };
            const QUrl fileURL = QUrl::fromLocalFile(*file);
            const ReaderHTML::FaithfulChapter chapter
                = ReaderHTML::faithfulChapter(xhtml, fileURL, bundleURL, item.fixed);
            if (chapter.tooLarge) {
                budget.spendAll();
                return {};
            }
            // A page of pictures is shown as written, in an element the reader fits its pictures
            // to the view by, leaving room for about the lines of its words and the margins of its
            // blocks; words that fill the view by themselves share it with no picture, which keeps
            // its own size. A fixed page's own styles were written for its own viewport: where it
            // gives its size, it is laid out at that size with them, kept within it, and scaled into
            // the view; else they are left out. The language the chapter declares stays first,
            // outside any such element, for the chapter to take over.
            const QSize size = chapter.viewport.isValid() ? chapter.viewport : manifest->fixedViewport;
            const bool ownSize = item.fixed && size.isValid();
            const QString key = QString::number(item.index);
            QString section;
            if (!chapter.body.trimmed().isEmpty()) {
                section = ReaderHTML::spineMarker(fileURL, bundleURL);
                const QString language = chapter.body.first(chapter.languageLength);
                const QString body = chapter.body.sliced(chapter.languageLength);
                if (ownSize)
                    section += language + ReaderHTML::fixedPage(body, size, key, chapter.sheets);
                else if (item.fixed && pages.pictures > 0)
                    section += language + u"<div data-fixed-page=\"\">"_qs + body + u"</div>"_qs;
                else if (pages.pictures > 0)
                    section += language
                        + u"<div data-picture-page=\"\" style=\"--beside:min(%1em,"
                          "max(0px,(var(--reader-view,100vh) - 56px - %1em) * 1000))\">"_qs.arg(
                              6 + qRound(double(text.size()) * 0.03))
                        + body + u"</div>"_qs;
                else
                    section += chapter.body;
            }
            Chapter made { ownSize
                    ? ReaderHTML::scopedCSS(chapter.pageStyles, ReaderHTML::fixedPageScope(key))
                    : item.fixed ? QString()
                                 : chapter.headStyles,
                section, pages, ownSize ? chapter.sheets : QStringList() };
            // Joined with a line feed each.
            if (!budget.spend(made.headStyles.size() + made.section.size() + 2)) return {};
            return made;
        });
    if (budget.spent()) return std::unexpected(EPUBError::tooLong());
    QStringList headStyles;
    FaithfulSections result;
    // The style sheets of a fixed layout lay out its pages in their own viewport, which the reader's
    // page is not.
    for (const QString& href : manifest->fixedLayout ? QStringList() : manifest->cssHrefs) {
        // Relative to the book folder, where the reader document lives.
        if (const auto file = fileInBook(bundle, href); file && QFileInfo::exists(*file)) {
            const auto link = ReaderHTML::resolveFaithfulURL(
                QString::fromUtf8(QUrl::toPercentEncoding(file->mid(bundle.size() + 1), "/")), bundleURL,
                bundleURL);
            if (link) result.cssFileURLs.append(QUrl(*link));
        }
    }
    // The sheets of pages laid out at their own size, each once, within the pages that link it,
    // before the pages' own styles.
    QStringList sheets;
    for (const Chapter& chapter : chapters) {
        for (const QString& sheet : chapter.sheets) {
            if (sheets.contains(sheet)) continue;
            sheets.append(sheet);
            const auto file = fileInBook(bundle, QUrl::fromPercentEncoding(sheet.toUtf8()));
            if (!file || !QFileInfo(*file).isFile()) continue;
            // Its bytes make about as many characters, and are not read beyond what the book may
            // make.
            if (!budget.spend(QFileInfo(*file).size())) return std::unexpected(EPUBError::tooLong());
            const auto bytes = readFile(*file);
            if (!bytes) continue;
            const QString text = QString::fromUtf8(*bytes).replace(u"</"_qs, u"<\\/"_qs);
            const QString css = ReaderHTML::scopedCSS(
                ReaderHTML::faithfulCSS(text, QUrl::fromLocalFile(QFileInfo(*file).path()), bundleURL),
                ReaderHTML::fixedSheetScope(sheet));
            if (!budget.spend(css.size() + 1)) return std::unexpected(EPUBError::tooLong());
            headStyles.append(css);
        }
    }
    for (const Chapter& chapter : chapters) {
        if (!chapter.headStyles.isEmpty()) headStyles.append(chapter.headStyles);
        if (chapter.section.isEmpty()) continue;
        if (!result.body.isEmpty()) result.body += u'\n';
        result.chapterStarts.append(result.body.size());
        result.chapterPages.append(chapter.pages);
        result.body += chapter.section;
    }
    result.inlineCSS = headStyles.join(u'\n');
    return result;
}

} // namespace EPUBParser
