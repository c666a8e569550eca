#include "FuzzSupport.h"

#include "core/html/HtmlDocument.h"
#include "core/reader/ReaderHTML.h"

#include <QRegularExpression>

namespace {

const QUrl bundleDir = QUrl::fromLocalFile(u"/fuzz/book"_qs);
const QUrl chapterURL = QUrl::fromLocalFile(u"/fuzz/book/OEBPS/text/ch1.xhtml"_qs);
// The reader document lives in the book folder.
const QUrl readerURL = QUrl::fromLocalFile(u"/fuzz/book/reader.html"_qs);

QString localName(const QString& name)
{
    return name.mid(name.lastIndexOf(u':') + 1).toLower();
}

// Whether a reference, read as a browser reads it from the reader document, stays in the book.
bool staysInBook(const QString& reference)
{
    QString s = reference;
    s.removeIf([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
    s = s.trimmed();
    s.replace(u'\\', u'/');
    if (s.isEmpty() || s.startsWith(u'#')) return true;
    // Browsers read a percent-encoded dot segment as a dot segment.
    s.replace(QRegularExpression(u"%2e"_qs, QRegularExpression::CaseInsensitiveOption), u"."_qs);
    const QUrl resolved = readerURL.resolved(QUrl(s));
    if (!resolved.isLocalFile()) return false;
    const QString path = QDir::cleanPath(resolved.toLocalFile());
    return path == bundleDir.toLocalFile() || path.startsWith(bundleDir.toLocalFile() + u'/');
}

// Past the backslash escape at i: up to six hex digits and one white space after them (as a
// browser reads it, a form feed or CR LF too), or the one character escaped.
qsizetype afterEscape(const QString& css, qsizetype i)
{
    const qsizetype n = css.size();
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    ++i;
    if (i < n && isHex(css[i])) {
        const qsizetype end = std::min(n, i + 6);
        while (i < end && isHex(css[i]))
            ++i;
        if (i < n && css[i] != u' ' && css[i] != u'\t' && css[i] != u'\n' && css[i] != u'\r'
            && css[i] != u'\f')
            return i;
    }
    if (css.mid(i, 2) == u"\r\n") return i + 2;
    return std::min(n, i + 1);
}

// The addresses CSS text loads with url(...): outside comments and strings, where a name starts
// ("orgurl(" is some other function, "@url(" no function).
QStringList cssURLs(const QString& css)
{
    const auto endsString = [](QChar c) { return c == u'\n' || c == u'\r' || c == u'\f'; };
    QStringList found;
    const qsizetype n = css.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = css[i];
        if (c == u'/' && i + 1 < n && css[i + 1] == u'*') {
            const qsizetype end = css.indexOf(u"*/"_qs, i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u'"' || c == u'\'') {
            ++i;
            while (i < n && css[i] != c && !endsString(css[i]))
                i = css[i] == u'\\' ? afterEscape(css, i) : i + 1;
            ++i;
        } else if (c == u'\\') {
            // An escape starts or continues a name, and "url(" after it only continues that name.
            i = afterEscape(css, i);
            while (i < n
                && (css[i].isLetterOrNumber() || css[i] == u'-' || css[i] == u'_' || css[i] == u'\\'
                    || css[i].unicode() >= 0x80))
                i = css[i] == u'\\' ? afterEscape(css, i) : i + 1;
        } else if (css.mid(i, 4).compare(u"url("_qs, Qt::CaseInsensitive) == 0
            && (i == 0
                || !(css[i - 1].isLetterOrNumber() || css[i - 1] == u'-' || css[i - 1] == u'_'
                    || css[i - 1] == u'@' || css[i - 1] == u'#' || css[i - 1].unicode() >= 0x80))) {
            i += 4;
            while (i < n && css[i].isSpace())
                ++i;
            const QChar quote = i < n && (css[i] == u'"' || css[i] == u'\'') ? css[i++] : u')';
            const qsizetype from = i;
            while (i < n && css[i] != quote)
                i = css[i] == u'\\' ? afterEscape(css, i) : i + 1;
            found.append(css.mid(from, i - from).trimmed());
            ++i; // the closing quote or parenthesis
        } else {
            ++i;
        }
    }
    return found;
}

// Attributes read as an address: HTML's own, and any whose name says so, which the sanitiser
// treats as addresses too. Any other attribute may be read as style.
bool isLoadingAttribute(const QString& local)
{
    static const QStringList names
        = { u"href"_qs, u"src"_qs, u"poster"_qs, u"data"_qs, u"action"_qs, u"formaction"_qs, u"background"_qs,
              u"cite"_qs, u"longdesc"_qs, u"ping"_qs, u"usemap"_qs, u"codebase"_qs, u"manifest"_qs };
    static const QStringList endings
        = { u"src"_qs, u"href"_qs, u"srcset"_qs, u"action"_qs, u"url"_qs, u"uri"_qs };
    return names.contains(local)
        || std::any_of(endings.begin(), endings.end(), [&](const QString& e) { return local.endsWith(e); });
}

void checkSafe(const HtmlDocument& doc)
{
    for (const HtmlElement* e : doc.body()->allElements()) {
        FUZZ_CHECK(e->tagName() != u"script" && e->tagName() != u"base" && e->tagName() != u"meta");
        for (const HtmlAttribute& a : e->attributes()) {
            const QString local = localName(a.name);
            FUZZ_CHECK(!local.startsWith(u"on"));
            if (local == u"srcset" || local == u"imagesrcset") {
                for (const QString& candidate : a.value.split(u','))
                    FUZZ_CHECK(staysInBook(candidate.trimmed().section(u' ', 0, 0)));
            } else if (isLoadingAttribute(local)) {
                FUZZ_CHECK(staysInBook(a.value));
            } else {
                // An address may hold "url(" in its path; only other values are read as style.
                for (const QString& url : cssURLs(a.value))
                    FUZZ_CHECK(staysInBook(url));
            }
        }
    }
}

std::unique_ptr<HtmlDocument> reparse(const QString& body)
{
    auto doc
        = HtmlDocument::parse(u"<!DOCTYPE html><html><head></head><body>"_qs + body + u"</body></html>"_qs);
    FUZZ_CHECK(doc.has_value() && (*doc)->body());
    return std::move(*doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString xhtml = QString::fromUtf8(fuzz::bytes(data, size));
    // The chapter is parsed, its cleaned body checked by a parse of its own and parsed once more
    // here; the rest counts as one more.
    const fuzz::ProcessorTimeBound bound(size_t(xhtml.toUtf8().size()), 4);
    const ReaderHTML::FaithfulChapter chapter = ReaderHTML::faithfulChapter(xhtml, chapterURL, bundleDir);
    for (const QString& url : cssURLs(chapter.headStyles))
        FUZZ_CHECK(staysInBook(url));
    FUZZ_CHECK(!chapter.headStyles.contains(u"</"_qs));

    // The reader document parses the body as HTML; it must read back as the tree that was
    // written, so that serialising it again gives the same text.
    const auto doc = reparse(chapter.body);
    checkSafe(*doc);
    const QString again = ReaderHTML::escapeBareAmpersands(doc->body()->innerHtml().trimmed());
    if (again != chapter.body) {
        std::fprintf(stderr, "first:  %s\nsecond: %s\n", qPrintable(chapter.body), qPrintable(again));
        FUZZ_CHECK(again == chapter.body);
    }
    return 0;
}
