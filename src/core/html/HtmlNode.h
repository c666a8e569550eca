#pragma once
// A mutable HTML tree. Nodes are owned by their HtmlDocument and stay valid until it is destroyed,
// also after remove(), so a selection can be walked and removed in any order.
#include "core/html/HtmlError.h"

#include <QList>
#include <QString>

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

class HtmlDocument;
class HtmlElement;
class HtmlSelector;
class HtmlText;

class HtmlNode {
public:
    enum class Kind { Document, Element, Text, Comment };

    HtmlNode(const HtmlNode&) = delete;
    HtmlNode& operator=(const HtmlNode&) = delete;
    virtual ~HtmlNode() = default;

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::Element; }
    bool isText() const { return m_kind == Kind::Text; }
    HtmlElement* toElement();
    const HtmlElement* toElement() const;
    HtmlText* toText();
    const HtmlText* toText() const;

    // The parent element; none at the top of the tree and for removed nodes.
    HtmlElement* parent() const;
    // Children in order: elements, text and comments.
    QList<HtmlNode*> childNodes() const { return QList<HtmlNode*>(m_children.begin(), m_children.end()); }
    std::span<HtmlNode* const> childNodeVector() const { return { m_children.begin(), m_children.end() }; }
    // Child elements only.
    QList<HtmlElement*> children() const;

    // Takes the node and its subtree out of the tree.
    void remove();
    // Moves `child`, a node of the same document, before `reference` (one of this node's
    // children), or to the end when `reference` is null.
    void insertBefore(HtmlNode* child, HtmlNode* reference);
    // The children, all at once: `nodes` are this node's children or new nodes of the same
    // document, in their new order; children left out are removed, and anything else is skipped.
    // One pass, where an insertBefore() or remove() each searches the children.
    void setChildNodes(const std::vector<HtmlNode*>& nodes);
    // Moves the children from index `from` up to `to` (not included) into `wrapper`, an element of
    // the same document without parent or children, which takes their place. Nothing is searched:
    // a node without children is no one's ancestor.
    void wrapChildren(size_t from, size_t to, HtmlElement* wrapper);
    // Removes the children for which the predicate holds, in one pass.
    template <typename Pred> void removeChildrenIf(Pred pred)
    {
        m_children.eraseIf([&](HtmlNode* child) {
            if (!pred(child)) return false;
            child->m_parentNode = nullptr;
            return true;
        });
    }

    HtmlDocument* document() const { return m_document; }

protected:
    HtmlNode(Kind kind, HtmlDocument* document)
        : m_kind(kind)
        , m_document(document)
    {
    }

private:
    friend class HtmlDocument;
    friend class HtmlTreeBuilder;
    void appendChild(HtmlNode* child);

    // The children, in room the document gives out and takes back only when it ends: most
    // elements have one or two, which the heap would serve slowly and spread over many pages.
    class ChildList {
    public:
        HtmlNode** begin() const { return m_data; }
        HtmlNode** end() const { return m_data + m_size; }
        size_t size() const { return m_size; }
        void reserve(HtmlDocument& document, size_t capacity);
        void push_back(HtmlDocument& document, HtmlNode* node);
        void insert(HtmlDocument& document, HtmlNode** at, HtmlNode* node);
        void erase(HtmlNode** at);
        void swap(ChildList& other) { std::swap(*this, other); }
        // Gives up the array: a pointer kept into it is reported in sanitizer builds.
        void release();
        template <typename Pred> void eraseIf(Pred pred)
        {
            const uint32_t before = m_size;
            m_size = uint32_t(std::remove_if(begin(), end(), pred) - begin());
            ASAN_POISON_MEMORY_REGION(end(), (before - m_size) * sizeof(HtmlNode*));
        }

    private:
        HtmlNode** m_data = nullptr;
        uint32_t m_size = 0;
        uint32_t m_capacity = 0;
    };

    Kind m_kind;
    HtmlDocument* m_document;
    HtmlNode* m_parentNode = nullptr;
    ChildList m_children;
};

class HtmlText : public HtmlNode {
public:
    // The text as parsed, entities decoded.
    const QString& wholeText() const { return m_text; }
    // The text with every run of white space collapsed to one space (not trimmed).
    QString text() const;
    void setWholeText(const QString& text) { m_text = text; }

private:
    friend class HtmlDocument;
    friend class HtmlTreeBuilder;
    HtmlText(HtmlDocument* document, QString text)
        : HtmlNode(Kind::Text, document)
        , m_text(std::move(text))
    {
    }
    QString m_text;
};

class HtmlComment : public HtmlNode {
public:
    const QString& data() const { return m_data; }

private:
    friend class HtmlDocument;
    HtmlComment(HtmlDocument* document, QString data)
        : HtmlNode(Kind::Comment, document)
        , m_data(std::move(data))
    {
    }
    QString m_data;
};

struct HtmlAttribute {
    QString name; // qualified as written in HTML: "href", "xlink:href"
    QString value;
};

class HtmlElement : public HtmlNode {
public:
    enum class Namespace { Html, Svg, MathMl };

    // Lower-case tag name.
    const QString& tagName() const { return m_tag; }
    // Where the parser placed the element: HTML, or foreign content (SVG, MathML).
    Namespace elementNamespace() const { return m_namespace; }
    void setTagName(const QString& lowerTag) { m_tag = lowerTag; }

    // Attribute names compare without regard to case; a missing attribute reads as empty text.
    QString attr(const QString& name) const;
    bool hasAttr(const QString& name) const;
    void setAttr(const QString& name, const QString& value);
    void removeAttr(const QString& name);
    // All attributes at once, as setAttr() one after another would leave them, in one pass.
    void setAttributes(const QList<HtmlAttribute>& attributes);
    const QList<HtmlAttribute>& attributes() const { return m_attributes; }
    // Removes every attribute for which the predicate holds.
    template <typename Pred> void removeAttrsIf(Pred pred)
    {
        m_attributes.removeIf([&](const HtmlAttribute& a) { return pred(a); });
    }
    bool hasClass(const QString& className) const;

    // The element and its descendants matching the selector, each once, in document order.
    std::expected<QList<HtmlElement*>, HtmlError> select(const QString& selector) const;
    QList<HtmlElement*> select(const HtmlSelector& selector) const;
    // The first of select(), or nullptr when nothing matches.
    std::expected<HtmlElement*, HtmlError> selectFirst(const QString& selector) const;
    HtmlElement* selectFirst(const HtmlSelector& selector) const;
    // The element and all its descendant elements in document order.
    QList<HtmlElement*> allElements() const;

    // Text of the element and its descendants, white space collapsed and trimmed; block
    // elements and line breaks separate words. Script and style content is left out.
    QString text() const;
    // The raw text of the element's text children, without entity decoding (a style's sheet).
    QString data() const;
    QString innerHtml() const;
    // innerHtml() as its toUtf8() would be, added to `out`.
    void appendInnerHtmlUtf8(QByteArray& out) const;
    QString outerHtml() const;

private:
    friend class HtmlTreeBuilder;
    friend class HtmlDocument;
    HtmlElement(HtmlDocument* document, QString tag, Namespace ns)
        : HtmlNode(Kind::Element, document)
        , m_tag(std::move(tag))
        , m_namespace(ns)
    {
    }
    QString m_tag;
    Namespace m_namespace;
    QList<HtmlAttribute> m_attributes;
};
