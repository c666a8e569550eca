#include "core/html/HtmlDocument.h"

#include "core/html/HtmlSelector.h"
#include "core/html/XhtmlSyntax.h"

#include <gumbo.h>

#include <cstring>

// Copies gumbo's read-only output into an HtmlDocument.
class HtmlTreeBuilder {
public:
    static void build(HtmlDocument& doc, const GumboNode* gumboRoot)
    {
        struct Pending {
            const GumboNode* node;
            HtmlNode* parent;
        };
        std::vector<Pending> stack;
        pushChildren(stack, &gumboRoot->v.document.children, doc.m_root);
        while (!stack.empty()) {
            const Pending item = stack.back();
            stack.pop_back();
            const GumboNode* g = item.node;
            switch (g->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                HtmlElement* e
                    = doc.make<HtmlElement>(&doc, tagName(g->v.element), elementNamespace(g->v.element));
                const GumboVector& attrs = g->v.element.attributes;
                e->m_attributes.reserve(attrs.length);
                for (unsigned i = 0; i < attrs.length; ++i) {
                    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                    e->m_attributes.append({ attributeName(*a), QString::fromUtf8(a->value) });
                }
                item.parent->appendChild(e);
                pushChildren(stack, &g->v.element.children, e);
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                item.parent->appendChild(doc.make<HtmlText>(&doc, QString::fromUtf8(g->v.text.text)));
                break;
            case GUMBO_NODE_COMMENT:
                item.parent->appendChild(doc.make<HtmlComment>(&doc, QString::fromUtf8(g->v.text.text)));
                break;
            case GUMBO_NODE_DOCUMENT:
                break;
            }
        }
    }

private:
    template <typename Stack>
    static void pushChildren(Stack& stack, const GumboVector* children, HtmlNode* parent)
    {
        for (unsigned i = children->length; i > 0; --i)
            stack.push_back({ static_cast<const GumboNode*>(children->data[i - 1]), parent });
    }

    // The names of the tags gumbo knows, made once and shared by every element.
    static QString knownTagName(GumboTag tag)
    {
        static const std::vector<QString> names = [] {
            std::vector<QString> all;
            for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t)
                all.push_back(QString::fromUtf8(gumbo_normalized_tagname(GumboTag(t))));
            return all;
        }();
        return tag >= 0 && tag < GUMBO_TAG_UNKNOWN ? names[size_t(tag)] : QString();
    }

    static QString tagName(const GumboElement& element)
    {
        if (element.tag != GUMBO_TAG_UNKNOWN) return knownTagName(element.tag);
        const GumboStringPiece piece = element.original_tag;
        if (!piece.data || piece.length < 2) return QString();
        // The name as the tokenizer reads it: it ends only at HTML white space, "/" or ">" (a
        // vertical tab, say, is part of it), and a NUL reads as U+FFFD.
        QString name = QString::fromUtf8(piece.data + 1, qsizetype(piece.length) - 1);
        const qsizetype end = std::find_if(name.cbegin(), name.cend(), [](QChar c) {
            return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ' || c == u'/'
                || c == u'>';
        }) - name.cbegin();
        name.truncate(end);
        name.replace(QChar(0), QChar(0xFFFD));
        return name.toLower();
    }

    static HtmlElement::Namespace elementNamespace(const GumboElement& element)
    {
        switch (element.tag_namespace) {
        case GUMBO_NAMESPACE_SVG:
            return HtmlElement::Namespace::Svg;
        case GUMBO_NAMESPACE_MATHML:
            return HtmlElement::Namespace::MathMl;
        case GUMBO_NAMESPACE_HTML:
            break;
        }
        return HtmlElement::Namespace::Html;
    }

    static QString attributeName(const GumboAttribute& a)
    {
        const QString name = QString::fromUtf8(a.name);
        switch (a.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK:
            return u"xlink:"_qs + name;
        case GUMBO_ATTR_NAMESPACE_XML:
            return u"xml:"_qs + name;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            return name == u"xmlns" ? name : u"xmlns:"_qs + name;
        case GUMBO_ATTR_NAMESPACE_NONE:
            break;
        }
        return name;
    }
};

namespace {

class DocumentRoot : public HtmlNode {
public:
    explicit DocumentRoot(HtmlDocument* document)
        : HtmlNode(Kind::Document, document)
    {
    }
};

} // namespace

template <typename T, typename... Args> T* HtmlDocument::make(Args&&... args)
{
    T* node = new T(std::forward<Args>(args)...);
    m_nodes.emplace_back(node);
    return node;
}

HtmlDocument::~HtmlDocument() = default;

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parse(
    const QString& html, const QUrl& baseUrl)
{
    const QByteArray utf8 = html.toUtf8();
    // gumbo keeps offsets in unsigned ints.
    if (utf8.size() >= qsizetype(std::numeric_limits<unsigned>::max()))
        return std::unexpected(HtmlError { HtmlError::Kind::Unparseable, u"document too large"_qs });
    // Parse errors are not used, and recording each copies the open-element stack, which makes
    // deeply nested input quadratic.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output || !output->document)
        return std::unexpected(HtmlError { HtmlError::Kind::Unparseable, u"the parser gave no document"_qs });
    std::unique_ptr<HtmlDocument> doc(new HtmlDocument);
    doc->m_baseUrl = baseUrl;
    doc->m_nodes.emplace_back(new DocumentRoot(doc.get()));
    doc->m_root = doc->m_nodes.back().get();
    HtmlTreeBuilder::build(*doc, output->document);
    gumbo_destroy_output(&options, output);
    if (!doc->documentElement())
        return std::unexpected(HtmlError { HtmlError::Kind::Unparseable, u"no html element"_qs });
    return doc;
}

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parseXhtml(
    const QString& xhtml, const QUrl& baseUrl)
{
    // An XML reader knows no quirks mode, and the reader document that shows the tree is read in
    // standards mode: a doctype first keeps a chapter without one from being built otherwise.
    return parse(u"<!DOCTYPE html>"_qs + XhtmlSyntax::toHtml(xhtml), baseUrl);
}

HtmlElement* HtmlDocument::documentElement() const
{
    for (HtmlNode* child : m_root->childNodeVector()) {
        if (HtmlElement* e = child->toElement()) return e;
    }
    return nullptr;
}

HtmlElement* HtmlDocument::head() const
{
    HtmlElement* root = documentElement();
    if (!root) return nullptr;
    for (HtmlElement* e : root->children()) {
        if (e->tagName() == u"head") return e;
    }
    return nullptr;
}

HtmlElement* HtmlDocument::body() const
{
    HtmlElement* root = documentElement();
    if (!root) return nullptr;
    for (HtmlElement* e : root->children()) {
        if (e->tagName() == u"body" || e->tagName() == u"frameset") return e;
    }
    return nullptr;
}

QString HtmlDocument::title() const
{
    HtmlElement* root = documentElement();
    if (!root) return QString();
    for (HtmlElement* e : root->allElements()) {
        if (e->tagName() == u"title") return e->text();
    }
    return QString();
}

std::expected<QList<HtmlElement*>, HtmlError> HtmlDocument::select(const QString& selector) const
{
    auto parsed = HtmlSelector::parse(selector);
    if (!parsed) return std::unexpected(parsed.error());
    return select(*parsed);
}

QList<HtmlElement*> HtmlDocument::select(const HtmlSelector& selector) const
{
    HtmlElement* root = documentElement();
    return root ? root->select(selector) : QList<HtmlElement*>();
}

std::expected<HtmlElement*, HtmlError> HtmlDocument::selectFirst(const QString& selector) const
{
    HtmlElement* root = documentElement();
    if (!root) return nullptr;
    return root->selectFirst(selector);
}

QList<HtmlElement*> HtmlDocument::allElements() const
{
    HtmlElement* root = documentElement();
    return root ? root->allElements() : QList<HtmlElement*>();
}

HtmlElement* HtmlDocument::createElement(const QString& lowerTag, HtmlElement::Namespace ns)
{
    return make<HtmlElement>(this, lowerTag, ns);
}

HtmlText* HtmlDocument::createText(const QString& text)
{
    return make<HtmlText>(this, text);
}
