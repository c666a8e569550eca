/*
 * Implements the node tree's own operations: checked casts between node kinds, child arrays that
 * grow inside the document's memory, edits that move nodes between parents, attribute lookup by
 * case-insensitive name, and walks over a subtree for selection, text and serialisation. Child
 * arrays come from HtmlDocument::allocateChildren and are never freed one by one; their slots are
 * only marked used or free through HtmlMemory as they fill and empty. Every walk keeps its own
 * stack of frames, so a deep tree does not deepen the call stack. Serialisation reads the tree
 * through the NodeTree adaptor.
 */
#include "core/html/HtmlNode.h"

#include "core/html/HtmlDocument.h"
#include "core/html/HtmlMemory.h"
#include "core/html/HtmlSelector.h"
#include "core/html/HtmlSerializer.h"
#include "core/html/HugePages.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// The tags around which text() puts a space, so that words from neighbouring blocks do not run
// together. The match is exact: "DIV" is not found.
bool isBlockTag(const QString& tag)
{
    static const QSet<QString> blocks = {
        u"html"_qs,
        u"head"_qs,
        u"body"_qs,
        u"frameset"_qs,
        u"script"_qs,
        u"noscript"_qs,
        u"style"_qs,
        u"meta"_qs,
        u"link"_qs,
        u"title"_qs,
        u"frame"_qs,
        u"noframes"_qs,
        u"section"_qs,
        u"nav"_qs,
        u"aside"_qs,
        u"hgroup"_qs,
        u"header"_qs,
        u"footer"_qs,
        u"p"_qs,
        u"h1"_qs,
        u"h2"_qs,
        u"h3"_qs,
        u"h4"_qs,
        u"h5"_qs,
        u"h6"_qs,
        u"ul"_qs,
        u"ol"_qs,
        u"pre"_qs,
        u"div"_qs,
        u"blockquote"_qs,
        u"hr"_qs,
        u"address"_qs,
        u"figure"_qs,
        u"figcaption"_qs,
        u"form"_qs,
        u"fieldset"_qs,
        u"ins"_qs,
        u"del"_qs,
        u"dl"_qs,
        u"dt"_qs,
        u"dd"_qs,
        u"li"_qs,
        u"table"_qs,
        u"caption"_qs,
        u"thead"_qs,
        u"tfoot"_qs,
        u"tbody"_qs,
        u"colgroup"_qs,
        u"col"_qs,
        u"tr"_qs,
        u"th"_qs,
        u"td"_qs,
        u"video"_qs,
        u"audio"_qs,
        u"canvas"_qs,
        u"details"_qs,
        u"menu"_qs,
        u"plaintext"_qs,
        u"template"_qs,
        u"article"_qs,
        u"main"_qs,
        u"svg"_qs,
        u"math"_qs,
        u"center"_qs,
        u"dir"_qs,
        u"listing"_qs,
    };
    return blocks.contains(tag);
}

// Elements whose content text() leaves out entirely.
bool isDataTag(const QString& tag)
{
    return tag == u"script" || tag == u"style";
}

// Turns each run of white space into one space, and adds none if out already ends in one, even
// across calls. A space at the very start is dropped. Example: out "a " with text "  b\n" gives "a
// b ".
void appendCollapsed(QString& out, QStringView text)
{
    for (QChar c : text) {
        if (c.isSpace()) {
            if (out.isEmpty() || !out.back().isSpace()) out += u' ';
        } else {
            out += c;
        }
    }
}

// Our tree as the serialiser reads it.
struct NodeTree {
    using Node = const HtmlNode*;
    static HtmlNode::Kind kind(Node n) { return n->kind(); }
    static size_t childCount(Node n) { return n->childNodeVector().size(); }
    static Node child(Node n, size_t i) { return n->childNodeVector()[i]; }
    // toElement is null for other kinds, so tagName, elementNamespace and forEachAttribute are for
    // element nodes only.
    static const QString& tagName(Node n) { return n->toElement()->tagName(); }
    static HtmlElement::Namespace elementNamespace(Node n) { return n->toElement()->elementNamespace(); }
    template <typename F> static void forEachAttribute(Node n, F&& f)
    {
        for (const HtmlAttribute& a : n->toElement()->attributes())
            f(a.name, a.value);
    }
    static const QString& text(Node n)
    {
        // Any node that is not text is read as a comment.
        return n->isText() ? n->toText()->wholeText() : static_cast<const HtmlComment*>(n)->data();
    }
};

} // namespace

// The kind is checked before the cast, so a node of another kind gives null and is never miscast.
HtmlElement* HtmlNode::toElement()
{
    return m_kind == Kind::Element ? static_cast<HtmlElement*>(this) : nullptr;
}

const HtmlElement* HtmlNode::toElement() const
{
    return m_kind == Kind::Element ? static_cast<const HtmlElement*>(this) : nullptr;
}

HtmlText* HtmlNode::toText()
{
    return m_kind == Kind::Text ? static_cast<HtmlText*>(this) : nullptr;
}

const HtmlText* HtmlNode::toText() const
{
    return m_kind == Kind::Text ? static_cast<const HtmlText*>(this) : nullptr;
}

// Null both at the top and where the parent is not an element, such as a document node.
HtmlElement* HtmlNode::parent() const
{
    return m_parentNode ? m_parentNode->toElement() : nullptr;
}

// Only element children, in order; text and comments are skipped.
QList<HtmlElement*> HtmlNode::children() const
{
    QList<HtmlElement*> result;
    for (HtmlNode* child : m_children) {
        if (HtmlElement* e = child->toElement()) result.append(e);
    }
    return result;
}

// Never shrinks. m_capacity is 32-bit, so a larger request throws rather than wraps. The old array
// is not returned to the document, only marked free.
void HtmlNode::ChildList::reserve(HtmlDocument& document, size_t capacity)
{
    if (capacity <= m_capacity) return;
    if (capacity > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    HtmlNode** data = document.allocateChildren(capacity);
    std::copy(begin(), end(), data);
    // The old array and the room not yet filled are no one's: a pointer kept into the one, or a
    // read past the end, is reported in sanitizer builds.
    HtmlMemory::markFree(m_data, m_capacity * sizeof(HtmlNode*));
    HtmlMemory::markFree(data + m_size, (capacity - m_size) * sizeof(HtmlNode*));
    m_data = data;
    m_capacity = uint32_t(capacity);
}

void HtmlNode::ChildList::release()
{
    HtmlMemory::markFree(m_data, m_capacity * sizeof(HtmlNode*));
    *this = ChildList();
}

void HtmlNode::ChildList::push_back(HtmlDocument& document, HtmlNode* node)
{
    // Capacity doubles with a floor of 2: 0, 2, 4, 8.
    if (m_size == m_capacity) reserve(document, std::max<size_t>(2, 2 * size_t(m_capacity)));
    HtmlMemory::markUsed(m_data + m_size, sizeof(HtmlNode*));
    m_data[m_size++] = node;
}

void HtmlNode::ChildList::insert(HtmlDocument& document, HtmlNode** at, HtmlNode* node)
{
    // The index is taken before push_back, because growing moves the array and leaves `at`
    // pointing into the old one. Example: [a,b,c] with x at 1 becomes [a,b,c,x], and the rotate
    // then gives [a,x,b,c].
    const size_t index = size_t(at - m_data);
    push_back(document, node);
    std::rotate(m_data + index, m_data + m_size - 1, m_data + m_size);
}

void HtmlNode::ChildList::erase(HtmlNode** at)
{
    std::move(at + 1, end(), at);
    --m_size;
    // The slot left empty at the end is marked free again.
    HtmlMemory::markFree(end(), sizeof(HtmlNode*));
}

// The node keeps its own subtree; only the link with its parent is cut.
void HtmlNode::remove()
{
    if (!m_parentNode) return;
    auto& siblings = m_parentNode->m_children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    m_parentNode = nullptr;
}

void HtmlNode::insertBefore(HtmlNode* child, HtmlNode* reference)
{
    // Bad input is ignored without a sign. A null reference appends at the end.
    if (!child || child->m_document != m_document || (reference && reference->m_parentNode != this)) return;
    // A node never goes inside its own subtree.
    for (const HtmlNode* n = this; n; n = n->m_parentNode) {
        if (n == child) return;
    }
    // The child leaves its old list before the reference is looked up, so the position found is in
    // the list as it now stands.
    child->remove();
    child->m_parentNode = this;
    m_children.insert(*m_document,
        reference ? std::find(m_children.begin(), m_children.end(), reference) : m_children.end(), child);
}

void HtmlNode::setChildNodes(const std::vector<HtmlNode*>& nodes)
{
    // Only a node without a parent can be this node's ancestor: the top of its tree, which has an
    // element below it. It is looked for once, and only when such a node is given, so that a deep
    // tree is not climbed for every parent whose children are set.
    const HtmlNode* top = nullptr;
    const auto isTop = [&](const HtmlNode* node) {
        if (node == this) return true;
        if (std::none_of(node->m_children.begin(), node->m_children.end(),
                [](const HtmlNode* child) { return child->m_kind == Kind::Element; }))
            return false;
        if (!top) {
            top = this;
            while (top->m_parentNode)
                top = top->m_parentNode;
        }
        return node == top;
    };
    // Kept in the order given. Nulls, nodes of another document, document nodes, nodes under
    // another parent and this tree's top are dropped.
    ChildList accepted;
    accepted.reserve(*m_document, nodes.size());
    for (HtmlNode* node : nodes) {
        if (!node || node->m_document != m_document || node->m_kind == Kind::Document) continue;
        // A node elsewhere in the tree has a parent other than this one.
        if (node->m_parentNode == this || (!node->m_parentNode && !isTop(node)))
            accepted.push_back(*m_document, node);
    }
    // Every old child is cut loose first: those not given stay parentless with their subtrees. The
    // ones given again get a null parent here, so the pass below can tell a repeat from a first
    // sighting.
    for (HtmlNode* child : m_children)
        child->m_parentNode = nullptr;
    // Given twice: it has a parent by now.
    accepted.eraseIf([&](HtmlNode* node) {
        if (node->m_parentNode) return true;
        node->m_parentNode = this;
        return false;
    });
    m_children.swap(accepted);
    // After the swap, accepted holds the old array, which is marked free.
    accepted.release();
}

// Moves children [from, to) into an empty, parentless wrapper of the same document, which takes
// their place. Example: [a,b,c,d], 1 to 3: the wrapper gets b and c, slot 1 becomes the wrapper
// ([a,w,c,d]), and c, now parented by the wrapper, is erased, giving [a,w,d].
void HtmlNode::wrapChildren(size_t from, size_t to, HtmlElement* wrapper)
{
    HtmlNode* node = wrapper;
    if (!node || node->m_document != m_document || node->m_parentNode || node->m_children.size() > 0
        || from >= to || to > m_children.size())
        return;
    node->m_children.reserve(*m_document, to - from);
    for (size_t i = from; i < to; ++i)
        node->appendChild(m_children.begin()[i]);
    m_children.begin()[from] = node;
    node->m_parentNode = this;
    m_children.eraseIf([&](const HtmlNode* child) { return child->m_parentNode == node; });
}

// Nothing is checked and no old parent's list is updated, so the child given has no parent.
void HtmlNode::appendChild(HtmlNode* child)
{
    child->m_parentNode = this;
    m_children.push_back(*m_document, child);
}

// Collapsed but not trimmed.
QString HtmlText::text() const
{
    QString out;
    appendCollapsed(out, m_text);
    return out;
}

namespace {

// The first attribute whose name matches without regard to case.
const HtmlAttribute* findAttribute(const QList<HtmlAttribute>& attributes, const QString& name)
{
    for (const HtmlAttribute& a : attributes) {
        if (a.name.compare(name, Qt::CaseInsensitive) == 0) return &a;
    }
    return nullptr;
}

} // namespace

QString HtmlElement::attr(const QString& name) const
{
    const HtmlAttribute* a = findAttribute(m_attributes, name);
    return a ? a->value : QString();
}

bool HtmlElement::hasAttr(const QString& name) const
{
    return findAttribute(m_attributes, name) != nullptr;
}

// The first match keeps its name as written and takes the new value; with no match, the pair is
// appended.
void HtmlElement::setAttr(const QString& name, const QString& value)
{
    for (HtmlAttribute& a : m_attributes) {
        if (a.name.compare(name, Qt::CaseInsensitive) == 0) {
            a.value = value;
            return;
        }
    }
    m_attributes.append({ name, value });
}

// Lists of zero or one are copied as they are. Otherwise names are compared case-folded: the first
// spelling and position stay, and the last value wins. Example: [A=1, b=2, a=3] becomes [A=3,
// b=2].
void HtmlElement::setAttributes(const QList<HtmlAttribute>& attributes)
{
    if (attributes.size() <= 1) {
        m_attributes = attributes;
        return;
    }
    m_attributes.clear();
    m_attributes.reserve(attributes.size());
    // Where each name, folded, first went: a name repeated in another case takes its place.
    QHash<QString, qsizetype> places;
    for (const HtmlAttribute& a : attributes) {
        const QString key = a.name.toCaseFolded();
        const auto place = places.constFind(key);
        if (place != places.constEnd()) {
            m_attributes[*place].value = a.value;
            continue;
        }
        places.insert(key, m_attributes.size());
        m_attributes.append(a);
    }
}

void HtmlElement::removeAttr(const QString& name)
{
    // Every match goes, not only the first.
    m_attributes.removeIf(
        [&](const HtmlAttribute& a) { return a.name.compare(name, Qt::CaseInsensitive) == 0; });
}

bool HtmlElement::hasClass(const QString& className) const
{
    // Classes are separated by ASCII white space only.
    static const QRegularExpression separators(u"[ \\t\\n\\f\\r]+"_qs);
    // A case-sensitive whole-token match; an empty className is never found, as empty parts are
    // skipped.
    return attr(u"class"_qs).split(separators, Qt::SkipEmptyParts).contains(className);
}

// This element comes first, then its descendant elements in document order.
QList<HtmlElement*> HtmlElement::allElements() const
{
    // One frame per open element, not one per element waiting: a wide element's children are not
    // all held twice.
    QList<HtmlElement*> result { const_cast<HtmlElement*>(this) };
    struct Frame {
        const HtmlNode* node;
        size_t next;
    };
    std::vector<Frame> stack { { this, 0 } };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& kids = frame.node->childNodeVector();
        if (frame.next >= kids.size()) {
            stack.pop_back();
            continue;
        }
        // next is advanced, and frame used, before push_back, which may move the vector and leave
        // frame dangling.
        HtmlNode* child = kids[frame.next++];
        if (HtmlElement* e = child->toElement()) {
            result.append(e);
            stack.push_back({ e, 0 });
        }
    }
    return result;
}

// This element is itself a candidate, and is passed to the selector as the scope.
QList<HtmlElement*> HtmlElement::select(const HtmlSelector& selector) const
{
    QList<HtmlElement*> result;
    for (HtmlElement* e : allElements()) {
        if (selector.matches(*e, this)) result.append(e);
    }
    return result;
}

std::expected<QList<HtmlElement*>, HtmlError> HtmlElement::select(const QString& selector) const
{
    auto parsed = HtmlSelector::parse(selector);
    if (!parsed) return std::unexpected(parsed.error());
    return select(*parsed);
}

// The first match in document order, this element included.
HtmlElement* HtmlElement::selectFirst(const HtmlSelector& selector) const
{
    for (HtmlElement* e : allElements()) {
        if (selector.matches(*e, this)) return e;
    }
    return nullptr;
}

std::expected<HtmlElement*, HtmlError> HtmlElement::selectFirst(const QString& selector) const
{
    auto parsed = HtmlSelector::parse(selector);
    if (!parsed) return std::unexpected(parsed.error());
    return selectFirst(*parsed);
}

// Adds a space on entering a block element or br and on leaving a block element below this one.
// Script and style are skipped with their content. Example: <p>a</p><p>b</p> gives "a b".
QString HtmlElement::text() const
{
    QString out;
    struct Frame {
        const HtmlNode* node;
        size_t next;
    };
    std::vector<Frame> stack { { this, 0 } };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& kids = frame.node->childNodeVector();
        if (frame.next >= kids.size()) {
            // Frames hold only this and element children, so e is never null here.
            const HtmlElement* e = frame.node->toElement();
            if (stack.size() > 1 && isBlockTag(e->tagName()) && !out.isEmpty() && !out.back().isSpace())
                out += u' ';
            stack.pop_back();
            continue;
        }
        const HtmlNode* child = kids[frame.next++];
        if (const HtmlText* t = child->toText()) {
            appendCollapsed(out, t->wholeText());
        } else if (const HtmlElement* e = child->toElement()) {
            if (isDataTag(e->tagName())) continue;
            if ((isBlockTag(e->tagName()) || e->tagName() == u"br") && !out.isEmpty()
                && !out.back().isSpace())
                out += u' ';
            stack.push_back({ e, 0 });
        }
    }
    return out.trimmed();
}

QString HtmlElement::data() const
{
    QString out;
    // Only direct text children, as they are, with no collapsing and no text from deeper elements.
    for (const HtmlNode* child : childNodeVector()) {
        if (const HtmlText* t = child->toText()) out += t->wholeText();
    }
    return out;
}

QString HtmlElement::innerHtml() const
{
    QString out;
    HtmlSerializer::serializeChildren(out, NodeTree(), this);
    return out;
}

// Appends UTF-8 to what out already holds, without clearing it.
void HtmlElement::appendInnerHtmlUtf8(QByteArray& out) const
{
    HugePages::AppendingSink sink { out };
    HtmlSerializer::Utf8Writer writer(sink);
    HtmlSerializer::serializeChildren(writer, NodeTree(), this);
}

QString HtmlElement::outerHtml() const
{
    // Serialise a one-child frame: the element itself.
    QString out;
    HtmlSerializer::StringWriter writer { out };
    HtmlSerializer::appendStartTag(writer, NodeTree(), this, m_tag);
    // A void element ends with its start tag: no children and no end tag.
    if (HtmlSerializer::isVoid(m_tag, m_namespace)) return out;
    HtmlSerializer::serializeChildren(out, NodeTree(), this);
    out += u"</";
    out += m_tag;
    out += u'>';
    return out;
}
