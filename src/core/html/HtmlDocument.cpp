#include "core/html/HtmlDocument.h"

#include "core/html/GumboGuard.h"
#include "core/html/HtmlSelector.h"
#include "core/html/HtmlSerializer.h"
#include "core/html/HugePages.h"
#include "core/html/XhtmlSyntax.h"

#include <gumbo.h>
#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

constexpr size_t hugePage = size_t(2) << 20;

// A block of a multiple of 2 MB (none without memory) in huge pages where the kernel has them: a
// large tree is then faulted in a few hundred times, not once every 4 KB.
void* largeBlock(size_t size)
{
    // Aligned to huge pages: mapped larger, and the ends cut off.
    char* mapped = static_cast<char*>(
        mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapped == MAP_FAILED) return nullptr;
    char* block
        = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + hugePage - 1) & ~(hugePage - 1));
    if (block > mapped) munmap(mapped, size_t(block - mapped));
    if (block + size < mapped + size + hugePage)
        munmap(block + size, size_t(mapped + size + hugePage - (block + size)));
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

// Memory for nodes: small blocks from the heap, large ones as above.
void* freshBlock(size_t size)
{
    if (size < hugePage) return ::operator new(size);
    void* block = largeBlock(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void freeBlock(void* block, size_t size)
{
    if (size < hugePage) return ::operator delete(block);
    munmap(block, size);
}

// Memory for gumbo parses. gumbo allocates and frees a small block for nearly every tag, text
// and attribute, which glibc's malloc serves slowly, each page faulted in on its own. Here small
// blocks come from large ones, and a freed block is reused for one of its size.
// Once no parse's output lives in it, the pool takes all back at once and starts over in the same
// blocks: freeing an output node by node costs a good part of its parse.
class GumboPool {
public:
    GumboPool() = default;
    GumboPool(const GumboPool&) = delete;
    GumboPool& operator=(const GumboPool&) = delete;
    ~GumboPool()
    {
        reset();
        for (void* block : m_blocks)
            munmap(block, blockSize);
    }

    void use(GumboOptions& options)
    {
        options.allocator = &GumboPool::allocate;
        options.deallocator = &GumboPool::deallocate;
        options.userdata = this;
    }

    // The pool's blocks, all of one size, are lent to documents for their nodes while no parse
    // uses them, and come back when those end: a parse then reuses the pages of the tree before
    // it, and a tree those of the parse it was built from.
    static constexpr size_t blockSize = size_t(4) << 20;
    void* spareBlock()
    {
        if (m_used == m_blocks.size()) return nullptr;
        void* block = m_blocks.back();
        m_blocks.pop_back();
        return block;
    }
    void giveBack(void* block) { m_blocks.push_back(block); }

    void beginParse() { ++m_parses; }
    // Whether the output of the parse that ended went back with the rest; if not, it must be
    // freed node by node.
    bool endParse()
    {
        if (--m_parses > 0) return false;
        reset();
        return true;
    }

private:
    // A block starts with its size class, 0 for a large one from malloc, which is preceded by the
    // links that keep it on the pool's list, and keptClass for a larger one in the large blocks.
    static constexpr size_t header = 8;
    static constexpr size_t largest = 4096;
    // The class of blocks above the largest one kept until the pool is reset; no small block
    // is of 8 bytes.
    static constexpr size_t keptClass = 1;
    struct Large {
        Large* prev;
        Large* next;
        size_t sizeClass;
    };

    static void* allocate(void* userdata, size_t size)
    {
        auto& pool = *static_cast<GumboPool*>(userdata);
        // gumbo keeps pointers and integers: 8-byte steps align them all.
        const size_t total = std::max<size_t>(16, (size + header + 7) & ~size_t(7));
        const size_t sizeClass = total / 8;
        char* p = nullptr;
        // Larger blocks, a wide element's children above all, come from the large blocks too
        // while they are small beside them; they are taken back only with the rest.
        if (total > largest && total <= blockSize / 8) {
            if (size_t(pool.m_end - pool.m_next) < total) pool.nextBlock();
            p = pool.m_next;
            pool.m_next += total;
            *reinterpret_cast<size_t*>(p) = keptClass;
            return p + header;
        }
        if (total > largest) {
            auto* large = static_cast<Large*>(std::malloc(sizeof(Large) + size));
            if (!large) std::abort(); // gumbo cannot go on without memory
            *large = { nullptr, pool.m_large, 0 };
            if (pool.m_large) pool.m_large->prev = large;
            pool.m_large = large;
            return large + 1;
        }
        if (void* reused = pool.m_free[sizeClass]) {
            p = static_cast<char*>(reused);
            pool.m_free[sizeClass] = *reinterpret_cast<void**>(p + header);
        } else {
            if (size_t(pool.m_end - pool.m_next) < total) pool.nextBlock();
            p = pool.m_next;
            pool.m_next += total;
        }
        *reinterpret_cast<size_t*>(p) = sizeClass;
        return p + header;
    }

    static void deallocate(void* userdata, void* ptr)
    {
        if (!ptr) return;
        auto& pool = *static_cast<GumboPool*>(userdata);
        char* p = static_cast<char*>(ptr) - header;
        const size_t sizeClass = *reinterpret_cast<size_t*>(p);
        if (sizeClass == 0) return pool.freeLarge(static_cast<Large*>(ptr) - 1);
        if (sizeClass == keptClass) return;
        *reinterpret_cast<void**>(ptr) = pool.m_free[sizeClass];
        pool.m_free[sizeClass] = p;
    }

    void freeLarge(Large* large)
    {
        (large->prev ? large->prev->next : m_large) = large->next;
        if (large->next) large->next->prev = large->prev;
        std::free(large);
    }

    void nextBlock()
    {
        if (m_used == m_blocks.size()) {
            void* block = largeBlock(blockSize);
            if (!block) std::abort(); // gumbo cannot go on without memory
            m_blocks.push_back(block);
        }
        m_next = static_cast<char*>(m_blocks[m_used++]);
        m_end = m_next + blockSize;
    }

    void reset()
    {
        while (m_large)
            freeLarge(m_large);
        m_free.fill(nullptr);
        m_used = 0;
        m_next = m_end = nullptr;
    }

    std::array<void*, largest / 8 + 1> m_free {};
    std::vector<void*> m_blocks;
    size_t m_used = 0;
    char* m_next = nullptr;
    char* m_end = nullptr;
    Large* m_large = nullptr;
    int m_parses = 0;
};

// The pool of the thread's outermost SharedParserMemory.
thread_local GumboPool* sharedPool = nullptr;

// gumbo's output for a text, with the pool it lives in.
class GumboParse {
public:
    explicit GumboParse(QByteArrayView utf8)
    {
        // Parse errors are not used, and recording each copies the open-element stack, which
        // makes deeply nested input quadratic.
        m_options.max_errors = 0;
        pool().use(m_options);
        pool().beginParse();
        m_output = GumboGuard::parse(&m_options, utf8.constData(), size_t(utf8.size()));
    }
    GumboParse(const GumboParse&) = delete;
    GumboParse& operator=(const GumboParse&) = delete;
    ~GumboParse()
    {
        if (!pool().endParse() && m_output) gumbo_destroy_output(&m_options, m_output);
    }
    const GumboNode* document() const { return m_output ? m_output->document : nullptr; }

private:
    GumboPool& pool() { return sharedPool ? *sharedPool : m_pool; }

    GumboPool m_pool;
    GumboOptions m_options = kGumboDefaultOptions;
    GumboOutput* m_output = nullptr;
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
        if (key.size() > 8) return QString::fromUtf8(key.data(), qsizetype(key.size()));
        const auto known = shared.find(key);
        if (known != shared.end()) return known->second;
        return shared.emplace(key, QString::fromUtf8(key.data(), qsizetype(key.size()))).first->second;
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

    // The tree holds QString::fromUtf8() of gumbo's text, which drops a byte order mark at its
    // start and replaces what is not UTF-8; valid text without one comes back unchanged.
    static QByteArrayView canonical(QByteArray& buffer, const char* utf8)
    {
        const QByteArrayView bytes(utf8);
        if (bytes.isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF")) return bytes;
        buffer = QString::fromUtf8(bytes).toUtf8();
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

// The room a node takes in a block, by its kind, so that a block can be walked node by node.
size_t slotSize(HtmlNode::Kind kind)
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

// Blocks of the pool's size come from the thread's shared pool while there is one.
void* documentBlock(size_t size)
{
    if (size == GumboPool::blockSize && sharedPool) {
        if (void* block = sharedPool->spareBlock()) return block;
    }
    return freshBlock(size);
}

void releaseDocumentBlock(void* block, size_t size)
{
    if (size == GumboPool::blockSize && sharedPool) return sharedPool->giveBack(block);
    freeBlock(block, size);
}

} // namespace

template <typename T, typename... Args> T* HtmlDocument::make(Args&&... args)
{
    static_assert(
        std::is_same_v<T,
            DocumentRoot> || std::is_same_v<T, HtmlElement> || std::is_same_v<T, HtmlText> || std::is_same_v<T, HtmlComment>);
    constexpr size_t size = slotSize<T>();
    if (m_arenaLeft < size) {
        // Blocks grow with the document, up to a size that wastes little when left part empty.
        const size_t blockSize = std::min(GumboPool::blockSize, std::max(size_t(16) << 10, m_arenaUsed));
        if (!m_blocks.empty()) m_blocks.back().used = size_t(m_arenaNext - m_blocks.back().start);
        m_blocks.push_back({ static_cast<char*>(documentBlock(blockSize)), blockSize, 0 });
        m_arenaNext = m_blocks.back().start;
        m_arenaLeft = blockSize;
        m_arenaUsed += blockSize;
    }
    T* node = new (m_arenaNext) T(std::forward<Args>(args)...);
    m_arenaNext += size;
    m_arenaLeft -= size;
    return node;
}

HtmlDocument::SharedParserMemory::SharedParserMemory()
{
    if (sharedPool) return;
    sharedPool = new GumboPool;
    m_owner = true;
}

HtmlDocument::SharedParserMemory::~SharedParserMemory()
{
    if (!m_owner) return;
    delete sharedPool;
    sharedPool = nullptr;
}

HtmlDocument::HtmlDocument() = default;

HtmlNode** HtmlDocument::allocateChildren(size_t count)
{
    const size_t bytes = count * sizeof(HtmlNode*);
    if (m_listLeft < bytes) {
        size_t blockSize = std::min(GumboPool::blockSize, std::max(size_t(16) << 10, m_listUsed));
        // A list larger than a block has one of its own, in whole huge pages.
        if (bytes > blockSize) blockSize = (bytes + hugePage - 1) & ~(hugePage - 1);
        m_listBlocks.push_back({ documentBlock(blockSize), blockSize });
        m_listNext = static_cast<char*>(m_listBlocks.back().first);
        m_listLeft = blockSize;
        m_listUsed += blockSize;
    }
    auto* list = reinterpret_cast<HtmlNode**>(m_listNext);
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
        releaseDocumentBlock(block.start, block.size);
    }
    for (const auto& [block, size] : m_listBlocks)
        releaseDocumentBlock(block, size);
}

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parse(
    const QString& html, const QUrl& baseUrl)
{
    return parseUtf8(html.toUtf8(), baseUrl);
}

std::expected<std::unique_ptr<HtmlDocument>, HtmlError> HtmlDocument::parseUtf8(
    QByteArrayView utf8, const QUrl& baseUrl)
{
    // gumbo keeps offsets in unsigned ints.
    if (utf8.size() >= qsizetype(std::numeric_limits<unsigned>::max()))
        return std::unexpected(HtmlError { HtmlError::Kind::Unparseable, u"document too large"_qs });
    std::unique_ptr<HtmlDocument> doc(new HtmlDocument);
    {
        const GumboParse parsed(utf8);
        if (!parsed.document())
            return std::unexpected(
                HtmlError { HtmlError::Kind::Unparseable, u"the parser gave no document"_qs });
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
    if (utf8.size() >= qsizetype(std::numeric_limits<unsigned>::max())) return std::nullopt;
    const GumboParse parsed(utf8);
    const GumboNode* body = parsed.document() ? bodyOf(parsed.document()) : nullptr;
    if (!body) return std::nullopt;
    return childrenHtml(body, utf8.size());
}

bool HtmlDocument::parsedBodyHtmlIs(
    QByteArrayView utf8, QByteArrayView expected, const std::function<QByteArray(const QByteArray&)>& settle)
{
    if (utf8.size() >= qsizetype(std::numeric_limits<unsigned>::max())) return false;
    const GumboParse parsed(utf8);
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
    QByteArray utf8 = "<!DOCTYPE html>";
    XhtmlSyntax::appendHtmlUtf8(utf8, xhtml);
    return parseUtf8(utf8, baseUrl);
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
