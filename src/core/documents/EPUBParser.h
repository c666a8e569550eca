#pragma once
// Reads EPUB files: the book's title, author and text straight from the archive, its cover,
// and the unpacked book folder the reader shows faithfully.
#include "core/documents/XmlReading.h"
#include "core/zip/ZipArchive.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <optional>
#include <variant>

struct EPUBBook {
    QString title; // never empty
    std::optional<QString> author;
    QString text;
    qint64 wordCount = 0;
    // Pages of pictures, as often as the spine lists them: pictures in the spine, pictures its
    // documents show as pages, and the pages of a fixed layout (see spinePages). The words they
    // carry are in `text` but not in `wordCount`.
    qint64 picturePages = 0;
};

class EPUBError {
public:
    // tooLong: more text or page than the book's OutputBudget; tooManyParts: more entries than
    // the archive reader lists, or a container or package with more elements than XmlReading
    // collects; documentTypeDefinition: a container or package with an internal subset.
    enum class Kind {
        opfMissing,
        itemMissing,
        unreadableArchive,
        containerMissing,
        noSpineItems,
        tooLong,
        tooManyParts,
        documentTypeDefinition
    };

    static EPUBError opfMissing(const QString& path) { return { Kind::opfMissing, path }; }
    static EPUBError itemMissing(const QString& path) { return { Kind::itemMissing, path }; }
    static EPUBError unreadableArchive() { return { Kind::unreadableArchive, {} }; }
    static EPUBError containerMissing() { return { Kind::containerMissing, {} }; }
    static EPUBError noSpineItems() { return { Kind::noSpineItems, {} }; }
    static EPUBError tooLong() { return { Kind::tooLong, {} }; }
    static EPUBError tooManyParts() { return { Kind::tooManyParts, {} }; }
    static EPUBError documentTypeDefinition() { return { Kind::documentTypeDefinition, {} }; }

    Kind kind() const { return m_kind; }
    // The package document's or entry's path for opfMissing and itemMissing.
    const QString& path() const { return m_path; }
    bool operator==(const EPUBError&) const = default;

private:
    EPUBError(Kind kind, QString path)
        : m_kind(kind)
        , m_path(std::move(path))
    {
    }
    Kind m_kind;
    QString m_path;
};

namespace EPUBParser {

// An EPUBError, or the archive reader's error where it is passed on unchanged.
using Failure = std::variant<EPUBError, ZipError>;

std::expected<EPUBBook, Failure> parse(const QString& filePath);
// The cover image's bytes, or none; never fails.
std::optional<QByteArray> coverData(const QString& filePath);
XmlReading::Collected collect(const QByteArray& xml, const QSet<QString>& elements);
// The package document's path as the container names it: containerMissing when it names none,
// tooManyParts or documentTypeDefinition when the container is refused.
std::expected<QString, EPUBError> packagePath(const QByteArray& containerXml);

// A chapter document's text: UTF-16 (or -32) where a byte-order mark or its first character,
// after white space, shows it; otherwise UTF-8 where the bytes are UTF-8 (but for a declared
// ISO-2022 encoding, whose bytes always are), else the encoding its XML declaration or, lacking one,
// a meta element of its head names. Each byte that does not decode
// reads as U+FFFD.
QString chapterXhtml(const QByteArray& bytes);
// Whether a spine item of this manifest media type (empty when it has none) with these bytes is a
// document to read as text: XHTML, HTML and SVG are; images, sound and video never are; any other
// item is where its bytes begin with markup.
bool isTextItem(QStringView mediaType, QByteArrayView bytes);
// Whether a spine item with these bytes is a picture, a page of its own: its bytes are an image,
// whatever its media type says.
bool isPictureItem(QStringView mediaType, QByteArrayView bytes);

// The pictures a chapter document shows: what each img, object and SVG image names, in order.
QStringList chapterPictures(QStringView xhtml);
// How the reader shows a picture of the book, told by its first bytes (some kilobytes): not at all
// (missing, not an image), in the text (a picture a few lines tall, such as an ornament or a
// symbol), or as a page of its own (one that fills much of a screen in the reader's column).
enum class PictureShown { none, inText, asPage };
PictureShown pictureShown(QByteArrayView head);
// The pages a spine document makes: the pictures it shows as pages (every picture it shows, when
// it has no words), each one page with up to a page of the words beside it, and the words beyond
// those, which count as text. A page of a fixed
// layout is one page when it shows anything, its words on it.
struct SpinePages {
    qint64 pictures = 0;
    qint64 words = 0;
    bool operator==(const SpinePages&) const = default;
};
SpinePages spinePages(const QList<PictureShown>& pictures, qint64 words, bool fixed);
// Whether the package lays its spine out as pages its author made (pre-paginated).
bool isFixedLayoutBook(const QByteArray& opf);
// The size the package gives the pages of its fixed layout (rendition:viewport), invalid when it
// gives none.
QSize fixedLayoutViewport(const QByteArray& opf);
// Whether a spine entry with these properties is such a page, in a book that is one or not.
bool isFixedLayoutItem(QStringView itemrefProperties, bool fixedLayoutBook);
// Whether a spine item of this media type is never read as text, whatever its bytes.
bool isMediaItem(QStringView mediaType);
// The plain text of one chapter document: body tags dropped, every numeric character reference
// and HTML named entity (with its semicolon) decoded as an HTML parser decodes it; white space
// collapsed.
// The document is taken so that its memory can go as soon as it is read. With `showsPicture`, also
// whether the text's markup opens an element that shows a picture, as chapterPictures counts them.
QString chapterText(QString xhtml, bool* showsPicture = nullptr);
// An href of the package document as an entry path: percent-decoded when it decodes, joined
// to the package folder.
QString resolveHref(const QString& href, const QString& opfBase);

struct EPUBManifest {
    QString opfBase;
    QStringList spineHrefs;
    QStringList cssHrefs;
    // The manifest media type of each of spineHrefs.
    QStringList spineMediaTypes;
    // Whether each of spineHrefs is a page its author laid out.
    QList<bool> spineFixed;
    bool fixedLayout = false;
    QSize fixedViewport;
    bool operator==(const EPUBManifest&) const = default;
};

// Unpacks the book into bundleDir, unless it already holds a chapter. Entries that would land
// outside the folder and links are skipped; the book is unpacked into a temporary sibling
// folder and renamed into place when complete, so a failure leaves nothing behind.
std::expected<void, Failure> extractBundle(const QString& sourcePath, const QString& bundleDir);
// Whether `folder` is one extractBundle unpacks into and an interrupted unpacking left behind:
// named as it names them, and empty or holding the mark it leaves there. A folder of the user's
// that is merely named alike is not.
bool isUnpackingLeftover(const QString& folder);
std::expected<EPUBManifest, EPUBError> readManifest(const QString& bundleDir);
bool hasSpineContent(const QString& bundleDir);

struct FaithfulSections {
    QString body;
    // Where each chapter, which starts with its spine marker, begins in `body`.
    QList<qsizetype> chapterStarts;
    // The pages each chapter makes, as the import counts them.
    QList<SpinePages> chapterPages;
    QList<QUrl> cssFileURLs;
    QString inlineCSS;
};
std::expected<FaithfulSections, EPUBError> faithfulSections(const QString& bundleDir);

} // namespace EPUBParser
