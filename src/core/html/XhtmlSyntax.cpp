#include "core/html/XhtmlSyntax.h"

#include "core/html/HtmlNesting.h"
#include "core/html/HtmlSerializer.h"
#include "core/html/HugePages.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':' || c == u'.';
}

// Runs that need no escape are added whole, so that no character is split.
template <typename Out> void appendEscaped(Out& out, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'&' && c != u'<' && c != u'>') continue;
        out += text.mid(from, i - from);
        out += c == u'&' ? u"&amp;" : c == u'<' ? u"&lt;" : u"&gt;";
        from = i + 1;
    }
    out += text.mid(from);
}

// The text as UTF-8, each piece encoded as it is added.
class Utf8Out {
public:
    explicit Utf8Out(QByteArray& out)
        : m_sink { out }
        , m_writer(m_sink)
    {
    }
    Utf8Out& operator+=(QStringView text)
    {
        m_writer.raw(text);
        return *this;
    }
    Utf8Out& operator+=(const char16_t* text) { return *this += QStringView(text); }
    Utf8Out& operator+=(char16_t c) { return *this += QStringView(&c, 1); }

private:
    HugePages::AppendingSink m_sink;
    HtmlSerializer::Utf8Writer<HugePages::AppendingSink> m_writer;
};

// Where the tag that `from` is inside ends: its ">" outside quoted attribute values, or the end
// of the text.
qsizetype tagEnd(QStringView text, qsizetype from)
{
    QChar quote;
    for (qsizetype j = from; j < text.size(); ++j) {
        const QChar c = text[j];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return j;
        }
    }
    return text.size();
}

bool isTagSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Where, in the text of a start tag after its name, the attribute past the first `max` begins, as
// an HTML tokenizer splits attributes; -1 when there are no more than `max`.
qsizetype excessAttributes(QStringView tag, int max)
{
    const qsizetype n = tag.size();
    int count = 0;
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (isTagSpace(tag[i]) || tag[i] == u'/'))
            ++i;
        if (i >= n) break;
        if (++count > max) return i;
        // The name: its first character may be "=".
        ++i;
        while (i < n && !isTagSpace(tag[i]) && tag[i] != u'/' && tag[i] != u'=')
            ++i;
        while (i < n && isTagSpace(tag[i]))
            ++i;
        if (i >= n || tag[i] != u'=') continue;
        ++i;
        while (i < n && isTagSpace(tag[i]))
            ++i;
        if (i < n && (tag[i] == u'"' || tag[i] == u'\'')) {
            const qsizetype end = tag.indexOf(tag[i], i + 1);
            i = end < 0 ? n : end + 1;
        } else {
            while (i < n && !isTagSpace(tag[i]))
                ++i;
        }
    }
    return -1;
}

// A tag name in lower case; a short ASCII one, nearly every one, is lowered without a new string.
class Lowered {
public:
    explicit Lowered(QStringView name)
    {
        const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii || name.size() > qsizetype(std::size(m_short))) {
            m_long = name.toString().toLower();
            m_view = m_long;
            return;
        }
        std::transform(name.begin(), name.end(), m_short,
            [](QChar c) { return c >= u'A' && c <= u'Z' ? char16_t(c.unicode() + 32) : c.unicode(); });
        m_view = QStringView(m_short, name.size());
    }
    Lowered(const Lowered&) = delete;
    Lowered& operator=(const Lowered&) = delete;
    QStringView view() const { return m_view; }

private:
    char16_t m_short[32];
    QString m_long;
    QStringView m_view;
};

} // namespace

namespace XhtmlSyntax {

bool isVoidElement(QStringView tag)
{
    static const QStringList voids = { u"area"_qs, u"base"_qs, u"basefont"_qs, u"bgsound"_qs, u"br"_qs,
        u"col"_qs, u"embed"_qs, u"frame"_qs, u"hr"_qs, u"img"_qs, u"input"_qs, u"keygen"_qs, u"link"_qs,
        u"meta"_qs, u"param"_qs, u"source"_qs, u"track"_qs, u"wbr"_qs };
    return voids.contains(tag);
}

namespace {

// Where the declaration at `from` ("<!DOCTYPE") ends, and the part of it an HTML parser reads:
// without its internal subset, whose entity values and comments may hold ">" of their own.
struct Doctype {
    qsizetype end; // just after it
    QStringView kept;
};
Doctype doctypeAt(QStringView text, qsizetype from)
{
    const qsizetype n = text.size();
    const qsizetype close = text.indexOf(u'>', from);
    const qsizetype open = text.indexOf(u'[', from);
    if (open < 0 || (close >= 0 && close < open)) {
        const qsizetype end = close < 0 ? n : close + 1;
        return { end, text.mid(from, end - from) };
    }
    qsizetype j = open + 1;
    while (j < n && text[j] != u']') {
        if (text[j] == u'"' || text[j] == u'\'') {
            const qsizetype quote = text.indexOf(text[j], j + 1);
            j = quote < 0 ? n : quote + 1;
        } else if (text.mid(j).startsWith(u"<!--")) {
            const qsizetype comment = text.indexOf(u"-->", j + 4);
            j = comment < 0 ? n : comment + 3;
        } else {
            ++j;
        }
    }
    const qsizetype after = j < n ? text.indexOf(u'>', j) : -1;
    return { after < 0 ? n : after + 1, text.mid(from, open - from) };
}

// False once the elements made pass maxElements.
template <typename Out> bool convert(const QString& xhtml, Out& out)
{
    const qsizetype n = xhtml.size();
    // The elements the HTML parser will have open, followed as it builds them.
    HtmlNesting nesting;
    // Start tags left out as nested too deep, whose end tags go too.
    int skipped = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = xhtml.indexOf(u'<', i);
        const QStringView text = QStringView(xhtml).mid(i, (lt < 0 ? n : lt) - i);
        nesting.text(text);
        out += text;
        if (lt < 0) break;
        // Only start tags and the formatting elements text opens again make elements.
        if (nesting.elements() > maxElements) return false;
        const QStringView rest = QStringView(xhtml).mid(lt);
        if (rest.startsWith(u"<!--")) {
            const qsizetype end = xhtml.indexOf(u"-->", lt + 4);
            const qsizetype stop = end < 0 ? n : end + 3;
            out += QStringView(xhtml).mid(lt, stop - lt);
            i = stop;
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            const qsizetype end = xhtml.indexOf(u"]]>", lt + 9);
            const qsizetype stop = end < 0 ? n : end;
            const QStringView cdata = QStringView(xhtml).mid(lt + 9, stop - lt - 9);
            nesting.text(cdata);
            appendEscaped(out, cdata);
            i = end < 0 ? n : end + 3;
            continue;
        }
        if (rest.startsWith(u"<!DOCTYPE", Qt::CaseInsensitive)) {
            const Doctype doctype = doctypeAt(xhtml, lt);
            out += doctype.kept;
            if (!doctype.kept.endsWith(u'>')) out += u'>';
            i = doctype.end;
            continue;
        }
        if (rest.startsWith(u"<!") || rest.startsWith(u"<?")) {
            const qsizetype end = xhtml.indexOf(u'>', lt + 2);
            const qsizetype stop = end < 0 ? n : end + 1;
            out += QStringView(xhtml).mid(lt, stop - lt);
            i = stop;
            continue;
        }
        if (rest.startsWith(u"</") && lt + 2 < n && xhtml.at(lt + 2).isLetter()) {
            qsizetype j = lt + 2;
            while (j < n && isNameChar(xhtml.at(j)))
                ++j;
            const QStringView name = QStringView(xhtml).mid(lt + 2, j - lt - 2);
            j = tagEnd(xhtml, j);
            i = j < n ? j + 1 : n;
            // A void element's end tag ends nothing in HTML, and "</br>" would be a second break.
            if (isVoidElement(Lowered(name).view())) continue;
            if (skipped > 0) {
                --skipped;
                continue;
            }
            nesting.endTag(name);
            out += QStringView(xhtml).mid(lt, i - lt);
            continue;
        }
        if (lt + 1 >= n || !xhtml.at(lt + 1).isLetter()) {
            out += u'<';
            i = lt + 1;
            continue;
        }
        // A start tag: find its end outside quoted attribute values.
        qsizetype j = lt + 1;
        while (j < n && isNameChar(xhtml.at(j)))
            ++j;
        const QStringView name = QStringView(xhtml).mid(lt + 1, j - lt - 1);
        j = tagEnd(xhtml, j);
        if (j >= n) {
            out += QStringView(xhtml).mid(lt);
            break;
        }
        const bool selfClosed = xhtml.at(j - 1) == u'/';
        const Lowered lower(name);
        const QStringView local = lower.view().mid(lower.view().lastIndexOf(u':') + 1);
        const bool rawText = !selfClosed && (lower.view() == u"script" || lower.view() == u"style");
        const qsizetype nameEnd = lt + 1 + name.size();
        // Nested deeper than the bound, the tags go and their content stays.
        if (!rawText && !nesting.startTag(name, QStringView(xhtml).mid(nameEnd, j - nameEnd), maxDepth)) {
            if (!selfClosed && !isVoidElement(lower.view())) ++skipped;
            i = j + 1;
            continue;
        }
        // Past the bound, attributes go from the first one over it to the end of the tag.
        const qsizetype excess
            = excessAttributes(QStringView(xhtml).mid(nameEnd, j - nameEnd), maxAttributes);
        if (selfClosed && !isVoidElement(local)) {
            out += QStringView(xhtml).mid(lt, excess < 0 ? j - 1 - lt : nameEnd + excess - lt);
            out += u"></";
            out += name;
            out += u'>';
            nesting.endTag(name);
            i = j + 1;
            continue;
        }
        if (excess < 0) {
            out += QStringView(xhtml).mid(lt, j + 1 - lt);
        } else {
            out += QStringView(xhtml).mid(lt, nameEnd + excess - lt);
            out += u'>';
        }
        i = j + 1;
        if (rawText) {
            // Raw text: copied through its end tag untouched.
            const qsizetype end = xhtml.indexOf(u"</"_qs + lower.view().toString(), i, Qt::CaseInsensitive);
            const qsizetype close = end < 0 ? n : tagEnd(xhtml, end + 2);
            const qsizetype stop = close < n ? close + 1 : n;
            out += QStringView(xhtml).mid(i, stop - i);
            i = stop;
        }
    }
    return nesting.elements() <= maxElements;
}

} // namespace

std::optional<QString> toHtml(const QString& xhtml)
{
    QString out;
    HugePages::reserve(out, xhtml.size() + xhtml.size() / 16);
    if (!convert(xhtml, out)) return std::nullopt;
    return out;
}

bool appendHtmlUtf8(QByteArray& out, const QString& xhtml)
{
    HugePages::reserve(out, out.size() + xhtml.size() + xhtml.size() / 16);
    Utf8Out utf8(out);
    return convert(xhtml, utf8);
}

} // namespace XhtmlSyntax
