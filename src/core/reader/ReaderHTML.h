#pragma once
// The reader document: the one HTML page the session screen shows for EPUB, DOCX and text books,
// the bodies that go into it, and the sanitising of EPUB chapters shown faithfully.
#include "core/documents/DOCXBlock.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace ReaderHTML {

QString wrap(const QString& body, double scale, const QList<QUrl>& cssFileURLs, const QString& authorCSS);
// The CSS length for --reader-size, such as 18.0px.
QString fontSize(double scale);
// Safe for element content and double-quoted attribute values.
QString escape(const QString& text);
QString paragraphHTML(const QString& text);
QList<QString> breakUp(const QString& paragraph, qsizetype limit, qsizetype target);
QString docxHTML(const QList<DOCXBlock>& blocks);

struct LinkTarget {
    QString spine; // path below the book folder, slash-separated, decoded
    std::optional<QString> fragment;
    bool operator==(const LinkTarget&) const = default;
};
std::optional<LinkTarget> internalLinkTarget(const QUrl& url, const QUrl& bundleDir);

// Faithful EPUB chapters.
QString faithfulHeadStyles(const QString& xhtml);
// The sanitised inner HTML of the chapter's body. No reference is left that reaches outside
// bundleDir, and no script can run from it.
QString faithfulEPUBBody(const QString& xhtml, const QUrl& spineFileURL, const QUrl& bundleDir);
QString spineMarker(const QUrl& fileURL, const QUrl& bundleDir);
std::optional<QString> resolveFaithfulURL(const QString& reference, const QUrl& base);
QString resolveFaithfulSrcSet(const QString& value, const QUrl& base);
std::optional<QString> relativePath(const QUrl& fileURL, const QUrl& folder);

// A chapter's head styles and sanitised body from one parse.
struct FaithfulChapter {
    QString headStyles;
    QString body;
};
FaithfulChapter faithfulChapter(const QString& xhtml, const QUrl& spineFileURL, const QUrl& bundleDir);

// Whether a reference, read from a chapter in the folder base, stays inside bundleDir: a
// file address or relative path must land inside it; other schemes and fragments pass.
bool staysInsideBook(const QString& reference, const QUrl& base, const QUrl& bundleDir);
// Whether a link address would run script: "javascript:" after removing tabs and line ends
// anywhere and control characters and spaces in front, as browsers read it.
bool isScriptURL(const QString& value);
// Every "&" that does not start one of the entities the reader writes becomes "&amp;".
QString escapeBareAmpersands(const QString& html);

} // namespace ReaderHTML
