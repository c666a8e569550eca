#include "core/html/HtmlDocument.h"

#include "core/html/GumboGuard.h"
#include "core/html/HtmlMemory.h"
#include "core/html/HtmlSelector.h"
#include "core/html/HtmlSerializer.h"
#include "core/html/HugePages.h"
#include "core/html/XhtmlSyntax.h"

#include <QStringDecoder>

#include <gumbo.h>

#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

// gumbo's output for a text, with the pool it lives in. The pool holds the parse to a budget for
// the text's size and ends it past that: then there is no output, and error() says why.
class GumboParse {
public:
    GumboParse(QByteArrayView utf8, HtmlMemory::ParseShare* share)
    {
        // Parse errors are not used, and recording each copies the open-element stack, which
        // makes deeply nested input quadratic.
        m_options.max_errors = 0;
        // A byte order mark that starts the document is no text, as a browser reading it drops it.
        if (utf8.startsWith("\xEF\xBB\xBF")) utf8 = utf8.sliced(3);
        pool().use(m_options);
        pool().beginParse(HtmlMemory::ParseBudget::forText(size_t(utf8.size())), share);
        m_output = GumboGuard::parse(&m_options, utf8.constData(), size_t(utf8.size()));
        m_overrun = pool().parsed();
        if (m_overrun != HtmlMemory::Overrun::None) m_output = nullptr;
    }
    GumboParse(const GumboParse&) = delete;
    GumboParse& operator=(const GumboParse&) = delete;
    ~GumboParse()
    {
        if (!pool().endParse() && m_output) gumbo_destroy_output(&m_options, m_output);
    }
    const GumboNode* document() const { return m_output ? m_output->document : nullptr; }
    // Why there is no document.
    HtmlError error() const
    {
        switch (m_overrun) {
        case HtmlMemory::Overrun::Memory:
            return { HtmlError::Kind::TooLarge, u"its markup makes too many elements for its size"_qs };
        case HtmlMemory::Overrun::Depth:
            return { HtmlError::Kind::TooLarge, u"its markup nests its elements too deeply"_qs };
        case HtmlMemory::Overrun::Time:
            return { HtmlError::Kind::TooLarge, u"its markup takes too long to read"_qs };
        case HtmlMemory::Overrun::Stopped:
            return { HtmlError::Kind::Stopped, u"it was stopped"_qs };
        case HtmlMemory::Overrun::None:
            break;
        }
        return { HtmlError::Kind::Unparseable, u"the parser gave no document"_qs };
    }

private:
    HtmlMemory::GumboPool& pool() { return HtmlMemory::sharedPool() ? *HtmlMemory::sharedPool() : m_pool; }

    HtmlMemory::GumboPool m_pool;
    GumboOptions m_options = kGumboDefaultOptions;
    GumboOutput* m_output = nullptr;
    HtmlMemory::Overrun m_overrun = HtmlMemory::Overrun::None;
};

} // namespace

// The names of the tags gumbo does not know (MathML's, say), each made once per parse: a chapter
// repeats the same few thousands of times. They are keyed by their bytes in the parsed text,
// which outlives the parse.
using UnknownTagNames = std::unordered_map<std::string_view, QString>;
// Attribute names by their namespace and their bytes in the parsed text.
using AttributeNames = std::array<UnknownTagNames, 4>;

// Copies gumbo's read-only output into an HtmlDocument.
class HtmlTreeBuilder {
public:
    static void build(HtmlDocument& doc, const GumboNode* gumboRoot)
    {
        UnknownTagNames names;
        AttributeNames attributeNames;
        UnknownTagNames texts;
        // One frame per open element, not one per node waiting: a wide element's children are
        // not all held at once.
        struct Frame {
            const GumboVector* children;
            unsigned next;
            HtmlNode* parent;
        };
        std::vector<Frame> stack;
        stack.push_back({ &gumboRoot->v.document.children, 0, doc.m_root });
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next >= frame.children->length) {
                stack.pop_back();
                continue;
            }
            const auto* g = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
            HtmlNode* parent = frame.parent;
            switch (g->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                // Past the bound on depth the element goes and what it holds stays, in its place.
                if (stack.size() > size_t(HtmlDocument::maxDepth)) {
                    stack.push_back({ &g->v.element.children, 0, parent });
                    break;
                }
                HtmlElement* e = doc.make<HtmlElement>(
                    &doc, tagName(g->v.element, names), elementNamespace(g->v.element));
                const GumboVector& attrs = g->v.element.attributes;
                e->m_attributes.reserve(attrs.length);
                for (unsigned i = 0; i < attrs.length; ++i) {
                    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                    e->m_attributes.append({ attributeName(*a, attributeNames), text(a->value, texts) });
                }
                parent->appendChild(e);
                e->m_children.reserve(doc, g->v.element.children.length);
                stack.push_back({ &g->v.element.children, 0, e });
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                parent->appendChild(doc.make<HtmlText>(&doc, text(g->v.text.text, texts)));
                break;
            case GUMBO_NODE_COMMENT:
                parent->appendChild(doc.make<HtmlComment>(&doc, text(g->v.text.text, texts)));
                break;
            case GUMBO_NODE_DOCUMENT:
                break;
            }
        }
    }

    // Short texts, white space between tags above all, are made once per build and shared; the
    // keys are gumbo's text, which outlives the build.
    static QString text(const char* utf8, UnknownTagNames& shared)
    {
        const std::string_view key(utf8);
        if (key.size() > 8) return decoded(key);
        const auto known = shared.find(key);
        if (known != shared.end()) return known->second;
        return shared.emplace(key, decoded(key)).first->second;
    }

    // gumbo's UTF-8, what is not UTF-8 replaced. A U+FEFF that starts a text, a value or a name
    // is a character like any other there, which QString::fromUtf8() would drop as a byte order
    // mark.
    static QString decoded(QByteArrayView utf8)
    {
        if (!utf8.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(utf8);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(utf8);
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

    static QString tagName(const GumboElement& element, UnknownTagNames& names)
    {
        if (element.tag != GUMBO_TAG_UNKNOWN) return knownTagName(element.tag);
        const GumboStringPiece piece = element.original_tag;
        if (!piece.data || piece.length < 2) return QString();
        // The bytes up to where the name ends; an ASCII end never continues a UTF-8 sequence, so
        // the same bytes always make the same name.
        const std::string_view raw(piece.data + 1, piece.length - 1);
        const std::string_view key = raw.substr(0, std::min(raw.size(), raw.find_first_of("\t\n\f\r />")));
        const auto known = names.find(key);
        if (known != names.end()) return known->second;
        return names.emplace(key, tagName(element)).first->second;
    }

    static QString tagName(const GumboElement& element)
    {
        if (element.tag != GUMBO_TAG_UNKNOWN) return knownTagName(element.tag);
        const GumboStringPiece piece = element.original_tag;
        if (!piece.data || piece.length < 2) return QString();
        // The name as the tokenizer reads it: it ends only at HTML white space, "/" or ">" (a
        // vertical tab, say, is part of it), and a NUL reads as U+FFFD.
        QString name = decoded(QByteArrayView(piece.data + 1, qsizetype(piece.length) - 1));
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

    // An attribute's name, made once per parse for each name and namespace; the keys are gumbo's
    // text, which outlives the parse.
    static QString attributeName(const GumboAttribute& a, AttributeNames& names)
    {
        UnknownTagNames& known = names[size_t(a.attr_namespace) % names.size()];
        const std::string_view key(a.name);
        const auto found = known.find(key);
        if (found != known.end()) return found->second;
        return known.emplace(key, attributeName(a)).first->second;
    }

    static QString attributeName(const GumboAttribute& a)
    {
        const QString name = decoded(a.name);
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

// gumbo's output as the serialiser reads it for UTF-8: text as QString::toUtf8() would write the
// text the tree holds, which is most often gumbo's own.
struct GumboTree {
    using Node = const GumboNode*;
    static HtmlNode::Kind kind(Node n)
    {
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return HtmlNode::Kind::Element;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            return HtmlNode::Kind::Text;
        case GUMBO_NODE_COMMENT:
            return HtmlNode::Kind::Comment;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
        return HtmlNode::Kind::Document;
    }
    static const GumboVector* children(Node n)
    {
        switch (n->type) {
        case GUMBO_NODE_DOCUMENT:
            return &n->v.document.children;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return &n->v.element.children;
        default:
            return nullptr;
        }
    }
    static size_t childCount(Node n)
    {
        const GumboVector* c = children(n);
        return c ? c->length : 0;
    }
    static Node child(Node n, size_t i) { return static_cast<Node>(children(n)->data[i]); }
    QString tagName(Node n) const { return HtmlTreeBuilder::tagName(n->v.element, m_names); }
    static HtmlElement::Namespace elementNamespace(Node n)
    {
        return HtmlTreeBuilder::elementNamespace(n->v.element);
    }
    template <typename F> void forEachAttribute(Node n, F&& f) const
    {
        const GumboVector& attrs = n->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            f(HtmlTreeBuilder::attributeName(*a, m_attributeNames), canonical(m_value, a->value));
        }
    }
    QByteArrayView text(Node n) const { return canonical(m_text, n->v.text.text); }

    // The tree holds gumbo's text decoded, what is not UTF-8 replaced; valid text comes back
    // unchanged.
    static QByteArrayView canonical(QByteArray& buffer, const char* utf8)
    {
        const QByteArrayView bytes(utf8);
        if (bytes.isValidUtf8()) return bytes;
        buffer = HtmlTreeBuilder::decoded(bytes).toUtf8();
        return buffer;
    }

    mutable QByteArray m_text;
    mutable QByteArray m_value;
    mutable UnknownTagNames m_names;
    mutable AttributeNames m_attributeNames;
};

// The first child element of `parent` that `accept` takes.
template <typename Accept> const GumboNode* childElement(const GumboNode* parent, Accept&& accept)
{
    const GumboVector* kids = GumboTree::children(parent);
    for (unsigned i = 0; kids && i < kids->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(kids->data[i]);
        if (GumboTree::kind(child) == HtmlNode::Kind::Element && accept(child->v.element)) return child;
    }
    return nullptr;
}

class DocumentRoot : public HtmlNode {
public:
    explicit DocumentRoot(HtmlDocument* document)
        : HtmlNode(Kind::Document, document)
    {
    }
};

} // namespace

namespace {

template <typename T> constexpr size_t slotSize()
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return (sizeof(T) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

size_t nodeSize(HtmlNode::Kind kind);

// The room a node takes in a block, by its kind, so that a block can be walked node by node; its
// red zone follows.
size_t slotSize(HtmlNode::Kind kind)
{
    return HtmlMemory::redZone + nodeSize(kind);
}

size_t nodeSize(HtmlNode::Kind kind)
{
    switch (kind) {
    case HtmlNode::Kind::Document:
        return slotSize<DocumentRoot>();
    case HtmlNode::Kind::Element:
        return slotSize<HtmlElement>();
    case HtmlNode::Kind::Text:
        return slotSize<HtmlText>();
    case HtmlNode::Kind::Comment:
        return slotSize<HtmlComment>();
    }
    return 0;
}

} // namespace

template <typename T, typename... Args> T* HtmlDocument::make(Args&&... args)
{
    static_assert(
        std::is_same_v<T,
            DocumentRoot> || std::is_same_v<T, HtmlElement> || std::is_same_v<T, HtmlText> || std::is_same_v<T, HtmlComment>);
    constexpr size_t size = slotSize<T>() + HtmlMemory::redZone;
    if (m_arenaLeft < size) {
        // Blocks grow with the document, up to a size that wastes little when left part empty.
        const size_t blockSize
            = std::min(HtmlMemory::GumboPool::blockSize, std::max(size_t(16) << 10, m_arenaUsed));
        if (!m_blocks.empty()) m_blocks.back().used = size_t(m_arenaNext - m_blocks.back().start);
        m_blocks.push_back({ static_cast<char*>(HtmlMemory::documentBlock(blockSize)), blockSize, 0 });
        m_share.growTo(m_share.bytes() + qint64(blockSize));
        m_arenaNext = m_blocks.back().start;
        m_arenaLeft = blockSize;
        m_arenaUsed += blockSize;
    }
    HtmlMemory::markUsed(m_arenaNext, slotSize<T>());
    T* node = new (m_arenaNext) T(std::forward<Args>(args)...);
    m_arenaNext += size;
    m_arenaLeft -= size;
    return node;
}

HtmlDocument::HtmlDocument() = default;

HtmlNode** HtmlDocument::allocateChildren(size_t count)
{
    // A list's red zone follows it.
    const size_t bytes = count * sizeof(HtmlNode*) + HtmlMemory::redZone;
    if (m_listLeft < bytes) {
        size_t blockSize = std::min(HtmlMemory::GumboPool::blockSize, std::max(size_t(16) << 10, m_listUsed));
        // A list larger than a block has one of its own, in whole huge pages.
        constexpr size_t hugePage = HugePages::pageSize;
        if (bytes > blockSize) blockSize = (bytes + hugePage - 1) & ~(hugePage - 1);
        m_listBlocks.push_back({ HtmlMemory::documentBlock(blockSize), blockSize });
        m_share.growTo(m_share.bytes() + qint64(blockSize));
        m_listNext = static_cast<char*>(m_listBlocks.back().first);
        m_listLeft = blockSize;
        m_listUsed += blockSize;
    }
    auto* list = reinterpret_cast<HtmlNode**>(m_listNext);
    HtmlMemory::markUsed(list, bytes - HtmlMemory::redZone);
    m_listNext += bytes;
    m_listLeft -= bytes;
    return list;
}

HtmlDocument::~HtmlDocument()
{
    if (!m_blocks.empty()) m_blocks.back().used = size_t(m_arenaNext - m_blocks.back().start);
    for (const Block& block : m_blocks) {
        for (size_t at = 0; at < block.used;) {
            auto* node = reinterpret_cast<HtmlNode*>(block.start + at);
            at += slotSize(node->kind());
            node->~HtmlNode();
        }
        HtmlMemory::releaseDocumentBlock(block.start, block.size);
    }
    for (const auto& [block, size] : m_listBlocks)
        HtmlMemory::releaseDocumentBlock(block, size);
}

namespace {

// gumbo keeps offsets in unsigned ints.
bool tooLong(qsizetype size)
{
    return size >= qsizetype(std::numeric_limits<unsigned>::max() / 4);
}

const HtmlError tooLongError { HtmlError::Kind::TooLarge, u"it is too large"_qs };

// The text as the parser takes it: valid UTF-8, what is not replaced as a QString decodes it.
QByteArray validUtf8(QByteArrayView utf8)
{
    if (utf8.isValidUtf8()) return QByteArray::fromRawData(utf8.data(), utf8.size());
    // A byte order mark that starts the text is dropped, as the parser drops it.
    return HtmlTreeBuilder::decoded(utf8.startsWith("\xEF\xBB\xBF") ? utf8.sliced(3) : utf8).toUtf8();
}

} // namespace

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parse(
    const QString& html, const QUrl& baseUrl)
{
    if (tooLong(html.size())) return std::unexpected(tooLongError);
    return parseBounded(html.toUtf8(), baseUrl);
}

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parseUtf8(
    QByteArrayView utf8, const QUrl& baseUrl)
{
    if (tooLong(utf8.size())) return std::unexpected(tooLongError);
    return parseBounded(validUtf8(utf8), baseUrl);
}

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parseBounded(
    QByteArrayView utf8, const QUrl& baseUrl)
{
    std::unique_ptr<HtmlDocument> doc(new HtmlDocument);
    // Held until the document ends: its parse and its tree, which runs while it is built.
    doc->m_share = HtmlMemory::ParseShare(HtmlMemory::ParseShare::forText(utf8.size()));
    {
        const HtmlMemory::ParseShare::Running running(&doc->m_share);
        const GumboParse parsed(utf8, &doc->m_share);
        if (!parsed.document()) return std::unexpected(parsed.error());
        doc->m_baseUrl = baseUrl;
        doc->m_root = doc->make<DocumentRoot>(doc.get());
        HtmlTreeBuilder::build(*doc, parsed.document());
    }
    if (!doc->documentElement())
        return std::unexpected(HtmlError { HtmlError::Kind::Unparseable, u"no html element"_qs });
    return doc;
}

namespace {

// The body (or frameset) of gumbo's output, as documentElement() and body() find them.
const GumboNode* bodyOf(const GumboNode* document)
{
    const GumboNode* root = childElement(document, [](const GumboElement&) { return true; });
    return root ? childElement(root,
               [](const GumboElement& e) {
                   const QString tag = HtmlTreeBuilder::tagName(e);
                   return tag == u"body" || tag == u"frameset";
               })
                : nullptr;
}

// Compares what is written with the expected bytes, up to the first difference.
struct ComparingSink {
    QByteArrayView expected;
    qsizetype at = 0;
    bool different = false;
    void put(const char* data, qsizetype size)
    {
        if (different) return;
        if (size > expected.size() - at || std::memcmp(expected.data() + at, data, size_t(size)) != 0) {
            different = true;
            return;
        }
        at += size;
    }
    bool differs() const { return different; }
};

// The children of gumbo's `node`, written in UTF-8 to `sink`.
template <typename Sink> void writeChildren(Sink& sink, const GumboNode* node)
{
    HtmlSerializer::Utf8Writer writer(sink);
    HtmlSerializer::serializeChildren(writer, GumboTree(), node);
}

QByteArray childrenHtml(const GumboNode* node, qsizetype expectedSize)
{
    QByteArray out;
    out.reserve(expectedSize);
    HugePages::AppendingSink sink { out };
    writeChildren(sink, node);
    return out;
}

} // namespace

std::optional<QByteArray> HtmlDocument::parsedBodyHtml(QByteArrayView utf8)
{
    if (tooLong(utf8.size())) return std::nullopt;
    const QByteArray text = validUtf8(utf8);
    HtmlMemory::ParseShare share(HtmlMemory::ParseShare::forText(text.size()));
    const GumboParse parsed(text, &share);
    const GumboNode* body = parsed.document() ? bodyOf(parsed.document()) : nullptr;
    if (!body) return std::nullopt;
    return childrenHtml(body, utf8.size());
}

bool HtmlDocument::parsedBodyHtmlIs(
    QByteArrayView utf8, QByteArrayView expected, const std::function<QByteArray(const QByteArray&)>& settle)
{
    if (tooLong(utf8.size())) return false;
    const QByteArray text = validUtf8(utf8);
    HtmlMemory::ParseShare share(HtmlMemory::ParseShare::forText(text.size()));
    const GumboParse parsed(text, &share);
    const GumboNode* body = parsed.document() ? bodyOf(parsed.document()) : nullptr;
    if (!body) return false;
    ComparingSink comparing { expected };
    writeChildren(comparing, body);
    if (!comparing.different && comparing.at == expected.size()) return true;
    return settle && settle(childrenHtml(body, expected.size())) == expected;
}

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parseXhtml(
    const QString& xhtml, const QUrl& baseUrl)
{
    // An XML reader knows no quirks mode, and the reader document that shows the tree is read in
    // standards mode: a doctype first keeps a chapter without one from being built otherwise.
    if (tooLong(xhtml.size())) return std::unexpected(tooLongError);
    QByteArray html = "<!DOCTYPE html>";
    if (!XhtmlSyntax::appendHtmlUtf8(html, xhtml))
        return std::unexpected(HtmlError { HtmlError::Kind::Stopped, u"it was stopped"_qs });
    return parseBounded(html, baseUrl);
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
