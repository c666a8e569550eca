#pragma once
// The HTML fragment serialisation shared by our tree and gumbo's output, so that a text read back
// can be compared with what was written without first copying it into a second tree.
#include "core/html/HtmlNode.h"
#include "core/html/XhtmlSyntax.h"

#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <string_view>
#include <vector>

namespace HtmlSerializer {

inline void escapeText(QString& out, QStringView text, bool attribute)
{
    // Runs that need no escape are copied whole.
    qsizetype from = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        const char16_t* entity = nullptr;
        switch (c) {
        case u'&':
            entity = u"&amp;";
            break;
        case 0xA0:
            entity = u"&nbsp;";
            break;
        // Escaped in attributes too, so that a value never reads as markup when a parser
        // places the element differently.
        case u'<':
            entity = u"&lt;";
            break;
        case u'>':
            entity = u"&gt;";
            break;
        case u'"':
            if (attribute) entity = u"&quot;";
            break;
        default:
            break;
        }
        if (!entity) continue;
        out += text.mid(from, i - from);
        out += QStringView(entity);
        from = i + 1;
    }
    out += text.mid(from);
}

// Only these HTML elements hold text that a parser reads without markup; the same names in SVG
// or MathML hold markup, so their text must be escaped like any other.
inline bool holdsRawText(QStringView tag, HtmlElement::Namespace ns)
{
    static const QStringList raw = { u"style"_qs, u"script"_qs, u"xmp"_qs, u"iframe"_qs, u"noembed"_qs,
        u"noframes"_qs, u"plaintext"_qs };
    return ns == HtmlElement::Namespace::Html && raw.contains(tag);
}

inline bool isVoid(QStringView tag, HtmlElement::Namespace ns)
{
    return ns == HtmlElement::Namespace::Html && XhtmlSyntax::isVoidElement(tag);
}

// Output as QString, the form the tree's text takes.
struct StringWriter {
    QString& out;
    void ascii(std::string_view s) { out += QLatin1StringView(s.data(), qsizetype(s.size())); }
    void name(QStringView s) { out += s; }
    void raw(QStringView s) { out += s; }
    void escaped(QStringView s, bool attribute) { escapeText(out, s, attribute); }
};

// Output as UTF-8 to a sink with put(const char*, qsizetype): QString text is encoded as
// QString::toUtf8() does, a lone surrogate as "?"; byte text must already be as toUtf8() would
// write it.
template <typename Sink> class Utf8Writer {
public:
    explicit Utf8Writer(Sink& sink)
        : m_sink(sink)
    {
    }
    Utf8Writer(const Utf8Writer&) = delete;
    Utf8Writer& operator=(const Utf8Writer&) = delete;
    ~Utf8Writer() { flush(); }

    void ascii(std::string_view s) { put(s.data(), qsizetype(s.size())); }
    void name(QStringView s) { encode(s, false, false); }
    void raw(QStringView s) { encode(s, false, false); }
    void escaped(QStringView s, bool attribute) { encode(s, true, attribute); }
    void raw(QByteArrayView s) { put(s.data(), s.size()); }
    void escaped(QByteArrayView s, bool attribute)
    {
        qsizetype from = 0;
        const qsizetype n = s.size();
        for (qsizetype i = 0; i < n; ++i) {
            const std::string_view entity = entityOf(uchar(s[i]), attribute, i + 1 < n ? uchar(s[i + 1]) : 0);
            if (entity.empty()) continue;
            put(s.data() + from, i - from);
            ascii(entity);
            // A no-break space is two bytes.
            if (uchar(s[i]) == 0xC2) ++i;
            from = i + 1;
        }
        put(s.data() + from, n - from);
    }
    // Hands what is written so far to the sink.
    void flush()
    {
        if (m_used > 0) m_sink.put(m_buffer, m_used);
        m_used = 0;
    }
    bool differs() const
    {
        if constexpr (requires { m_sink.differs(); }) return m_sink.differs();
        return false;
    }

private:
    static constexpr qsizetype capacity = 4096;

    // Gathered into the buffer, so that the sink is called once for many small pieces.
    void put(const char* data, qsizetype size)
    {
        if (m_used + size > capacity) {
            flush();
            if (size > capacity) return m_sink.put(data, size);
        }
        std::memcpy(m_buffer + m_used, data, size_t(size));
        m_used += size;
    }

    static std::string_view entityOf(uchar c, bool attribute, uchar next)
    {
        switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return attribute ? "&quot;" : "";
        case 0xC2:
            return next == 0xA0 ? "&nbsp;" : "";
        default:
            return "";
        }
    }

    void encode(QStringView s, bool escape, bool attribute)
    {
        const qsizetype n = s.size();
        for (qsizetype i = 0; i < n; ++i) {
            // Room for the longest a character becomes: an entity.
            if (m_used > capacity - 8) flush();
            char* out = m_buffer + m_used;
            char32_t c = s[i].unicode();
            if (QChar::isSurrogate(c)) {
                if (QChar::isHighSurrogate(c) && i + 1 < n && s[i + 1].isLowSurrogate())
                    c = QChar::surrogateToUcs4(char16_t(c), s[++i].unicode());
                else
                    c = u'?';
            }
            if (c < 0x80) {
                const std::string_view entity
                    = escape ? entityOf(uchar(c), attribute, 0) : std::string_view();
                if (entity.empty()) {
                    *out++ = char(c);
                } else {
                    std::memcpy(out, entity.data(), entity.size());
                    out += entity.size();
                }
            } else if (c == 0xA0 && escape) {
                std::memcpy(out, "&nbsp;", 6);
                out += 6;
            } else {
                if (c < 0x800) {
                    *out++ = char(0xC0 | (c >> 6));
                } else if (c < 0x10000) {
                    *out++ = char(0xE0 | (c >> 12));
                    *out++ = char(0x80 | ((c >> 6) & 0x3F));
                } else {
                    *out++ = char(0xF0 | (c >> 18));
                    *out++ = char(0x80 | ((c >> 12) & 0x3F));
                    *out++ = char(0x80 | ((c >> 6) & 0x3F));
                }
                *out++ = char(0x80 | (c & 0x3F));
            }
            m_used = out - m_buffer;
        }
    }

    Sink& m_sink;
    char m_buffer[capacity];
    qsizetype m_used = 0;
};

template <typename Tree, typename Writer>
void appendStartTag(Writer& out, const Tree& tree, typename Tree::Node element, QStringView tag)
{
    out.ascii("<");
    out.name(tag);
    tree.forEachAttribute(element, [&](QStringView name, auto value) {
        out.ascii(" ");
        out.name(name);
        out.ascii("=\"");
        out.escaped(value, true);
        out.ascii("\"");
    });
    out.ascii(">");
}

// Writes the children of `root`, without recursion. A Tree gives, for its node handle: kind(),
// childCount(), child(i), tagName(), elementNamespace(), forEachAttribute(f(name, value)),
// text() (a text's or a comment's); a Writer is one of the above.
template <typename Tree, typename Writer>
void serializeChildren(Writer& out, const Tree& tree, typename Tree::Node root)
{
    using Node = typename Tree::Node;
    struct Frame {
        Node node;
        QString tag;
        bool raw;
        size_t next;
    };
    std::vector<Frame> stack;
    struct {
        QString tag;
        HtmlElement::Namespace ns;
        bool isVoid;
        bool raw;
    } last {};
    const bool rawRoot = tree.kind(root) == HtmlNode::Kind::Element
        && holdsRawText(tree.tagName(root), tree.elementNamespace(root));
    stack.push_back({ root, QString(), rawRoot, 0 });
    while (!stack.empty()) {
        // A writer that compares stops at the first difference.
        if constexpr (requires { out.differs(); }) {
            if (out.differs()) return;
        }
        Frame& frame = stack.back();
        if (frame.next >= tree.childCount(frame.node)) {
            if (stack.size() > 1) {
                out.ascii("</");
                out.name(frame.tag);
                out.ascii(">");
            }
            stack.pop_back();
            continue;
        }
        const Node child = tree.child(frame.node, frame.next++);
        switch (tree.kind(child)) {
        case HtmlNode::Kind::Text:
            if (frame.raw)
                out.raw(tree.text(child));
            else
                out.escaped(tree.text(child), false);
            break;
        case HtmlNode::Kind::Comment:
            out.ascii("<!--");
            out.raw(tree.text(child));
            out.ascii("-->");
            break;
        case HtmlNode::Kind::Element: {
            QString tag = tree.tagName(child);
            const HtmlElement::Namespace ns = tree.elementNamespace(child);
            appendStartTag(out, tree, child, tag);
            // Most elements share their tag's text with the one before: it is looked up once.
            if (!tag.isSharedWith(last.tag) || ns != last.ns)
                last = { tag, ns, isVoid(tag, ns), holdsRawText(tag, ns) };
            if (!last.isVoid) stack.push_back({ child, std::move(tag), last.raw, 0 });
            break;
        }
        case HtmlNode::Kind::Document:
            break;
        }
    }
}

template <typename Tree> void serializeChildren(QString& out, const Tree& tree, typename Tree::Node root)
{
    StringWriter writer { out };
    serializeChildren(writer, tree, root);
}

} // namespace HtmlSerializer
