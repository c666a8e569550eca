#pragma once
// The stack of open elements an HTML5 parser keeps while it builds a tree, followed tag by tag as
// far as its depth goes: the elements it closes without an end tag (a paragraph, list item or
// table cell before the next), void elements, end tags it ignores, and the formatting elements
// it opens again after closing them. The depth given is never below the parser's own, and where
// the parser's rules are too fine to follow it errs above: a bound on it bounds the parser.
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <cstdint>
#include <vector>

class HtmlNesting {
public:
    HtmlNesting();

    // The elements open, with the html and body elements, and the formatting elements waiting
    // to be opened again.
    int depth() const { return int(m_stack.size()) + m_waiting; }
    // The elements made so far, the html and body elements with them.
    qint64 elements() const { return m_elements; }
    // The formatting elements opened again so far, each a copy of one closed before.
    qint64 reopened() const { return m_reopened; }
    // Whether a tag now would make an element of SVG or MathML, where start tags are not read
    // as HTML: no raw text, and a self-closed tag closes.
    bool inForeignContent() const;
    // Whether the start tag of `lowerName`, an element whose content is raw text in HTML, would now
    // make the tokenizer read what follows as raw text.
    bool readsRawText(QStringView lowerName) const;
    // Takes a start tag, with what it closes, unless the element it makes would be deeper than
    // `limit`; whether it took it. `attributes` is the tag's text after its name.
    bool startTag(QStringView lowerName, QStringView attributes, int limit);
    void endTag(QStringView lowerName);
    void text(QStringView text);
    // A self-closed tag: closes the element it just opened where that is SVG or MathML.
    void selfClosed();

    // The names of the open elements, outermost first, each a copy of a formatting element
    // waiting to be opened again after them as "(name)"; to compare with a parser's tree.
    QStringList openElements() const;

    enum class Tag : std::uint8_t;

private:
    enum class Space : std::uint8_t { Html, MathMl, Svg };
    struct Element {
        Tag tag;
        std::uint16_t flags;
        Space space;
        // Whether the parser reads the start tags inside it as HTML.
        bool integration;
        bool listed; // in the formatting list
        std::uint32_t id;
        QStringView name;
    };
    // A formatting element to open again, or a marker (no name) that stops it; id 0 while it is
    // not open.
    struct ListEntry {
        std::uint32_t id;
        Tag tag;
        QStringView name;
        QStringView attributes;
        bool isMarker() const { return name.isNull(); }
    };
    struct Token {
        Tag tag;
        std::uint16_t flags;
        QStringView name;
        QStringView attributes;
    };
    enum class Scope { Default, Button, ListItem, Table };
    enum class Mode { None, Table, Section, Row, Cell, Caption };

    // Whether the start tag only opens an element, closing none.
    bool opensOneMore(const Token& token) const;
    void start(const Token& token);
    void startInTable(const Token& token);
    void startFormatting(const Token& token);
    void end(const Token& token);
    // Where the element stays though out of scope, or -1.
    qsizetype endFormatting(const Token& token);
    void anyOtherEnd(const Token& token);

    void push(Tag tag, std::uint16_t flags, Space space, QStringView name);
    void pushImplied(Tag tag);
    void popTo(qsizetype index);
    void pop() { popTo(qsizetype(m_stack.size()) - 1); }
    void erase(qsizetype index);
    qsizetype inScope(Tag tag, Scope scope) const;
    qsizetype topmost(Tag tag) const;
    void popUntil(Tag tag);
    void clearTo(std::initializer_list<Tag> tags);
    void closeParagraph();
    // Closes the elements the parser closes before some others, from the top, but `except`.
    void generateImpliedEndTags(Tag except);
    // The open select the parser is in, or -1.
    qsizetype openSelect() const;
    bool tableBelow(qsizetype index) const;
    void closeHead();
    Mode tableMode() const;
    const Element& top() const { return m_stack.back(); }
    bool topIs(Tag tag) const;

    void reconstruct();
    void clearToMarker();
    void unlist(std::uint32_t id);
    qsizetype lastListed(Tag tag) const;
    qsizetype stackIndexOf(std::uint32_t id) const;

    std::vector<Element> m_stack;
    std::vector<ListEntry> m_list;
    int m_waiting = 0;
    std::uint32_t m_nextId = 1;
    qint64 m_elements = 0;
    qint64 m_reopened = 0;
    bool m_voidElement = false; // the last start tag made one
    bool m_bodyStarted = false; // no head opens after
    bool m_formPointer = false; // a form was opened and not ended
    // The state before a tag that may go past the bound, to return to if it does.
    std::vector<Element> m_savedStack;
    std::vector<ListEntry> m_savedList;
    int m_savedWaiting = 0;
    bool m_savedFormPointer = false;
    qint64 m_savedElements = 0;
};
