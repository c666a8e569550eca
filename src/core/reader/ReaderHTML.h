#pragma once
// The reader document: the one HTML page the session screen shows for EPUB, DOCX and text books,
// the bodies that go into it, and the sanitising of EPUB chapters shown faithfully.
#include "core/documents/DOCXBlock.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class HtmlElement;

namespace ReaderHTML {

// The document's title, which assistive technology names the page by, is `title` as text.
QString wrap(const QString& body, double scale, const QList<QUrl>& cssFileURLs, const QString& authorCSS,
    const QString& title = {});
// The CSS length for --reader-size, such as 18.0px.
QString fontSize(double scale);
// Safe for element content and double-quoted attribute values.
QString escape(const QString& text);
QString paragraphHTML(const QString& text);
// `html` unless it is blank, else the paragraphs of `text`.
QString textBody(const QString& html, const QString& text);
QList<QString> breakUp(const QString& paragraph, qsizetype limit, qsizetype target);
QString docxHTML(const QList<DOCXBlock>& blocks);

struct LinkTarget {
    QString spine; // path below the book folder, slash-separated, decoded
    std::optional<QString> fragment;
    bool operator==(const LinkTarget&) const = default;
};
// The chapter a clicked address names. bundleDir is the book folder's file address, or the
// address of the scheme that serves the folder; the clicked address must share its scheme and
// authority.
std::optional<LinkTarget> internalLinkTarget(const QUrl& url, const QUrl& bundleDir);

// Faithful EPUB chapters. Everything in a book is hostile: what these return refers to nothing
// outside bundleDir and runs no script. References are written relative to bundleDir, where
// the reader document lives; base is the folder of the chapter they were read from.

QString spineMarker(const QUrl& fileURL, const QUrl& bundleDir);
// One chapter of a book's sanitised body, as the reader document shows it: its spine marker, the
// rest of its content, the share of the body's text before it (0 to 1) and the height its text
// would take, in ems, to stand for it until it is laid out.
struct BookChapter {
    QString marker;
    QString content;
    double share = 0;
    qsizetype estimatedEm = 1;
    // Its picture pages and pages of a fixed layout, each at least a view tall.
    qsizetype viewPages = 0;
    // The pages a book's import counts for it: its pages of pictures, and its words beyond those;
    // words -1 where they are not known.
    qint64 picturePages = 0;
    qint64 words = -1;
    // The direction and language the chapter declares (valid values only), or empty text.
    QString direction;
    QString language;
};
// The chapters of `body`, each beginning at its offset in `chapterStarts` (the first at the start
// of the body); none when the offsets do not fit the body.
QList<BookChapter> bookChapters(const QString& body, const QList<qsizetype>& chapterStarts);
// Gives each chapter its share by the pages counted for it, so the page the reader reports is the
// page counted: a page of pictures is one of `totalPages`, and the text's pages, the rest, go to
// the chapters by their words. Chapters whose words are not known keep their shares.
void placeByPages(QList<BookChapter>& chapters, qint64 totalPages);
// The chapter in an element that carries its share in `attribute`, so a reader can place itself
// before the whole book has arrived or been laid out; the engine leaves it out of layout while it
// is away from the view. With `waitingAs`, the content is left out and the element carries the
// chapter's index in `attribute` + "-wait", for the reader to fill in later.
QString chapterElement(
    const BookChapter& chapter, const QString& attribute, std::optional<qsizetype> waitingAs = std::nullopt);
// A relative reference that lands inside bundleDir, percent-encoded and relative to it, with
// its fragment; a fragment alone as written; empty text for empty text. None for anything
// else (any scheme, an absolute or network path, a path that climbs out of the book).
std::optional<QString> resolveFaithfulURL(const QString& reference, const QUrl& base, const QUrl& bundleDir);
// The candidates of a source set that resolve, each with its descriptors; none when none do.
std::optional<QString> resolveFaithfulSrcSet(const QString& value, const QUrl& base, const QUrl& bundleDir);
// Style text with every reference CSS loads (url(), src(), image-set() and the like, @import)
// resolved, or replaced by "none" when it does not resolve.
QString faithfulCSS(const QString& css, const QUrl& base, const QUrl& bundleDir);
std::optional<QString> relativePath(const QUrl& fileURL, const QUrl& folder);

// A chapter's head styles, sanitised as faithfulCSS does, and the sanitised inner HTML of its
// body, from one parse.
struct FaithfulChapter {
    QString headStyles;
    QString body;
    // How many characters at the start of `body` declare the chapter's direction and language, for
    // its chapter element to take over: whatever wraps the body goes after them.
    qsizetype languageLength = 0;
    // Refused unread: more elements than a chapter's tree may hold.
    bool tooLarge = false;
    // For a page laid out by its author (`ownPage`): the size its viewport meta gives (invalid
    // when it gives none in pixels), the style sheets its head links (as resolveFaithfulURL
    // writes them) and every style element it holds, head and body, in order, sanitised.
    QSize viewport;
    QStringList sheets;
    QString pageStyles;
};
FaithfulChapter faithfulChapter(
    const QString& xhtml, const QUrl& spineFileURL, const QUrl& bundleDir, bool ownPage = false);
// The width and height of a viewport meta's content ("width=600, height=800"), in pixels;
// invalid unless both are plain positive numbers.
QSize viewportSize(const QString& content);

// A page laid out by its author, as the reader shows it: its body at `size`, in elements that
// stand for its html (named `key`, with the `sheets` it links) and body elements, scaled whole
// into one view.
QString fixedPage(const QString& body, QSize size, const QString& key, const QStringList& sheets);
// The selector of the element that stands for the html element of page `key`, and of every page
// that links `sheet`.
QString fixedPageScope(const QString& key);
QString fixedSheetScope(const QString& sheet);
// Sanitised style text whose rules apply only within `scope`: every selector is taken to the
// elements that stand for a page's html and body, or below them; rules of fonts, animations and
// the like are kept as they are, and imports go.
QString scopedCSS(const QString& css, const QString& scope);

// The formulas below `root` as the reader's math rules lay them out: a fenced group becomes a row
// of its fences, items and separators, and the white space between a formula's parts goes.
void normaliseMath(HtmlElement& root);

// The reader HTML an article was saved with, sanitised as a book's chapter is; empty when nothing
// of it is left to show.
QString savedArticleBody(const QString& html);

// Every "&" that does not start one of the entities the reader writes becomes "&amp;".
QString escapeBareAmpersands(const QString& html);

} // namespace ReaderHTML
