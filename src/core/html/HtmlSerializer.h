#pragma once
// The HTML fragment serialisation shared by our tree and gumbo's output, so that a text read back
// can be compared with what was written without first copying it into a second tree.
#include "core/html/HtmlNode.h"
#include "core/html/XhtmlSyntax.h"

#include <QString>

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

template <typename Tree>
void appendStartTag(QString& out, const Tree& tree, typename Tree::Node element, QStringView tag)
{
    out += u'<';
    out += tag;
    tree.forEachAttribute(element, [&](QStringView name, QStringView value) {
        out += u' ';
        out += name;
        out += u"=\"";
        escapeText(out, value, true);
        out += u'"';
    });
    out += u'>';
}

// Writes the children of `root`, without recursion. A Tree gives, for its node handle: kind(),
// childCount(), child(i), tagName(), elementNamespace(), forEachAttribute(f(name, value)),
// text() (a text's or a comment's).
template <typename Tree> void serializeChildren(QString& out, const Tree& tree, typename Tree::Node root)
{
    using Node = typename Tree::Node;
    struct Frame {
        Node node;
        QString tag;
        bool raw;
        size_t next;
    };
    std::vector<Frame> stack;
    const bool rawRoot = tree.kind(root) == HtmlNode::Kind::Element
        && holdsRawText(tree.tagName(root), tree.elementNamespace(root));
    stack.push_back({ root, QString(), rawRoot, 0 });
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= tree.childCount(frame.node)) {
            if (stack.size() > 1) {
                out += u"</";
                out += frame.tag;
                out += u'>';
            }
            stack.pop_back();
            continue;
        }
        const Node child = tree.child(frame.node, frame.next++);
        switch (tree.kind(child)) {
        case HtmlNode::Kind::Text:
            if (frame.raw)
                out += tree.text(child);
            else
                escapeText(out, tree.text(child), false);
            break;
        case HtmlNode::Kind::Comment:
            out += u"<!--";
            out += tree.text(child);
            out += u"-->";
            break;
        case HtmlNode::Kind::Element: {
            QString tag = tree.tagName(child);
            const HtmlElement::Namespace ns = tree.elementNamespace(child);
            appendStartTag(out, tree, child, tag);
            if (!isVoid(tag, ns)) {
                const bool raw = holdsRawText(tag, ns);
                stack.push_back({ child, std::move(tag), raw, 0 });
            }
            break;
        }
        case HtmlNode::Kind::Document:
            break;
        }
    }
}

} // namespace HtmlSerializer
