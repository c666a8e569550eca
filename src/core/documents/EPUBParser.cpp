#include "core/documents/EPUBParser.h"

#include "core/documents/CharacterReferences.h"
#include "core/documents/ImageSniffer.h"
#include "core/documents/OutputBudget.h"
#include "core/documents/PlainText.h"
#include "core/model/BookPages.h"
#include "core/reader/ReaderHTML.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {

const QString containerPath = u"META-INF/container.xml"_qs;

struct ManifestItem {
    QString href;
    QString media;
    QString props;
};

// Items in document order; a repeated identifier replaces the earlier item.
struct Manifest {
    QHash<QString, ManifestItem> items;
    QStringList order;

    void insert(const QString& id, const ManifestItem& item)
    {
        if (!items.contains(id)) order.append(id);
        items.insert(id, item);
    }
};

// An item without a media type is one still: what it is, its bytes tell.
bool isManifestItem(const XmlReading::Attributes& map)
{
    return map.contains(u"id"_qs) && map.contains(u"href"_qs);
}

ManifestItem itemOf(const XmlReading::Attributes& map)
{
    return { map.value(u"href"_qs), map.value(u"media-type"_qs), map.value(u"properties"_qs) };
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QString firstNonBlank(const QStringList& texts)
{
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QString();
}

// Whether a tag's text, after its "<", opens an element that shows a picture: img, object, or an
// SVG drawing or image, in any prefix and case.
bool opensPicture(QStringView tag)
{
    const auto inName = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'.' || c == u'-' || c == u':';
    };
    qsizetype end = 0;
    while (end < tag.size() && end < 16 && inName(tag[end]))
        ++end;
    QStringView name = tag.first(end);
    name = name.sliced(name.lastIndexOf(u':') + 1);
    for (const char* picture : { "img", "image", "object", "svg" }) {
        if (name.compare(QLatin1StringView(picture), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Every match of "<[^>]+>" becomes one space; whether one of them opens a picture is told too.
QString replaceTags(QStringView text, bool* showsPicture = nullptr)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = text.indexOf(u'<', i);
        if (lt < 0) {
            out += text.sliced(i);
            break;
        }
        out += text.sliced(i, lt - i);
        const qsizetype gt = text.indexOf(u'>', lt + 1);
        if (gt < 0) {
            out += text.sliced(lt);
            break;
        }
        if (gt == lt + 1) {
            out += u'<';
            i = lt + 1;
            continue;
        }
        if (showsPicture && !*showsPicture) *showsPicture = opensPicture(text.sliced(lt + 1, gt - lt - 1));
        out += u' ';
        i = gt + 1;
    }
    return out;
}

// An SVG document has no body: its root element is svg, in any prefix.
bool isSvgDocument(const QString& xml)
{
    static const QRegularExpression root(
        u"^(?:[\\s\\x{FEFF}]|<\\?[^>]*>|<!--.*?-->|<!DOCTYPE[^>\\[]*(?:\\[.*?\\])?\\s*>)*<(?:[\\w.-]+:)?svg[\\s/>]"_qs,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return root.match(xml).hasMatch();
}

bool isAsciiSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

bool isNameChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u'.' || c == u'-';
}

// The lower-cased qualified name at `at`, with at most one prefix, when it names an element whose
// text is never shown: a style, script, title, description or metadata. `at` moves past it.
std::optional<QString> hiddenName(QStringView xml, qsizetype& at)
{
    const auto nameEnd = [&](qsizetype from) {
        while (from < xml.size() && isNameChar(xml[from]))
            ++from;
        return from;
    };
    qsizetype local = at;
    qsizetype end = nameEnd(at);
    if (end > at && end < xml.size() && xml[end] == u':') {
        local = end + 1;
        end = nameEnd(local);
    }
    const QStringView name = xml.sliced(local, end - local);
    static const QString hidden[] = { u"style"_qs, u"script"_qs, u"title"_qs, u"desc"_qs, u"metadata"_qs };
    if (std::none_of(std::begin(hidden), std::end(hidden),
            [&](const QString& h) { return name.compare(h, Qt::CaseInsensitive) == 0; }))
        return std::nullopt;
    const QString qualified = xml.sliced(at, end - at).toString().toLower();
    at = end;
    return qualified;
}

// An SVG document without the elements whose text is never shown, each from its start tag to the
// first end tag of the same name after it, or to the end where none follows: the document is then
// malformed, and a browser shows nothing after it either. The end tags are found in one pass
// beforehand, and the end of a start tag is searched for only past where the last search ended, so
// that tags never closed cost no search to the end of the document each.
QString withoutHiddenSvgText(const QString& xml)
{
    struct Span {
        qsizetype start;
        qsizetype end;
    };
    QHash<QString, QList<Span>> ends;
    for (qsizetype lt = xml.indexOf(u"</"_qs); lt >= 0; lt = xml.indexOf(u"</"_qs, lt + 2)) {
        qsizetype at = lt + 2;
        const std::optional<QString> name = hiddenName(xml, at);
        if (!name) continue;
        while (at < xml.size() && isAsciiSpace(xml[at]))
            ++at;
        if (at < xml.size() && xml[at] == u'>') ends[*name].append({ lt, at + 1 });
    }

    QHash<QString, qsizetype> nextEnd;
    QString out;
    qsizetype copied = 0;
    // The first ">" at or after the position it was last searched from.
    qsizetype tagEnd = -1;
    for (qsizetype lt = xml.indexOf(u'<'); lt >= 0; lt = xml.indexOf(u'<', lt + 1)) {
        qsizetype at = lt + 1;
        const std::optional<QString> name = hiddenName(xml, at);
        if (!name || at >= xml.size()) continue;
        // The start tag: the name, then its end or white space and attributes; never self-closed.
        if (isAsciiSpace(xml[at])) {
            if (tagEnd < at) tagEnd = xml.indexOf(u'>', at);
            // No tag after this one ends either.
            if (tagEnd < 0) break;
            at = tagEnd;
            if (xml[at - 1] == u'/') continue;
        } else if (xml[at] != u'>') {
            continue;
        }
        out += QStringView(xml).sliced(copied, lt - copied);
        out += u' ';
        const auto spans = ends.constFind(*name);
        qsizetype& next = nextEnd[*name];
        while (spans != ends.cend() && next < spans->size() && spans->at(next).start <= at)
            ++next;
        if (spans == ends.cend() || next == spans->size()) return out;
        copied = spans->at(next).end;
        lt = copied - 1;
    }
    out += QStringView(xml).sliced(copied);
    return out;
}

// Reading a chapter's bytes as text.

// UTF-16 or UTF-32, as a byte-order mark shows or as the first character that is not white space,
// a "<", is written; UTF-8 for its byte-order mark.
std::optional<QStringConverter::Encoding> unicodeEncoding(QByteArrayView bytes)
{
    if (const auto marked = QStringConverter::encodingForData(bytes, u'<')) return marked;
    struct Form {
        QStringConverter::Encoding encoding;
        int width;
        bool bigEndian;
    };
    static constexpr Form forms[]
        = { { QStringConverter::Utf32LE, 4, false }, { QStringConverter::Utf32BE, 4, true },
              { QStringConverter::Utf16LE, 2, false }, { QStringConverter::Utf16BE, 2, true } };
    for (const Form& form : forms) {
        for (qsizetype at = 0; at + form.width <= bytes.size(); at += form.width) {
            char32_t unit = 0;
            for (int i = 0; i < form.width; ++i)
                unit = (unit << 8) | uchar(bytes[at + (form.bigEndian ? i : form.width - 1 - i)]);
            if (unit == U'<') return form.encoding;
            if (unit != U' ' && unit != U'\t' && unit != U'\n' && unit != U'\r') break;
        }
    }
    return std::nullopt;
}

// The name of the encoding a label stands for, as browsers read labels: the Latin-1 family as
// Windows-1252, whose C1 controls are never meant. None for the Unicode encodings, which an
// ASCII-compatible document that names them does not use.
std::optional<QByteArray> encodingOfLabel(QByteArray label)
{
    label = label.trimmed().toLower();
    if (label.startsWith("utf") || label.startsWith("ucs") || label.startsWith("unicode") || label.isEmpty())
        return std::nullopt;
    static const QSet<QByteArray> latin1 = { "ascii", "us-ascii", "ansi_x3.4-1968", "iso-8859-1", "iso8859-1",
        "iso88591", "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "cp819", "ibm819",
        "csisolatin1", "cp1252", "x-cp1252" };
    if (latin1.contains(label)) return QByteArray("windows-1252");
    if (label == "iso-8859-9" || label == "iso8859-9" || label == "latin5" || label == "l5")
        return QByteArray("windows-1254");
    if (label == "iso-8859-11" || label == "tis-620") return QByteArray("windows-874");
    return label;
}

// The encoding a document of an ASCII-compatible encoding names: in its XML declaration, or
// lacking one, in a meta element of its head.
std::optional<QByteArray> declaredEncoding(QByteArrayView bytes)
{
    QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 4096));
    static const QRegularExpression declaration(
        uR"(^\s*<\?xml\s[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"_qs);
    static const QRegularExpression meta(uR"(<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9._:-]+))"_qs,
        QRegularExpression::CaseInsensitiveOption);
    if (const qsizetype body = head.indexOf("<body"); body >= 0) head = head.first(body);
    const QString prolog = QString::fromLatin1(head);
    for (const QRegularExpression* pattern : { &declaration, &meta }) {
        const QRegularExpressionMatch match = pattern->match(prolog);
        if (match.hasMatch()) return encodingOfLabel(match.captured(1).toLatin1());
    }
    return std::nullopt;
}

// Whether the bytes, in the encoding they show, begin with a tag after white space.
bool beginsWithMarkup(QByteArrayView bytes)
{
    QStringDecoder decoder(unicodeEncoding(bytes).value_or(QStringConverter::Utf8));
    const QString start = decoder.decode(bytes.first(std::min<qsizetype>(bytes.size(), 256)));
    for (const QChar c : start) {
        if (!c.isSpace() && c != QChar(0xFEFF)) return c == u'<';
    }
    return false;
}

// Why a container or package document is refused.
EPUBError refusal(const XmlReading::Collected& collected)
{
    return collected.internalSubset ? EPUBError::documentTypeDefinition() : EPUBError::tooManyParts();
}

// What a picture page weighs against a book's budget: about its markup on the reader's page.
constexpr qint64 picturePageCharacters = 64;

// An entry's first bytes, up to `length`; the rest is not read.
QByteArray entryHead(ZipArchive& archive, const ZipArchive::Entry& entry, qsizetype length)
{
    QByteArray head;
    const auto read = archive.read(entry, [&](QByteArrayView bytes) {
        head += bytes.first(std::min<qsizetype>(bytes.size(), length - head.size()));
        return head.size() < length;
    });
    return read ? head : QByteArray();
}

// Enough of a picture's first bytes to tell its size by.
constexpr qsizetype pictureHeadLength = 64 << 10;

// The entry a chapter's picture reference names, when it is one in the book: never one of another
// place, nor one above the book's root.
std::optional<QString> pictureEntry(const QString& chapterPath, const QString& reference)
{
    const QString path = reference.trimmed().section(u'#', 0, 0).section(u'?', 0, 0);
    if (path.isEmpty() || path.contains(u':') || path.startsWith(u'/')) return std::nullopt;
    const QString folder = folderOf(chapterPath);
    const QString decoded = PlainText::percentDecoded(path).value_or(path);
    const QString clean = QDir::cleanPath(folder.isEmpty() ? decoded : folder + u'/' + decoded);
    if (clean == u".." || clean.startsWith(u"../"_qs) || clean.startsWith(u'/')) return std::nullopt;
    return clean;
}

// A media type without its parameters, in lower case.
QString bareMediaType(QStringView media)
{
    const qsizetype semicolon = media.indexOf(u';');
    return (semicolon < 0 ? media : media.first(semicolon)).trimmed().toString().toLower();
}

// Whether an item's media type names a document.
bool isDocumentType(QStringView mediaType)
{
    const QString type = bareMediaType(mediaType);
    return type == u"application/xhtml+xml" || type == u"text/html" || type == u"image/svg+xml";
}

} // namespace

namespace EPUBParser {

XmlReading::Collected collect(const QByteArray& xml, const QSet<QString>& elements)
{
    return XmlReading::collect(xml, elements);
}

std::expected<QString, EPUBError> packagePath(const QByteArray& containerXml)
{
    const XmlReading::Collected rootfiles = XmlReading::collect(containerXml, { u"rootfile"_qs });
    if (rootfiles.refused) return std::unexpected(refusal(rootfiles));
    if (rootfiles.attrs.isEmpty() || !rootfiles.attrs.first().contains(u"full-path"_qs))
        return std::unexpected(EPUBError::containerMissing());
    return rootfiles.attrs.first().value(u"full-path"_qs);
}

QString resolveHref(const QString& href, const QString& opfBase)
{
    const QString decoded = PlainText::percentDecoded(href).value_or(href);
    return opfBase.isEmpty() ? decoded : opfBase + u'/' + decoded;
}

QString chapterXhtml(const QByteArray& bytes)
{
    const auto unicode = unicodeEncoding(bytes);
    if (unicode && *unicode != QStringConverter::Utf8) {
        QStringDecoder decoder(*unicode);
        return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    // Bytes that are UTF-8 are read as such whatever the document says: text in a legacy encoding
    // is almost never UTF-8 too, and a book mislabelled so reads as it always has. The ISO-2022
    // encodings are the exception: they are 7-bit, so always UTF-8 too, and shift with escapes.
    if (unicode) return text;
    if (!utf8.hasError()) {
        if (!bytes.contains('\x1B')) return text;
        const auto name = declaredEncoding(bytes);
        if (!name || !(name->startsWith("iso-2022") || name->startsWith("csiso2022"))) return text;
        QStringDecoder declared(name->constData());
        return declared.isValid() ? declared.decode(bytes) : text;
    }
    if (const auto name = declaredEncoding(bytes)) {
        QStringDecoder declared(name->constData());
        if (declared.isValid()) return declared.decode(bytes);
    }
    return text;
}

bool isMediaItem(QStringView mediaType)
{
    const QString type = bareMediaType(mediaType);
    if (type == u"image/svg+xml") return false;
    return type.startsWith(u"image/"_qs) || type.startsWith(u"audio/"_qs) || type.startsWith(u"video/"_qs)
        || type.startsWith(u"font/"_qs);
}

bool isTextItem(QStringView mediaType, QByteArrayView bytes)
{
    if (ImageSniffer::isImage(bytes)) return false;
    if (isDocumentType(mediaType)) return true;
    return !isMediaItem(mediaType) && beginsWithMarkup(bytes);
}

bool isPictureItem(QStringView, QByteArrayView bytes)
{
    // No document begins with an image's bytes, whatever its type claims.
    return ImageSniffer::isImage(bytes);
}

QStringList chapterPictures(QStringView xml)
{
    QStringList pictures;
    const qsizetype n = xml.size();
    qsizetype svgDepth = 0;
    for (qsizetype lt = xml.indexOf(u'<'); lt >= 0 && lt + 1 < n; lt = xml.indexOf(u'<', lt + 1)) {
        const QStringView rest = xml.sliced(lt);
        if (rest.startsWith(u"<!--")) {
            lt = xml.indexOf(u"-->", lt + 4);
            if (lt < 0) break;
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            lt = xml.indexOf(u"]]>", lt + 9);
            if (lt < 0) break;
            continue;
        }
        const bool closing = xml[lt + 1] == u'/';
        qsizetype at = lt + (closing ? 2 : 1);
        const qsizetype nameStart = at;
        while (at < n && (isNameChar(xml[at]) || xml[at] == u':'))
            ++at;
        if (at == nameStart) continue;
        const QStringView qualified = xml.sliced(nameStart, at - nameStart);
        const QString local = qualified.sliced(qualified.lastIndexOf(u':') + 1).toString().toLower();
        // The end of the tag, past quoted values that may hold ">".
        qsizetype gt = at;
        for (QChar quote; gt < n; ++gt) {
            if (!quote.isNull()) {
                if (xml[gt] == quote) quote = QChar();
            } else if (xml[gt] == u'"' || xml[gt] == u'\'') {
                quote = xml[gt];
            } else if (xml[gt] == u'>') {
                break;
            }
        }
        const QStringView tag = xml.sliced(at, std::min(gt, n) - at);
        const bool empty = tag.endsWith(u'/');
        if (closing) {
            if (local == u"svg" && svgDepth > 0) --svgDepth;
        } else if (local == u"script" || local == u"style") {
            // Their text is not markup.
            const qsizetype end = xml.indexOf(u"</"_qs + qualified.toString(), gt, Qt::CaseInsensitive);
            if (!empty && end >= 0) gt = end;
        } else if (local == u"svg" && !empty) {
            ++svgDepth;
        } else if (local == u"img" || local == u"object" || (local == u"image" && svgDepth > 0)) {
            static const QRegularExpression attribute(
                u"(?:^|\\s)([\\w:.-]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>/]+))"_qs);
            const QStringList names = local == u"img" ? QStringList { u"src"_qs }
                : local == u"object"                  ? QStringList { u"data"_qs }
                                                      : QStringList { u"href"_qs, u"xlink:href"_qs };
            QString reference;
            for (auto it = attribute.globalMatch(tag.toString()); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                if (!names.contains(match.capturedView(1).toString().toLower())) continue;
                reference = match.captured(2) + match.captured(3) + match.captured(4);
                break;
            }
            pictures.append(reference.replace(u"&amp;"_qs, u"&"_qs));
        }
        if (gt >= n) break;
        lt = gt;
    }
    return pictures;
}

PictureShown pictureShown(QByteArrayView head)
{
    const bool raster = ImageSniffer::isImage(head);
    if (!raster && !ImageSniffer::isSvg(head)) return PictureShown::none;
    if (!raster) return PictureShown::asPage;
    QByteArray bytes = head.toByteArray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    // A size the head does not tell is taken for a page's: pictures too small for one are small
    // files, their size near their start.
    if (!size.isValid() || size.isEmpty()) return PictureShown::asPage;
    // As tall as the reader's column (38em of 18px) shows it, at most its own size.
    constexpr double column = 684;
    constexpr double pageTall = 300;
    const double shownHeight = size.height() * std::min(1.0, column / size.width());
    return shownHeight >= pageTall ? PictureShown::asPage : PictureShown::inText;
}

SpinePages spinePages(const QList<PictureShown>& pictures, qint64 words, bool fixed)
{
    words = std::max<qint64>(words, 0);
    if (fixed) {
        const bool shows = words > 0 || pictures.count(PictureShown::none) < pictures.size();
        return { shows ? 1 : 0, 0 };
    }
    // A page with no words is its pictures, whatever their size.
    const qint64 pages = words > 0 ? pictures.count(PictureShown::asPage)
                                   : pictures.size() - pictures.count(PictureShown::none);
    return { pages, std::max<qint64>(0, words - pages * BookPages::wordsPerPage) };
}

bool isFixedLayoutBook(const QByteArray& opf)
{
    const XmlReading::Collected metas = XmlReading::collect(opf, { u"meta"_qs });
    const QStringList texts = metas.textsByName.value(u"meta"_qs);
    for (qsizetype i = 0; i < std::min(metas.attrs.size(), texts.size()); ++i) {
        if (metas.attrs[i].value(u"property"_qs).trimmed() == u"rendition:layout"
            && texts[i].trimmed() == u"pre-paginated")
            return true;
    }
    return false;
}

QSize fixedLayoutViewport(const QByteArray& opf)
{
    const XmlReading::Collected metas = XmlReading::collect(opf, { u"meta"_qs });
    const QStringList texts = metas.textsByName.value(u"meta"_qs);
    for (qsizetype i = 0; i < std::min(metas.attrs.size(), texts.size()); ++i) {
        if (metas.attrs[i].value(u"property"_qs).trimmed() == u"rendition:viewport")
            return ReaderHTML::viewportSize(texts[i]);
    }
    return {};
}

bool isFixedLayoutItem(QStringView itemrefProperties, bool fixedLayoutBook)
{
    for (const QStringView property : itemrefProperties.split(u' ', Qt::SkipEmptyParts)) {
        if (property == u"rendition:layout-pre-paginated") return true;
        if (property == u"rendition:layout-reflowable") return false;
    }
    return fixedLayoutBook;
}

QString chapterText(QString xhtml, bool* showsPicture)
{
    static const QHash<QString, QString> five = { { u"lt"_qs, u"<"_qs }, { u"gt"_qs, u">"_qs },
        { u"quot"_qs, u"\""_qs }, { u"#39"_qs, u"'"_qs }, { u"amp"_qs, u"&"_qs } };
    QStringView span(xhtml);
    const qsizetype open = xhtml.indexOf(u"<body"_qs, 0, Qt::CaseInsensitive);
    const qsizetype close = open < 0 ? -1 : xhtml.indexOf(u"</body>"_qs, open, Qt::CaseInsensitive);
    if (close >= 0) {
        span = span.sliced(open, close + 7 - open);
    } else if (isSvgDocument(xhtml)) {
        xhtml = withoutHiddenSvgText(xhtml);
        span = xhtml;
    }
    QString text = replaceTags(span, showsPicture);
    xhtml = QString();
    // The text holds characters, as the page shows them: every named reference that HTML knows
    // means what it means there, whatever the document declares; numeric ones are decoded below.
    QHash<QString, QString> entities = CharacterReferences::namedIn(text, five);
    entities.insert(five);
    return PlainText::collapseWhiteSpace(CharacterReferences::decoded(std::move(text), entities));
}

std::expected<EPUBBook, Failure> parse(const QString& filePath)
{
    auto archive = ZipArchive::open(filePath);
    if (!archive) {
        if (archive.error().kind == ZipError::Kind::TooManyEntries)
            return std::unexpected(EPUBError::tooManyParts());
        return std::unexpected(EPUBError::unreadableArchive());
    }
    const auto containerEntry = archive->find(containerPath);
    if (!containerEntry) return std::unexpected(EPUBError::containerMissing());
    const auto container = archive->read(*containerEntry);
    if (!container) return std::unexpected(container.error());
    const auto opfPath = packagePath(*container);
    if (!opfPath) return std::unexpected(opfPath.error());
    const auto opfEntry = archive->find(*opfPath);
    if (!opfEntry) return std::unexpected(EPUBError::opfMissing(*opfPath));
    const auto opf = archive->read(*opfEntry);
    if (!opf) return std::unexpected(EPUBError::opfMissing(*opfPath));
    const QString opfBase = folderOf(*opfPath);

    const XmlReading::Collected package
        = XmlReading::collect(*opf, { u"item"_qs, u"itemref"_qs, u"title"_qs, u"creator"_qs });
    if (package.refused) return std::unexpected(refusal(package));
    Manifest manifest;
    QList<std::pair<QString, QString>> spine; // each entry's idref and properties
    for (const auto& map : package.attrs) {
        if (map.contains(u"idref"_qs)) {
            if (map.value(u"linear"_qs) != u"no")
                spine.append({ map.value(u"idref"_qs), map.value(u"properties"_qs) });
        } else if (isManifestItem(map)) {
            manifest.insert(map.value(u"id"_qs), itemOf(map));
        }
    }
    if (spine.isEmpty()) return std::unexpected(EPUBError::noSpineItems());
    const bool fixedBook = isFixedLayoutBook(*opf);

    struct Chapter {
        QString path;
        QString media;
        bool fixed = false;
    };
    QList<Chapter> chapters;
    for (const auto& [id, properties] : spine) {
        if (const auto item = manifest.items.constFind(id); item != manifest.items.cend())
            chapters.append(
                { resolveHref(item->href, opfBase), item->media, isFixedLayoutItem(properties, fixedBook) });
    }
    // What the book may make grows with the chapter bytes read, each file counted once: a header
    // may claim any size, and a chapter listed again adds nothing.
    OutputBudget budget(0);
    QSet<QString> counted;
    // Where the text of each item already read stands in the book's text: an item listed again is
    // taken from there, so that each is read and decoded once however often the spine lists it.
    QHash<std::pair<QString, QString>, std::pair<qsizetype, qsizetype>> placed;

    EPUBBook book;
    book.title = firstNonBlank(package.textsByName.value(u"title"_qs));
    const QString author = firstNonBlank(package.textsByName.value(u"creator"_qs));
    if (!author.isEmpty()) book.author = author;

    // Chapter by chapter into the text, each chapter's bytes and document gone before the next: a
    // long book's text is held once, not as chapters and again as their join. A picture in the
    // spine is a page of its own, without text; other media keep their place, empty.
    struct Shown {
        bool picture = false;
        bool document = false;
        // How the pictures a document shows are shown; its words, counted once needed.
        QList<PictureShown> pictures;
        qint64 words = -1;
    };
    QHash<std::pair<QString, QString>, Shown> shown;
    QHash<QString, PictureShown> pictureVerdicts;
    const auto verdict = [&](const QString& chapterPath, const QString& reference) {
        const std::optional<QString> path = pictureEntry(chapterPath, reference);
        if (!path) return PictureShown::none;
        if (const auto known = pictureVerdicts.constFind(*path); known != pictureVerdicts.cend())
            return *known;
        const auto entry = archive->find(*path);
        const PictureShown seen
            = entry ? pictureShown(entryHead(*archive, *entry, pictureHeadLength)) : PictureShown::none;
        pictureVerdicts.insert(*path, seen);
        return seen;
    };
    qint64 wordsOnPages = 0;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const std::pair<QString, QString> key { chapters[i].path, chapters[i].media };
        const auto place = placed.constFind(key);
        QString text;
        if (place != placed.cend()) {
            text = book.text.sliced(place->first, place->second);
        } else {
            Shown item;
            if (const auto entry = archive->find(key.first); entry && isMediaItem(key.second)) {
                item.picture = isPictureItem(key.second, entryHead(*archive, *entry, 16));
            } else if (entry) {
                if (const auto bytes = archive->read(*entry); bytes && isPictureItem(key.second, *bytes)) {
                    item.picture = true;
                } else if (bytes && isTextItem(key.second, *bytes)) {
                    if (!counted.contains(key.first)) {
                        counted.insert(key.first);
                        budget.earn(bytes->size());
                    }
                    QString xhtml = chapterXhtml(*bytes);
                    bool showsPicture = false;
                    text = chapterText(xhtml, &showsPicture);
                    item.document = true;
                    // An SVG page is a picture itself, whatever it draws.
                    if (ImageSniffer::isSvg(*bytes)) {
                        item.pictures.append(PictureShown::asPage);
                    } else if (showsPicture) {
                        for (const QString& reference : chapterPictures(xhtml))
                            item.pictures.append(verdict(key.first, reference));
                    }
                }
            }
            shown.insert(key, item);
        }
        Shown& item = shown[key];
        SpinePages pages { item.picture ? 1 : 0, 0 };
        if (item.document && (chapters[i].fixed || !item.pictures.isEmpty())) {
            if (item.words < 0) item.words = PlainText::wordCount(text);
            pages = spinePages(item.pictures, item.words, chapters[i].fixed);
            if (pages.pictures > 0) wordsOnPages += item.words - pages.words;
        }
        book.picturePages += pages.pictures;
        if (!budget.spend(pages.pictures * picturePageCharacters))
            return std::unexpected(EPUBError::tooLong());
        if (!budget.spend((i > 0 ? 2 : 0) + text.size())) return std::unexpected(EPUBError::tooLong());
        if (i > 0) book.text += u"\n\n"_qs;
        if (place == placed.cend()) placed.insert(key, { book.text.size(), text.size() });
        book.text += text;
    }
    if (book.title.isEmpty()) book.title = u"Untitled"_qs;
    book.wordCount = std::max<qint64>(0, PlainText::wordCount(book.text) - wordsOnPages);
    return book;
}

std::optional<QByteArray> coverData(const QString& filePath)
{
    auto archive = ZipArchive::open(filePath);
    if (!archive) return std::nullopt;
    const auto containerEntry = archive->find(containerPath);
    if (!containerEntry) return std::nullopt;
    const auto container = archive->read(*containerEntry);
    if (!container) return std::nullopt;
    const auto opfPath = packagePath(*container);
    if (!opfPath) return std::nullopt;
    const auto opfEntry = archive->find(*opfPath);
    if (!opfEntry) return std::nullopt;
    const auto opf = archive->read(*opfEntry);
    if (!opf) return std::nullopt;

    Manifest manifest;
    std::optional<QString> coverId;
    const XmlReading::Collected package = XmlReading::collect(*opf, { u"item"_qs, u"meta"_qs });
    if (package.refused) return std::nullopt;
    for (const auto& map : package.attrs) {
        if (isManifestItem(map))
            manifest.insert(map.value(u"id"_qs), itemOf(map));
        else if (map.value(u"name"_qs) == u"cover" && map.contains(u"content"_qs))
            coverId = map.value(u"content"_qs);
    }
    std::optional<ManifestItem> candidate;
    if (coverId && manifest.items.contains(*coverId)) {
        candidate = manifest.items.value(*coverId);
    } else {
        for (const QString& id : manifest.order) {
            if (manifest.items.value(id).props.contains(u"cover-image"_qs)) {
                candidate = manifest.items.value(id);
                break;
            }
        }
    }
    if (!candidate || !candidate->media.startsWith(u"image/"_qs) || candidate->media.contains(u"svg"_qs))
        return std::nullopt;
    const auto entry = archive->find(resolveHref(candidate->href, folderOf(*opfPath)));
    if (!entry || entry->size >= 10'000'000) return std::nullopt;
    const auto bytes = archive->read(*entry);
    if (!bytes || bytes->size() <= 64 || bytes->size() >= 10'000'000 || !ImageSniffer::isImage(*bytes))
        return std::nullopt;
    return *bytes;
}

} // namespace EPUBParser
