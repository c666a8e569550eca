#include "core/documents/EPUBParser.h"

#include "core/documents/ImageSniffer.h"
#include "core/documents/OutputBudget.h"
#include "core/documents/PlainText.h"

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

bool isManifestItem(const XmlReading::Attributes& map)
{
    return map.contains(u"media-type"_qs) && map.contains(u"id"_qs) && map.contains(u"href"_qs);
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

// Every match of "<[^>]+>" becomes one space.
QString replaceTags(QStringView text)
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
// first end tag of the same name after it. The end tags are found in one pass beforehand, so that
// a start tag never closed costs no search to the end of the document.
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
    if (ends.isEmpty()) return xml;

    QHash<QString, qsizetype> nextEnd;
    QString out;
    qsizetype copied = 0;
    for (qsizetype lt = xml.indexOf(u'<'); lt >= 0; lt = xml.indexOf(u'<', lt + 1)) {
        qsizetype at = lt + 1;
        const std::optional<QString> name = hiddenName(xml, at);
        if (!name || at >= xml.size()) continue;
        // The start tag: the name, then its end or white space and attributes; never self-closed.
        if (isAsciiSpace(xml[at])) {
            at = xml.indexOf(u'>', at);
            if (at < 0 || xml[at - 1] == u'/') continue;
        } else if (xml[at] != u'>') {
            continue;
        }
        const auto spans = ends.constFind(*name);
        if (spans == ends.cend()) continue;
        qsizetype& next = nextEnd[*name];
        while (next < spans->size() && spans->at(next).start <= at)
            ++next;
        if (next == spans->size()) continue;
        out += QStringView(xml).sliced(copied, lt - copied);
        out += u' ';
        copied = spans->at(next).end;
        lt = copied - 1;
    }
    out += QStringView(xml).sliced(copied);
    return out;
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
    if (rootfiles.refused) return std::unexpected(EPUBError::tooComplex());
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
    const auto encoding = QStringConverter::encodingForData(bytes, u'<');
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

QString chapterText(QString xhtml)
{
    QStringView span(xhtml);
    const qsizetype open = xhtml.indexOf(u"<body"_qs, 0, Qt::CaseInsensitive);
    const qsizetype close = open < 0 ? -1 : xhtml.indexOf(u"</body>"_qs, open, Qt::CaseInsensitive);
    if (close >= 0) {
        span = span.sliced(open, close + 7 - open);
    } else if (isSvgDocument(xhtml)) {
        xhtml = withoutHiddenSvgText(xhtml);
        span = xhtml;
    }
    QString text = replaceTags(span);
    xhtml = QString();
    text.replace(u"&lt;"_qs, u"<"_qs);
    text.replace(u"&gt;"_qs, u">"_qs);
    text.replace(u"&quot;"_qs, u"\""_qs);
    text.replace(u"&#39;"_qs, u"'"_qs);
    text.replace(u"&amp;"_qs, u"&"_qs);
    return PlainText::collapseWhiteSpace(text);
}

std::expected<EPUBBook, Failure> parse(const QString& filePath)
{
    auto archive = ZipArchive::open(filePath);
    if (!archive) return std::unexpected(EPUBError::unreadableArchive());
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
    if (package.refused) return std::unexpected(EPUBError::tooComplex());
    Manifest manifest;
    QStringList spine;
    for (const auto& map : package.attrs) {
        if (isManifestItem(map))
            manifest.insert(map.value(u"id"_qs), itemOf(map));
        else if (map.contains(u"idref"_qs) && map.value(u"linear"_qs) != u"no")
            spine.append(map.value(u"idref"_qs));
    }
    if (spine.isEmpty()) return std::unexpected(EPUBError::noSpineItems());

    QStringList chapterPaths;
    for (const QString& id : spine) {
        if (manifest.items.contains(id))
            chapterPaths.append(resolveHref(manifest.items.value(id).href, opfBase));
    }
    qint64 chapterBytes = 0;
    for (const QString& path : QSet<QString>(chapterPaths.cbegin(), chapterPaths.cend())) {
        if (const auto entry = archive->find(path)) chapterBytes += entry->size;
    }
    OutputBudget budget(chapterBytes);

    EPUBBook book;
    book.title = firstNonBlank(package.textsByName.value(u"title"_qs));
    const QString author = firstNonBlank(package.textsByName.value(u"creator"_qs));
    if (!author.isEmpty()) book.author = author;

    // Chapter by chapter into the text, each chapter's bytes and document gone before the next: a
    // long book's text is held once, not as chapters and again as their join.
    for (qsizetype i = 0; i < chapterPaths.size(); ++i) {
        std::optional<QString> xhtml;
        if (const auto entry = archive->find(chapterPaths[i])) {
            if (const auto bytes = archive->read(*entry)) xhtml = chapterXhtml(*bytes);
        }
        const QString text = xhtml ? chapterText(std::move(*xhtml)) : QString();
        if (!budget.spend((i > 0 ? 2 : 0) + text.size())) return std::unexpected(EPUBError::tooLong());
        if (i > 0) book.text += u"\n\n"_qs;
        book.text += text;
    }
    if (book.title.isEmpty()) book.title = u"Untitled"_qs;
    book.wordCount = PlainText::wordCount(book.text);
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
