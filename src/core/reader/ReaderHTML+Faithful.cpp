#include "core/reader/ReaderHTML.h"

#include "core/model/BookPages.h"

#include "core/documents/PlainText.h"
#include "core/html/HtmlDocument.h"
#include "core/html/HugePages.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <unordered_set>

namespace {

QString folderOf(const QUrl& fileURL)
{
    return QDir::cleanPath(QFileInfo(fileURL.toLocalFile()).path());
}

// The chapter folder below the book folder ("" at the top), or none when it lies elsewhere.
std::optional<QString> folderInBook(const QUrl& base, const QUrl& bundleDir)
{
    if (!base.isLocalFile() || !bundleDir.isLocalFile()) return std::nullopt;
    const QString folder = QDir::cleanPath(base.toLocalFile());
    const QString book = QDir::cleanPath(bundleDir.toLocalFile());
    if (folder == book) return QString();
    if (!folder.startsWith(book + u'/')) return std::nullopt;
    return folder.mid(book.size() + 1);
}

// A reference as a browser's URL parser reads it: tabs and line ends removed anywhere, control
// characters and spaces trimmed, backslashes as slashes.
QString browserForm(const QString& reference)
{
    QString s = reference;
    s.removeIf([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
    qsizetype from = 0;
    while (from < s.size() && (s[from].unicode() <= 0x20 || s[from].isSpace()))
        ++from;
    qsizetype to = s.size();
    while (to > from && (s[to - 1].unicode() <= 0x20 || s[to - 1].isSpace()))
        --to;
    s = s.mid(from, to - from);
    s.replace(u'\\', u'/');
    return s;
}

bool hasControlCharacter(const QString& s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Every component encoded, ":" included, so that no path reads as a scheme, and "," too, which
// separates the candidates of a source set.
QString encodedPath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(u'/'))
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part, "!$'()*+;=@")));
    return parts.join(u'/');
}

// A "%" stays as it is, as a browser leaves it, so that encoding twice changes nothing.
QString encodedFragment(const QString& fragment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(fragment, "!$&'()*+,;=:@/?"))
        .replace(u"%25"_qs, u"%"_qs);
}

// Names of attributes that hold an address: the ones HTML, SVG and MathML define, and any
// whose name says so.
bool isReferenceAttribute(const QString& localName)
{
    static const QStringList names = { u"href"_qs, u"src"_qs, u"srcset"_qs, u"imagesrcset"_qs, u"poster"_qs,
        u"data"_qs, u"action"_qs, u"formaction"_qs, u"background"_qs, u"cite"_qs, u"longdesc"_qs, u"ping"_qs,
        u"usemap"_qs, u"codebase"_qs, u"classid"_qs, u"archive"_qs, u"code"_qs, u"manifest"_qs, u"profile"_qs,
        u"icon"_qs, u"itemtype"_qs, u"itemid"_qs };
    static const QStringList endings
        = { u"src"_qs, u"href"_qs, u"srcset"_qs, u"action"_qs, u"url"_qs, u"uri"_qs };
    return names.contains(localName) || std::any_of(endings.begin(), endings.end(), [&](const QString& e) {
        return localName.endsWith(e);
    });
}

QString localNameOf(const QString& name)
{
    return name.mid(name.lastIndexOf(u':') + 1).toLower();
}

// Elements that load, embed or run something, or change how the rest of the page is read.
bool isDroppedElement(const HtmlElement& e)
{
    static const QStringList names
        = { u"script"_qs, u"noscript"_qs, u"style"_qs, u"link"_qs, u"meta"_qs, u"base"_qs, u"object"_qs,
              u"embed"_qs, u"applet"_qs, u"param"_qs, u"form"_qs, u"iframe"_qs, u"frame"_qs, u"frameset"_qs,
              u"portal"_qs, u"fencedframe"_qs, u"noembed"_qs, u"noframes"_qs, u"handler"_qs, u"listener"_qs };
    const QString& tag = e.tagName();
    const auto isLower = [](QChar c) { return c >= u'a' && c <= u'z'; };
    const bool plainName
        = !tag.isEmpty() && isLower(tag.front()) && std::all_of(tag.begin(), tag.end(), [&](QChar c) {
              return isLower(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u':'
                  || c == u'-';
          });
    if (!plainName || names.contains(tag)) return true;
    // An animation that sets an address, a handler or a style could bring back what was removed.
    static const QStringList animations
        = { u"set"_qs, u"animate"_qs, u"animatemotion"_qs, u"animatetransform"_qs, u"animatecolor"_qs };
    if (animations.contains(tag)) {
        const QString target = localNameOf(browserForm(e.attr(u"attributeName"_qs)));
        return isReferenceAttribute(target) || target.startsWith(u"on"_qs) || target == u"style"
            || target == u"base";
    }
    return false;
}

// An HTML element right inside SVG or MathML outside the points where HTML may appear there. The
// HTML parser never builds one (though our parser can, from a stray end tag); written out, it
// would read back outside the foreign element, so what was checked is not what is shown.
bool isStrayInForeignContent(const HtmlElement& e)
{
    const HtmlElement* parent = e.parent();
    if (e.elementNamespace() != HtmlElement::Namespace::Html || !parent) return false;
    const QString& tag = parent->tagName();
    switch (parent->elementNamespace()) {
    case HtmlElement::Namespace::Html:
        return false;
    case HtmlElement::Namespace::Svg:
        return tag != u"foreignobject" && tag != u"desc" && tag != u"title";
    case HtmlElement::Namespace::MathMl: {
        static const QStringList textPoints = { u"mi"_qs, u"mo"_qs, u"mn"_qs, u"ms"_qs, u"mtext"_qs };
        const QString encoding = parent->attr(u"encoding"_qs).toLower();
        return !textPoints.contains(tag)
            && !(tag == u"annotation-xml"
                && (encoding == u"text/html" || encoding == u"application/xhtml+xml"));
    }
    }
    return false;
}

void removeComments(HtmlNode& node)
{
    node.removeChildrenIf([](const HtmlNode* child) { return child->kind() == HtmlNode::Kind::Comment; });
}

// The attribute of the chapter markers the reader writes, by which it finds a chapter when a link
// leads to one: a book's own would send the link elsewhere.
bool isReaderMarkerAttribute(const QString& name)
{
    return name.compare(u"data-spine"_qs, Qt::CaseInsensitive) == 0;
}

// An attribute name of letters, digits, "_", ".", ":" and "-", not starting with a digit, "." or
// "-" or ":".
bool isPlainAttributeName(const QString& name)
{
    const auto isLetter
        = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    return !name.isEmpty() && isLetter(name.front()) && std::all_of(name.begin(), name.end(), [&](QChar c) {
        return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u':' || c == u'-';
    });
}

void sanitiseAttributes(HtmlElement& e, const QUrl& base, const QUrl& bundleDir)
{
    const QList<HtmlAttribute>& attributes = e.attributes();
    // Made only once an attribute goes or changes: most elements keep theirs as they are.
    std::optional<QList<HtmlAttribute>> kept;
    for (qsizetype i = 0; i < attributes.size(); ++i) {
        const HtmlAttribute& a = attributes[i];
        const QString local = localNameOf(a.name);
        std::optional<QString> value = a.value;
        // Handlers run script; a base or a document in an attribute changes what addresses mean.
        if (!isPlainAttributeName(a.name) || local.startsWith(u"on"_qs) || local == u"base"
            || local == u"srcdoc" || isReaderMarkerAttribute(a.name))
            value.reset();
        else if (local == u"srcset" || local == u"imagesrcset")
            value = ReaderHTML::resolveFaithfulSrcSet(a.value, base, bundleDir);
        else if (isReferenceAttribute(local))
            value = ReaderHTML::resolveFaithfulURL(a.value, base, bundleDir);
        else if (a.value.contains(u'('))
            value = ReaderHTML::faithfulCSS(a.value, base, bundleDir); // style, fill="url(...)", ...
        if (!kept && value == a.value) continue;
        if (!kept) kept = attributes.first(i);
        if (value) kept->append({ a.name, *value });
    }
    if (kept) e.setAttributes(*kept);
}

QString headStylesOf(const HtmlDocument& doc, const QUrl& base, const QUrl& bundleDir)
{
    const HtmlElement* head = doc.head();
    if (!head) return QString();
    QStringList styles;
    for (const HtmlElement* style : head->select(u"style"_qs).value_or(QList<HtmlElement*>())) {
        // It goes into a style element of the reader document, which only "</style" can end. The
        // escape changes how the text reads ("</*" opens no comment), so it comes before the
        // rewrite reads it; the rewrite writes no "</" of its own.
        const QString text = QString(style->data()).replace(u"</"_qs, u"<\\/"_qs);
        const QString css = ReaderHTML::faithfulCSS(text, base, bundleDir).trimmed();
        if (!css.isEmpty()) styles.append(css);
    }
    return styles.join(u'\n');
}

// What a page laid out by its author is laid out by: its viewport, the sheets it links and its
// style elements, those in an SVG drawing too, which hold its text's fonts and sizes.
void ownPageOf(
    const HtmlDocument& doc, const QUrl& base, const QUrl& bundleDir, ReaderHTML::FaithfulChapter& chapter)
{
    QStringList styles;
    for (const HtmlElement* e :
        doc.documentElement() ? doc.documentElement()->allElements() : QList<HtmlElement*>()) {
        const QString& tag = e->tagName();
        if (tag == u"meta" && e->attr(u"name"_qs).trimmed().compare(u"viewport"_qs, Qt::CaseInsensitive) == 0
            && !chapter.viewport.isValid()) {
            chapter.viewport = ReaderHTML::viewportSize(e->attr(u"content"_qs));
        } else if (tag == u"link" && e->parent() == doc.head()) {
            const QStringList rel = e->attr(u"rel"_qs).toLower().split(u' ', Qt::SkipEmptyParts);
            if (!rel.contains(u"stylesheet"_qs) || rel.contains(u"alternate"_qs)) continue;
            const auto link = ReaderHTML::resolveFaithfulURL(e->attr(u"href"_qs), base, bundleDir);
            const QString sheet = link.value_or(QString()).section(u'#', 0, 0);
            if (!sheet.isEmpty() && !chapter.sheets.contains(sheet)) chapter.sheets.append(sheet);
        } else if (tag == u"style") {
            const QString text = QString(e->data()).replace(u"</"_qs, u"<\\/"_qs);
            const QString css = ReaderHTML::faithfulCSS(text, base, bundleDir).trimmed();
            if (!css.isEmpty()) styles.append(css);
        }
    }
    chapter.pageStyles = styles.join(u'\n');
}

// The reader document around a body's HTML, in UTF-8, and where the body lies in it. The page is
// written once: it is what the read-back check parses, and the body in it is what is shown.
struct ReaderPage {
    QByteArray bytes;
    qsizetype bodyStart = 0;
    qsizetype bodyEnd = 0;
    QByteArrayView body() const { return QByteArrayView(bytes).sliced(bodyStart, bodyEnd - bodyStart); }
};

constexpr QByteArrayView readerPageStart = "<!DOCTYPE html><html><head></head><body>";
constexpr QByteArrayView readerPageEnd = "</body></html>";

// The code point of UTF-8 at `at`, with the bytes it takes; U+FFFD for what is not UTF-8.
std::pair<char32_t, qsizetype> codePointAt(QByteArrayView text, qsizetype at)
{
    const uchar lead = uchar(text[at]);
    const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return { 0xFFFD, 1 };
    if (length == 1) return { lead, 1 };
    char32_t c = lead & (0x7F >> length);
    for (qsizetype i = 1; i < length; ++i)
        c = (c << 6) | (uchar(text[at + i]) & 0x3F);
    return { c, length };
}

// Where the next "&" from `from` on starts none of the references the reader writes; -1 for none.
// UTF-8 keeps ASCII as it is, so bytes do.
qsizetype nextBareAmpersand(QByteArrayView text, qsizetype from)
{
    static constexpr QByteArrayView references[] = { "amp;", "lt;", "gt;", "quot;", "nbsp;", "#39;" };
    for (qsizetype at = text.indexOf('&', from); at >= 0; at = text.indexOf('&', at + 1)) {
        const QByteArrayView rest = text.sliced(at + 1);
        if (std::none_of(std::begin(references), std::end(references),
                [&](QByteArrayView reference) { return rest.startsWith(reference); }))
            return at;
    }
    return -1;
}

// `text` with each bare "&", the first at `at`, written "&amp;".
QByteArray bareAmpersandsEscaped(QByteArrayView text, qsizetype at)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    qsizetype done = 0;
    for (; at >= 0; at = nextBareAmpersand(text, at + 1)) {
        out += text.sliced(done, at + 1 - done);
        out += "amp;";
        done = at + 1;
    }
    out += text.sliced(done);
    return out;
}

// As QString::trimmed() and escapeBareAmpersands() leave a body's HTML, in UTF-8: the form the
// reader document's text holds it in. None where it is in that form already, as it most often is.
std::optional<QByteArray> settledBody(QByteArrayView html)
{
    const auto isSpace = [](char32_t c) { return c < 0x10000 && QChar::isSpace(c); };
    qsizetype from = 0;
    while (from < html.size()) {
        const auto [c, length] = codePointAt(html, from);
        if (!isSpace(c)) break;
        from += length;
    }
    qsizetype to = html.size();
    while (to > from) {
        qsizetype start = to - 1;
        while (start > from && (uchar(html[start]) & 0xC0) == 0x80)
            --start;
        if (!isSpace(codePointAt(html, start).first)) break;
        to = start;
    }
    const QByteArrayView trimmed = html.sliced(from, to - from);
    const qsizetype at = nextBareAmpersand(trimmed, 0);
    if (at < 0 && trimmed.size() == html.size()) return std::nullopt;
    return bareAmpersandsEscaped(trimmed, at);
}

// A form goes and what it holds takes its place: a form left open holds the rest of the chapter.
void unwrapForms(HtmlElement& body)
{
    std::unordered_set<const HtmlNode*> forms;
    std::vector<HtmlElement*> parents;
    for (HtmlElement* e : body.allElements()) {
        if (e != &body && e->elementNamespace() == HtmlElement::Namespace::Html && e->tagName() == u"form")
            forms.insert(e);
    }
    if (forms.empty()) return;
    std::unordered_set<const HtmlElement*> seen;
    for (HtmlElement* e : body.allElements()) {
        if (forms.contains(e) && !forms.contains(e->parent()) && seen.insert(e->parent()).second)
            parents.push_back(e->parent());
    }
    // Each parent's children are set once, however many forms it holds.
    std::vector<HtmlNode*> nodes;
    const auto expand = [&](const auto& self, HtmlNode* node) -> void {
        if (!forms.contains(node)) return nodes.push_back(node);
        const std::vector<HtmlNode*> held(node->childNodeVector().begin(), node->childNodeVector().end());
        node->setChildNodes({});
        for (HtmlNode* child : held)
            self(self, child);
    };
    for (HtmlElement* parent : parents) {
        nodes.clear();
        const std::vector<HtmlNode*> children(
            parent->childNodeVector().begin(), parent->childNodeVector().end());
        for (HtmlNode* child : children)
            expand(expand, child);
        parent->setChildNodes(nodes);
    }
}

// An object that shows a picture of the book is shown as the picture it is, where it is; its
// fallback text is the picture's alternative. Its address is checked as every image's is.
void objectsAsPictures(HtmlElement& body)
{
    for (HtmlElement* e : body.allElements()) {
        if (e->elementNamespace() != HtmlElement::Namespace::Html || e->tagName() != u"object"
            || e->attr(u"data"_qs).trimmed().isEmpty())
            continue;
        const QString fallback = e->text();
        e->setTagName(u"img"_qs);
        // What says how it is shown and named stays; what says what it embeds goes.
        static const QStringList kept = { u"id"_qs, u"class"_qs, u"title"_qs, u"lang"_qs, u"xml:lang"_qs,
            u"dir"_qs, u"style"_qs, u"width"_qs, u"height"_qs, u"data"_qs };
        e->removeAttrsIf([](const HtmlAttribute& a) { return !kept.contains(a.name.toLower()); });
        e->setAttr(u"src"_qs, e->attr(u"data"_qs));
        e->removeAttr(u"data"_qs);
        e->setAttr(u"alt"_qs, fallback);
        e->setChildNodes({});
    }
}

ReaderPage sanitisedTree(HtmlElement& body, const QUrl& base, const QUrl& bundleDir)
{
    unwrapForms(body);
    objectsAsPictures(body);
    // Taken out parent by parent, in one pass over each parent's children.
    std::unordered_set<const HtmlNode*> dropped;
    std::unordered_set<HtmlElement*> seen;
    std::vector<HtmlElement*> parents;
    for (HtmlElement* e : body.allElements()) {
        if (e == &body || !(isDroppedElement(*e) || isStrayInForeignContent(*e))) continue;
        if (seen.insert(e->parent()).second) parents.push_back(e->parent());
        dropped.insert(e);
    }
    for (HtmlElement* parent : parents)
        parent->removeChildrenIf([&](const HtmlNode* child) { return dropped.contains(child); });
    ReaderHTML::normaliseMath(body);
    for (HtmlElement* e : body.allElements()) {
        removeComments(*e);
        sanitiseAttributes(*e, base, bundleDir);
        // Text of these is written raw and can swallow the rest of the document; a pre shows it
        // the same way with its text escaped.
        if (e->elementNamespace() == HtmlElement::Namespace::Html
            && (e->tagName() == u"xmp" || e->tagName() == u"plaintext"))
            e->setTagName(u"pre"_qs);
    }
    ReaderPage page;
    page.bytes = readerPageStart.toByteArray();
    page.bodyStart = page.bytes.size();
    body.appendInnerHtmlUtf8(page.bytes);
    if (const auto settled = settledBody(QByteArrayView(page.bytes).sliced(page.bodyStart))) {
        page.bytes.truncate(page.bodyStart);
        page.bytes += *settled;
    }
    page.bodyEnd = page.bytes.size();
    page.bytes += readerPageEnd;
    return page;
}

// A body's HTML as the reader document reads it back.
std::unique_ptr<HtmlDocument> readBack(const ReaderPage& page)
{
    auto doc = HtmlDocument::parseUtf8(page.bytes);
    return doc && (*doc)->body() ? std::move(*doc) : nullptr;
}

// Whether the reader document reads the body's HTML back as the tree it was written from: the
// tree it builds is written out again, straight from the parser, and must give the same text.
bool readsBackAsItself(const ReaderPage& page)
{
    return HtmlDocument::parsedBodyHtmlIs(
        page.bytes, page.body(), [](const QByteArray& again) { return settledBody(again).value_or(again); });
}

// The body's text. A U+FEFF that starts it is the chapter's own character: the page around it
// comes first, so it is no byte order mark.
QString shown(const ReaderPage& page)
{
    const QByteArrayView body = page.body();
    if (body.isEmpty()) return QString();
    QString text;
    HugePages::reserve(text, body.size());
    text.resize(body.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    text.truncate(decoder.appendToBuffer(text.data(), body) - text.constData());
    return text;
}

// Takes the document, so that its tree is gone before the text is read back: a large chapter is
// then held in two trees at most, not three.
QString sanitisedBody(std::unique_ptr<HtmlDocument> doc, const QUrl& base, const QUrl& bundleDir)
{
    HtmlElement* body = doc->body();
    if (!body) return QString();
    ReaderPage page = sanitisedTree(*body, base, bundleDir);
    // Should the tree never settle, the words alone are shown.
    const QString words = body->text().trimmed();
    doc.reset();
    // Misnested tags leave trees that read back otherwise (a heading inside a heading, a link
    // inside a link). What is shown is that second reading, so it is sanitised in turn until the
    // text reads back as itself; its references are already relative to the book. What is shown
    // is the very text that was checked.
    for (int round = 0; round < 4; ++round) {
        if (readsBackAsItself(page)) return shown(page);
        const auto again = readBack(page);
        if (!again) break;
        page = sanitisedTree(*again->body(), bundleDir, bundleDir);
    }
    // Never settled: show the words alone rather than a tree nobody checked.
    ReaderPage wordsPage;
    wordsPage.bytes = readerPageStart.toByteArray() + "<p>" + words.toHtmlEscaped().toUtf8() + "</p>"
        + readerPageEnd.toByteArray();
    const auto settled = readBack(wordsPage);
    return settled ? shown(sanitisedTree(*settled->body(), bundleDir, bundleDir)) : QString();
}

// The reader's element at the start of a chapter's body that holds the direction and language the
// chapter declares, for its chapter element to take over.
const QString languageOpening = u"<tomelio-language"_qs;
const QString languageClosing = u"></tomelio-language>"_qs;

QString validDirection(const QString& value)
{
    const QString direction = value.trimmed().toLower();
    return direction == u"ltr" || direction == u"rtl" || direction == u"auto" ? direction : QString();
}

// A language tag: letters, then subtags of letters and digits.
QString validLanguage(const QString& value)
{
    static const QRegularExpression tag(u"^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*$"_qs);
    const QString language = value.trimmed();
    return tag.match(language).hasMatch() ? language : QString();
}

// The direction and language a chapter declares, as a browser reads them: the body's over the
// html element's, and on one element xml:lang over lang. Only valid values count.
QString declaredLanguage(const HtmlDocument& doc)
{
    QString direction;
    QString language;
    for (const HtmlElement* e : { doc.body(), doc.documentElement() }) {
        if (!e) continue;
        if (direction.isEmpty()) direction = validDirection(e->attr(u"dir"_qs));
        for (const QString& name : { u"xml:lang"_qs, u"lang"_qs }) {
            if (language.isEmpty() && e->hasAttr(name)) language = validLanguage(e->attr(name));
        }
    }
    if (direction.isEmpty() && language.isEmpty()) return QString();
    QString out = languageOpening;
    if (!direction.isEmpty()) out += u" dir=\""_qs + direction + u'"';
    if (!language.isEmpty()) out += u" lang=\""_qs + language + u'"';
    return out + languageClosing;
}

// Moves the direction and language at the start of `content`, where the chapter's body put them,
// onto `chapter`.
void takeLanguage(ReaderHTML::BookChapter& chapter)
{
    static const QRegularExpression element(
        u"^<tomelio-language(?: dir=\"(ltr|rtl|auto)\")?(?: lang=\"([A-Za-z0-9-]+)\")?></tomelio-language>"_qs);
    const QRegularExpressionMatch match = element.match(chapter.content);
    if (!match.hasMatch()) return;
    chapter.direction = match.captured(1);
    chapter.language = match.captured(2);
    chapter.content.remove(0, match.capturedLength());
}

// The chapter's direction and language, each followed by a space.
QString languageAttributes(const ReaderHTML::BookChapter& chapter)
{
    QString out;
    if (!chapter.direction.isEmpty()) out += u"dir=\""_qs + chapter.direction + u"\" "_qs;
    if (!chapter.language.isEmpty()) out += u"lang=\""_qs + chapter.language + u"\" "_qs;
    return out;
}

} // namespace

namespace ReaderHTML {

FaithfulChapter faithfulChapter(
    const QString& xhtml, const QUrl& spineFileURL, const QUrl& bundleDir, bool ownPage)
{
    // The check that the cleaned chapter reads back as written parses it once more.
    const HtmlDocument::SharedParserMemory parserMemory;
    auto doc = HtmlDocument::parseXhtml(xhtml);
    if (!doc) {
        FaithfulChapter refused;
        refused.tooLarge = doc.error().kind == HtmlError::Kind::TooLarge;
        return refused;
    }
    const QUrl base = QUrl::fromLocalFile(folderOf(spineFileURL));
    FaithfulChapter chapter;
    chapter.headStyles = headStylesOf(**doc, base, bundleDir);
    if (ownPage) ownPageOf(**doc, base, bundleDir, chapter);
    const QString language = declaredLanguage(**doc);
    chapter.body = sanitisedBody(std::move(*doc), base, bundleDir);
    if (!chapter.body.isEmpty()) {
        chapter.body.prepend(language);
        chapter.languageLength = language.size();
    }
    return chapter;
}

QSize viewportSize(const QString& content)
{
    int width = 0;
    int height = 0;
    for (const QString& pair : content.split(QRegularExpression(u"[,;]"_qs), Qt::SkipEmptyParts)) {
        const QString key = pair.section(u'=', 0, 0).trimmed().toLower();
        bool ok = false;
        const double value = pair.section(u'=', 1).trimmed().toDouble(&ok);
        // Larger than any screen is a size nobody means.
        if (!ok || !(value >= 1 && value <= 100000)) continue;
        if (key == u"width") width = qRound(value);
        if (key == u"height") height = qRound(value);
    }
    return width > 0 && height > 0 ? QSize(width, height) : QSize();
}

QString savedArticleBody(const QString& html)
{
    if (html.trimmed().isEmpty()) return {};
    // Stored with the library, which another program may change: cleaned as a chapter of a book
    // folder that holds nothing, so that it refers to nothing and runs nothing.
    const QUrl folder = QUrl::fromLocalFile(u"/article"_qs);
    const FaithfulChapter chapter = faithfulChapter(u"<html><body>"_qs + html + u"</body></html>"_qs,
        QUrl::fromLocalFile(u"/article/saved.html"_qs), folder);
    return chapter.body.trimmed().isEmpty() ? QString() : chapter.body;
}

QString spineMarker(const QUrl& fileURL, const QUrl& bundleDir)
{
    const QString path = relativePath(fileURL, bundleDir).value_or(fileURL.fileName());
    return u"<span data-spine=\""_qs + escape(path) + u"\"></span>"_qs;
}

QList<BookChapter> bookChapters(const QString& body, const QList<qsizetype>& chapterStarts)
{
    static const QString marker = u"<span data-spine=\""_qs;
    static const QString markerEnd = u"</span>"_qs;
    const double length = std::max<qsizetype>(1, body.size());
    QList<BookChapter> chapters;
    for (qsizetype i = 0; i < chapterStarts.size(); ++i) {
        // The first chapter takes anything before it.
        const qsizetype start = i == 0 ? 0 : chapterStarts[i];
        const qsizetype end = i + 1 < chapterStarts.size() ? chapterStarts[i + 1] : body.size();
        if (start < 0 || end < start || end > body.size()) return {};
        const QStringView text = QStringView(body).mid(start, end - start);
        BookChapter chapter;
        chapter.share = double(start) / length;
        const qsizetype split = text.startsWith(marker) ? text.indexOf(markerEnd) : -1;
        chapter.marker = split < 0 ? QString() : text.left(split + markerEnd.size()).toString();
        chapter.content = text.mid(chapter.marker.size()).toString();
        takeLanguage(chapter);
        // Text outside tags, at the reader column's characters to a line and its line height.
        qsizetype words = 0;
        bool inTag = false;
        for (const QChar c : text) {
            if (c == u'<')
                inTag = true;
            else if (c == u'>')
                inTag = false;
            else if (!inTag)
                ++words;
        }
        chapter.estimatedEm = 1 + qRound(double(words) * 0.03);
        // The reader's own page elements; a book's text has its angle brackets escaped.
        chapter.viewPages
            = text.count(u"<div data-picture-page="_qs) + text.count(u"<div data-fixed-page="_qs);
        chapters.append(std::move(chapter));
    }
    return chapters;
}

void placeByPages(QList<BookChapter>& chapters, qint64 totalPages)
{
    double pictures = 0;
    double words = 0;
    for (const BookChapter& chapter : chapters) {
        if (chapter.words < 0) return;
        pictures += double(chapter.picturePages);
        words += double(chapter.words);
    }
    // A count made otherwise than the chapters' leaves the text at least its words' pages.
    const double textPages = words <= 0 ? 0
        : double(totalPages) > pictures ? double(totalPages) - pictures
                                        : words / double(BookPages::wordsPerPage);
    double before = 0;
    QList<double> starts;
    for (const BookChapter& chapter : chapters) {
        starts.append(before);
        before += double(chapter.picturePages) + (words > 0 ? textPages * double(chapter.words) / words : 0);
    }
    if (before <= 0) return;
    for (qsizetype i = 0; i < chapters.size(); ++i)
        chapters[i].share = starts[i] / before;
}

QString chapterElement(
    const BookChapter& chapter, const QString& attribute, std::optional<qsizetype> waitingAs)
{
    // Written to read back as the same number: a page's start times the page count is that page.
    QString out = u"<tomelio-chapter "_qs + attribute + u"=\""_qs + QString::number(chapter.share, 'g', 17)
        + u"\" "_qs + languageAttributes(chapter);
    if (waitingAs) out += attribute + u"-wait=\""_qs + QString::number(*waitingAs) + u"\" "_qs;
    // Until first laid out, the element takes the estimated size (its height in horizontal writing,
    // its width in vertical, as long as its pages of pictures are views); then the engine keeps its
    // own. A placeholder holds that size even when laid out, so the engine never keeps a smaller one.
    const QString height = chapter.viewPages > 0
        ? u"calc(%1em + %2 * var(--reader-view,100vh))"_qs.arg(chapter.estimatedEm).arg(chapter.viewPages)
        : QString::number(chapter.estimatedEm) + u"em"_qs;
    out += u"style=\"display:block;content-visibility:auto;contain-intrinsic-size:auto "_qs + height
        + (waitingAs ? u";block-size:"_qs + height : QString()) + u"\">"_qs + chapter.marker;
    if (!waitingAs) out += chapter.content;
    return out + u"</tomelio-chapter>"_qs;
}

std::optional<QString> resolveFaithfulURL(const QString& reference, const QUrl& base, const QUrl& bundleDir)
{
    const QString s = browserForm(reference);
    if (s.isEmpty()) return QString();
    if (s.startsWith(u'#')) return u"#"_qs + encodedFragment(s.mid(1));
    static const QRegularExpression scheme(u"^[a-zA-Z][a-zA-Z0-9+.-]*:"_qs);
    if (s.startsWith(u'/') || scheme.match(s).hasMatch()) return std::nullopt;
    const std::optional<QString> folder = folderInBook(base, bundleDir);
    if (!folder) return std::nullopt;

    const qsizetype hash = s.indexOf(u'#');
    const QString beforeHash = hash < 0 ? s : s.left(hash);
    // A query means nothing to a file; it is left out.
    const QString path = beforeHash.left(beforeHash.indexOf(u'?'));
    const QString decoded = PlainText::percentDecoded(path).value_or(path);
    if (hasControlCharacter(decoded)) return std::nullopt;
    const QString clean = QDir::cleanPath(folder->isEmpty() ? decoded : *folder + u'/' + decoded);
    if (clean == u".." || clean.startsWith(u"../"_qs) || clean.startsWith(u'/')) return std::nullopt;
    QString out = clean.isEmpty() || clean == u"." ? u"./"_qs : encodedPath(clean);
    if (hash >= 0) out += u'#' + encodedFragment(s.mid(hash + 1));
    return out;
}

std::optional<QString> resolveFaithfulSrcSet(const QString& value, const QUrl& base, const QUrl& bundleDir)
{
    // Candidates as the source-set parser reads them: an address runs to white space, and one
    // that ends in commas has no descriptors; descriptors run to a comma outside parentheses.
    const auto isSpace
        = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; };
    QStringList kept;
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (isSpace(value[i]) || value[i] == u','))
            ++i;
        if (i >= n) break;
        const qsizetype start = i;
        while (i < n && !isSpace(value[i]))
            ++i;
        QString address = value.mid(start, i - start);
        QStringList descriptors;
        if (address.endsWith(u',')) {
            while (address.endsWith(u','))
                address.chop(1);
        } else {
            int depth = 0;
            const qsizetype from = i;
            while (i < n && (depth > 0 || value[i] != u',')) {
                if (value[i] == u'(') ++depth;
                if (value[i] == u')' && depth > 0) --depth;
                ++i;
            }
            descriptors = value.mid(from, i - from).simplified().split(u' ', Qt::SkipEmptyParts);
        }
        // Only plain width, density and height descriptors are kept, so nothing else can be
        // read as a further candidate.
        static const QRegularExpression descriptor(u"^[0-9]*\\.?[0-9]+(?:[eE][+-]?[0-9]+)?[wxh]$"_qs);
        const bool plain = std::all_of(descriptors.begin(), descriptors.end(),
            [](const QString& d) { return descriptor.match(d).hasMatch(); });
        const std::optional<QString> resolved = resolveFaithfulURL(address, base, bundleDir);
        if (plain && resolved && !resolved->isEmpty())
            kept.append((QStringList { *resolved } + descriptors).join(u' '));
    }
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(u", "_qs);
}

std::optional<QString> relativePath(const QUrl& fileURL, const QUrl& folder)
{
    if (!fileURL.isLocalFile()) return std::nullopt;
    const QString prefix = QDir::cleanPath(folder.toLocalFile()) + u'/';
    const QString path = QDir::cleanPath(fileURL.toLocalFile());
    if (!path.startsWith(prefix)) return std::nullopt;
    return path.mid(prefix.size());
}

QString escapeBareAmpersands(const QString& html)
{
    // Text without a bare ampersand, the usual case, is shared rather than copied.
    const QByteArray utf8 = html.toUtf8();
    const qsizetype at = nextBareAmpersand(utf8, 0);
    return at < 0 ? html : QString::fromUtf8(bareAmpersandsEscaped(utf8, at));
}

} // namespace ReaderHTML
