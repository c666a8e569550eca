#pragma once
// XML reading shared by the EPUB and DOCX readers, over QXmlStreamReader: no external entities
// are fetched, and a document type with an internal subset is refused.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>

namespace XmlReading {

// Far above any real document: Word writes a few dozen attributes on its root element at most.
inline constexpr int maxAttributes = 256;
// Elements nested deeper than this end the reading; the reader keeps a record of every open one.
inline constexpr int maxDepth = 512;
// The most namespace declarations in scope at once, several times the few dozen Word writes: with
// namespaces processed, the reader looks a prefix up through all of them for every name it reads.
inline constexpr int maxNamespaces = 128;

// The most wanted elements one collection keeps: far above the few thousand items and spine
// entries of the longest books, each of which costs a map of its attributes.
inline constexpr qsizetype maxCollected = 100'000;

// Reads the next token; false at the end or on malformed XML.
bool readNext(QXmlStreamReader& reader);

// Watches the bytes on their way to a reader and holds back everything from a start tag with
// more than maxAttributes attributes on. The reader compares a tag's attributes pairwise, so the
// bound keeps its work linear in the input. Comments, CDATA sections and processing instructions
// are followed, so that what they hold never counts; the bytes are read once.
// A document type's internal subset is held back too, from its "[" on: its entities could make a
// small file huge, its attribute defaults give every element thousands of attributes the document
// never wrote, and the reader's work on thousands of declarations grows with their square. No
// book file needs one.
class TagBounds {
public:
    // How many of `bytes`, from the start, may go on to the reader: all of them until a tag goes
    // past the bound, none after.
    qsizetype admit(QByteArrayView bytes);
    bool exceeded() const { return m_exceeded; }
    // Whether what was held back begins with an internal subset.
    bool internalSubset() const { return m_subset; }

private:
    enum class State {
        Text,
        Open, // after "<"
        StartTag,
        EndTag,
        Quoted,
        Bang, // after "<!", until it shows a comment, a CDATA section or a declaration
        Comment,
        CData,
        Instruction,
        Declaration,
    };
    void step(char c);
    // Enters a quoted value when `c` opens one; whether it did.
    bool enterQuote(char c);

    State m_state = State::Text;
    State m_afterQuote = State::Text;
    char m_quote = 0;
    QByteArray m_bang;
    int m_run = 0; // "-", "]" or "?" just before, for the ends of comments, sections and instructions
    int m_attributes = 0;
    bool m_exceeded = false;
    bool m_subset = false;
};

// The attributes of one element, by qualified name. An element has a few, so a list searched in
// order serves where a hash table of its own would take kilobytes for each of the many elements
// a package lists.
class Attributes {
public:
    void insert(const QString& name, const QString& value) { m_list.append({ name, value }); }
    bool contains(QStringView name) const { return find(name) != m_list.cend(); }
    // Empty text when there is none.
    QString value(QStringView name) const
    {
        const auto it = find(name);
        return it == m_list.cend() ? QString() : it->second;
    }

private:
    QList<std::pair<QString, QString>>::const_iterator find(QStringView name) const
    {
        return std::find_if(
            m_list.cbegin(), m_list.cend(), [&](const auto& attribute) { return attribute.first == name; });
    }
    QList<std::pair<QString, QString>> m_list;
};

// The element local names' attribute maps (qualified names as written, namespace declarations
// left out), in start-tag order, and for each name the text directly inside its elements, in
// end-tag order. Prefixes need not be declared. A malformed document, or one past the bounds above,
// yields what was collected before the fault.
struct Collected {
    QList<Attributes> attrs;
    // For each wanted name, the texts a collection of that name alone would give.
    QHash<QString, QStringList> textsByName;
    // More than maxCollected wanted elements, or an internal subset: the document is to be
    // refused, not read short.
    bool refused = false;
    // Refused for an internal subset.
    bool internalSubset = false;
};
Collected collect(const QByteArray& xml, const QSet<QString>& elements);

} // namespace XmlReading
