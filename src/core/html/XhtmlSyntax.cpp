#include "core/html/XhtmlSyntax.h"

#include "core/ReadingStop.h"
#include "core/html/HtmlSerializer.h"
#include "core/html/HugePages.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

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

bool isTagSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Where the tag whose name ends at `from` ends, as an HTML tokenizer reads it: its first ">"
// outside an attribute value in quotes, or the end of the text. A quote opens a value only
// after "=".
qsizetype tagEnd(QStringView t, qsizetype from)
{
    const qsizetype n = t.size();
    qsizetype i = from;
    while (i < n) {
        if (t[i] == u'>') return i;
        if (isTagSpace(t[i]) || t[i] == u'/') {
            ++i;
            continue;
        }
        // A name, whose first character may be "=".
        ++i;
        while (i < n && !isTagSpace(t[i]) && t[i] != u'/' && t[i] != u'>' && t[i] != u'=')
            ++i;
        while (i < n && isTagSpace(t[i]))
            ++i;
        if (i >= n || t[i] != u'=') continue;
        ++i;
        while (i < n && isTagSpace(t[i]))
            ++i;
        if (i < n && (t[i] == u'"' || t[i] == u'\'')) {
            const qsizetype close = t.indexOf(t[i], i + 1);
            if (close < 0) return n;
            i = close + 1;
        } else {
            while (i < n && !isTagSpace(t[i]) && t[i] != u'>')
                ++i;
        }
    }
    return n;
}

bool isAsciiAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Where a tag's name that starts at `from` ends: HTML white space, "/" or ">".
qsizetype nameEnd(QStringView t, qsizetype from)
{
    qsizetype j = from;
    while (j < t.size() && !isTagSpace(t[j]) && t[j] != u'/' && t[j] != u'>')
        ++j;
    return j;
}

// Where a comment that starts at `from` ("<!--") ends, just after it, as an HTML tokenizer ends it.
qsizetype commentEnd(QStringView t, qsizetype from)
{
    const QStringView rest = t.mid(from);
    if (rest.startsWith(u"<!-->")) return from + 5;
    if (rest.startsWith(u"<!--->")) return from + 6;
    // The first "--" that a ">" or "!>" follows; searched once, so that a comment never closed
    // costs one pass.
    for (qsizetype at = t.indexOf(u"--", from + 4); at >= 0; at = t.indexOf(u"--", at + 1)) {
        const QStringView after = t.mid(at + 2);
        if (after.startsWith(u'>')) return at + 3;
        if (after.startsWith(u"!>")) return at + 4;
    }
    return t.size();
}

// Where raw text opened by the element `lowerName` ends, just after its end tag, or the end of the
// text.
qsizetype rawTextEnd(QStringView t, qsizetype from, QStringView lowerName)
{
    const QString closing = u"</"_qs + lowerName.toString();
    for (qsizetype at = t.indexOf(closing, from, Qt::CaseInsensitive); at >= 0;
         at = t.indexOf(closing, at + 2, Qt::CaseInsensitive)) {
        const qsizetype after = at + closing.size();
        if (after >= t.size()) return t.size();
        if (isTagSpace(t[after]) || t[after] == u'/' || t[after] == u'>') {
            const qsizetype close = tagEnd(t, after);
            return close < t.size() ? close + 1 : t.size();
        }
    }
    return t.size();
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

template <typename Out> bool convert(QStringView xhtml, Out& out)
{
    const qsizetype n = xhtml.size();
    // Start tags of "br" that XML would leave open, for their end tags to close.
    qint64 openBreaks = 0;
    unsigned tags = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = xhtml.indexOf(u'<', i);
        out += xhtml.mid(i, (lt < 0 ? n : lt) - i);
        if (lt < 0) break;
        if ((++tags & 0xFFF) == 0 && ReadingStop::requested()) return false;
        const QStringView rest = xhtml.mid(lt);
        if (rest.startsWith(u"<!--")) {
            const qsizetype stop = commentEnd(xhtml, lt);
            out += xhtml.mid(lt, stop - lt);
            i = stop;
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            const qsizetype end = xhtml.indexOf(u"]]>", lt + 9);
            const qsizetype stop = end < 0 ? n : end;
            appendEscaped(out, xhtml.mid(lt + 9, stop - lt - 9));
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
        // Declarations, processing instructions and end tags without a name are read as comments
        // up to the first ">".
        if (rest.startsWith(u"<!") || rest.startsWith(u"<?")
            || (rest.startsWith(u"</") && (lt + 2 >= n || !isAsciiAlpha(xhtml[lt + 2])))) {
            const qsizetype end = xhtml.indexOf(u'>', lt + 2);
            const qsizetype stop = end < 0 ? n : end + 1;
            out += xhtml.mid(lt, stop - lt);
            i = stop;
            continue;
        }
        if (rest.startsWith(u"</")) {
            const qsizetype j0 = nameEnd(xhtml, lt + 2);
            const QStringView name = xhtml.mid(lt + 2, j0 - lt - 2);
            const qsizetype j = tagEnd(xhtml, j0);
            i = j < n ? j + 1 : n;
            if (j >= n) {
                // Cut short, the parser drops it.
                out += xhtml.mid(lt);
                break;
            }
            // A void element's end tag ends nothing in XHTML, and "</br>" after "<br>" would be a
            // second break; one that ends no "<br>" is a break, as an HTML parser reads it.
            const Lowered lower(name);
            if (isVoidElement(lower.view())) {
                if (lower.view() == u"br" && openBreaks > 0)
                    --openBreaks;
                else if (lower.view() == u"br")
                    out += u"<br>";
                continue;
            }
            out += xhtml.mid(lt, i - lt);
            continue;
        }
        if (lt + 1 >= n || !isAsciiAlpha(xhtml[lt + 1])) {
            out += u'<';
            i = lt + 1;
            continue;
        }
        // A start tag: find its end outside quoted attribute values.
        const qsizetype nameStop = nameEnd(xhtml, lt + 1);
        const QStringView name = xhtml.mid(lt + 1, nameStop - lt - 1);
        const qsizetype j = tagEnd(xhtml, nameStop);
        if (j >= n) {
            out += xhtml.mid(lt);
            break;
        }
        const bool selfClosed = xhtml[j - 1] == u'/' && j - 1 >= nameStop;
        const Lowered lower(name);
        const QStringView local = lower.view().mid(lower.view().lastIndexOf(u':') + 1);
        i = j + 1;
        if (selfClosed && !isVoidElement(local)) {
            out += xhtml.mid(lt, j - 1 - lt);
            out += u"></";
            out += name;
            out += u'>';
            continue;
        }
        if (!selfClosed && lower.view() == u"br") ++openBreaks;
        out += xhtml.mid(lt, j + 1 - lt);
        if (!selfClosed && (lower.view() == u"script" || lower.view() == u"style")) {
            // Raw text: copied through its end tag untouched.
            const qsizetype stop = rawTextEnd(xhtml, i, lower.view());
            out += xhtml.mid(i, stop - i);
            i = stop;
        }
    }
    return true;
}

} // namespace

std::optional<QString> toHtml(const QString& xhtml)
{
    QString out;
    HugePages::reserve(out, xhtml.size() + xhtml.size() / 16);
    if (!convert(xhtml, out)) return std::nullopt;
    return out;
}

bool appendHtmlUtf8(QByteArray& out, QStringView xhtml)
{
    HugePages::reserve(out, out.size() + xhtml.size() + xhtml.size() / 16);
    Utf8Out utf8(out);
    return convert(xhtml, utf8);
}

} // namespace XhtmlSyntax
