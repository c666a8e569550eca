#include "core/reader/ReaderHTML.h"

#include "core/documents/PlainText.h"
#include "core/html/HtmlDocument.h"
#include "core/html/HtmlSelector.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QStringList referenceAttributes = { u"href"_qs, u"src"_qs, u"xlink:href"_qs };

bool isInside(const QString& cleanPath, const QString& folder)
{
    return cleanPath == folder || cleanPath.startsWith(folder + u'/');
}

QString folderOf(const QUrl& fileURL)
{
    return QDir::cleanPath(QFileInfo(fileURL.toLocalFile()).path());
}

// A reference as a browser's URL parser reads it: tabs and line ends removed, control
// characters and spaces trimmed, backslashes as slashes.
QString browserForm(const QString& reference)
{
    QString s = reference;
    s.removeIf([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
    qsizetype from = 0;
    while (from < s.size() && (s[from].unicode() <= 0x20 || s[from].isSpace()))
        ++from;
    qsizetype to = s.size();
    while (to > from && s[to - 1].unicode() <= 0x20)
        --to;
    s = s.mid(from, to - from);
    s.replace(u'\\', u'/');
    return s;
}

QString headStylesOf(const HtmlDocument& doc)
{
    const HtmlElement* head = doc.head();
    if (!head) return QString();
    QStringList styles;
    for (const HtmlElement* style : head->select(u"style"_qs).value_or(QList<HtmlElement*>())) {
        const QString css = style->data().trimmed();
        if (!css.isEmpty()) styles.append(css);
    }
    return styles.join(u'\n');
}

void removeAll(const HtmlDocument& doc, const QString& selector)
{
    for (HtmlElement* e : doc.select(selector).value_or(QList<HtmlElement*>()))
        e->remove();
}

void resolveAttribute(HtmlElement* e, const QString& name, const QUrl& base)
{
    if (auto resolved = ReaderHTML::resolveFaithfulURL(e->attr(name), base)) e->setAttr(name, *resolved);
}

// Drops the candidates of a source set that leave the book; false when none is left.
bool keepSrcSetInside(HtmlElement* e, const QUrl& base, const QUrl& bundleDir)
{
    QStringList kept;
    bool dropped = false;
    for (const QString& candidate : e->attr(u"srcset"_qs).split(u',')) {
        const QString address = candidate.trimmed().section(QRegularExpression(u"[ \\t]+"_qs), 0, 0);
        if (ReaderHTML::staysInsideBook(address, base, bundleDir))
            kept.append(candidate.trimmed());
        else
            dropped = true;
    }
    if (dropped) e->setAttr(u"srcset"_qs, kept.join(u", "_qs));
    return !kept.isEmpty();
}

QString sanitisedBody(HtmlDocument& doc, const QUrl& spineFileURL, const QUrl& bundleDir)
{
    const QUrl base = QUrl::fromLocalFile(folderOf(spineFileURL));
    removeAll(doc, u"script, object, embed, form, iframe, base, noscript"_qs);
    removeAll(doc, u"body link, body style"_qs);
    const QList<HtmlElement*> elements = doc.allElements();
    for (HtmlElement* e : elements) {
        for (const QString& name : referenceAttributes) {
            if (e->hasAttr(name) && ReaderHTML::isScriptURL(e->attr(name))) e->removeAttr(name);
        }
    }
    for (HtmlElement* e : doc.select(u"img[src]"_qs).value_or(QList<HtmlElement*>()))
        resolveAttribute(e, u"src"_qs, base);
    for (HtmlElement* e : doc.select(u"image[href], image[xlink|href]"_qs).value_or(QList<HtmlElement*>()))
        resolveAttribute(e, e->hasAttr(u"href"_qs) ? u"href"_qs : u"xlink:href"_qs, base);
    for (HtmlElement* e : doc.select(u"source[src], source[srcset]"_qs).value_or(QList<HtmlElement*>())) {
        if (e->hasAttr(u"src"_qs)) resolveAttribute(e, u"src"_qs, base);
        if (e->hasAttr(u"srcset"_qs))
            e->setAttr(u"srcset"_qs, ReaderHTML::resolveFaithfulSrcSet(e->attr(u"srcset"_qs), base));
    }
    for (HtmlElement* e : elements) {
        // Event handlers go in the tree, so text that merely looks like one is kept.
        e->removeAttrsIf(
            [](const HtmlAttribute& a) { return a.name.startsWith(u"on"_qs, Qt::CaseInsensitive); });
        for (const QString& name : referenceAttributes) {
            if (e->hasAttr(name) && !ReaderHTML::staysInsideBook(e->attr(name), base, bundleDir))
                e->removeAttr(name);
        }
        if (e->hasAttr(u"srcset"_qs) && !keepSrcSetInside(e, base, bundleDir)) e->removeAttr(u"srcset"_qs);
    }
    const HtmlElement* body = doc.body();
    if (!body) return QString();
    const QString html = body->innerHtml().trimmed();
    return html.isEmpty() ? QString() : ReaderHTML::escapeBareAmpersands(html);
}

} // namespace

namespace ReaderHTML {

FaithfulChapter faithfulChapter(const QString& xhtml, const QUrl& spineFileURL, const QUrl& bundleDir)
{
    auto doc = HtmlDocument::parseXhtml(xhtml);
    if (!doc) return {};
    FaithfulChapter chapter;
    chapter.headStyles = headStylesOf(**doc);
    chapter.body = sanitisedBody(**doc, spineFileURL, bundleDir);
    return chapter;
}

QString faithfulHeadStyles(const QString& xhtml)
{
    auto doc = HtmlDocument::parseXhtml(xhtml);
    return doc ? headStylesOf(**doc) : QString();
}

QString faithfulEPUBBody(const QString& xhtml, const QUrl& spineFileURL, const QUrl& bundleDir)
{
    auto doc = HtmlDocument::parseXhtml(xhtml);
    return doc ? sanitisedBody(**doc, spineFileURL, bundleDir) : QString();
}

QString spineMarker(const QUrl& fileURL, const QUrl& bundleDir)
{
    const QString path = relativePath(fileURL, bundleDir).value_or(fileURL.fileName());
    return u"<span data-spine=\""_qs + escape(path) + u"\"></span>"_qs;
}

std::optional<QString> resolveFaithfulURL(const QString& reference, const QUrl& base)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QString lower = trimmed.toLower();
    for (const QString& kept : { u"data:"_qs, u"file:"_qs, u"http://"_qs, u"https://"_qs, u"#"_qs }) {
        if (lower.startsWith(kept)) return trimmed;
    }
    const qsizetype hash = trimmed.indexOf(u'#');
    const QString path = hash < 0 ? trimmed : trimmed.left(hash);
    const QString fragment = hash < 0 ? QString() : trimmed.mid(hash);
    const QString decoded = PlainText::percentDecoded(path).value_or(path);
    const QString absolute = QDir::isAbsolutePath(decoded) ? decoded : base.toLocalFile() + u'/' + decoded;
    return QUrl::fromLocalFile(QDir::cleanPath(absolute)).toString(QUrl::FullyEncoded) + fragment;
}

QString resolveFaithfulSrcSet(const QString& value, const QUrl& base)
{
    static const QRegularExpression spaces(u"[ \\t]+"_qs);
    QStringList candidates;
    for (const QString& candidate : value.split(u',')) {
        const QStringList pieces = candidate.trimmed().split(spaces, Qt::SkipEmptyParts);
        const std::optional<QString> resolved
            = pieces.isEmpty() ? std::nullopt : resolveFaithfulURL(pieces.first(), base);
        if (!resolved) {
            candidates.append(candidate);
            continue;
        }
        candidates.append((QStringList { *resolved } + pieces.mid(1)).join(u' '));
    }
    return candidates.join(u", "_qs);
}

std::optional<QString> relativePath(const QUrl& fileURL, const QUrl& folder)
{
    if (!fileURL.isLocalFile()) return std::nullopt;
    const QString prefix = QDir::cleanPath(folder.toLocalFile()) + u'/';
    const QString path = QDir::cleanPath(fileURL.toLocalFile());
    if (!path.startsWith(prefix)) return std::nullopt;
    return path.mid(prefix.size());
}

bool staysInsideBook(const QString& reference, const QUrl& base, const QUrl& bundleDir)
{
    const QString s = browserForm(reference);
    if (s.isEmpty() || s.startsWith(u'#')) return true;
    const QString book = QDir::cleanPath(bundleDir.toLocalFile());
    static const QRegularExpression scheme(u"^([a-zA-Z][a-zA-Z0-9+.-]*):"_qs);
    const QRegularExpressionMatch match = scheme.match(s);
    if (match.hasMatch()) {
        if (match.captured(1).compare(u"file"_qs, Qt::CaseInsensitive) != 0) return true;
        const QUrl url(s);
        return url.isValid() && url.host().isEmpty() && isInside(QDir::cleanPath(url.toLocalFile()), book);
    }
    if (s.startsWith(u"//"_qs))
        return false; // a network path, which a file page reads as another host's file
    QString path = s.left(s.indexOf(QRegularExpression(u"[?#]"_qs)));
    path = PlainText::percentDecoded(path).value_or(path);
    const QString absolute = path.startsWith(u'/') ? path : base.toLocalFile() + u'/' + path;
    return isInside(QDir::cleanPath(absolute), book);
}

bool isScriptURL(const QString& value)
{
    return browserForm(value).startsWith(u"javascript:"_qs, Qt::CaseInsensitive);
}

QString escapeBareAmpersands(const QString& html)
{
    static const QRegularExpression bare(u"&(?!(amp|lt|gt|quot|nbsp);|#39;)"_qs);
    QString out = html;
    out.replace(bare, u"&amp;"_qs);
    return out;
}

} // namespace ReaderHTML
