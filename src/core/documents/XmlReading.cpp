/*
 * Gathers the attributes and direct text of wanted elements, by local name, from XML that
 * TagBounds has first cut short. TagBounds::admit scans the bytes once, jumping with memchr over
 * text and quoted values and passing the rest to step, a state machine over tags, quotes,
 * comments, CDATA, instructions and declarations. collect calls admit once on the whole buffer, so
 * the reader never sees held-back bytes, then walks tokens with readNext, which also ends on a
 * requested stop.
 */
#include "core/documents/XmlReading.h"

#include "core/ReadingStop.h"

#include <cstring>

namespace XmlReading {

bool readNext(QXmlStreamReader& reader)
{
    if (reader.atEnd() || ReadingStop::requested()) return false;
    reader.readNext();
    if (reader.hasError() || reader.tokenType() == QXmlStreamReader::EndDocument) return false;
    return true;
}

qsizetype TagBounds::admit(QByteArrayView bytes)
{
    // Once a tag has gone past the bound, later calls admit nothing, even of new bytes.
    if (m_exceeded) return 0;
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Text and quoted values are most of a document: skip to the byte that ends them.
        if (m_state == State::Text || m_state == State::Quoted) {
            const char end = m_state == State::Text ? '<' : m_quote;
            const void* found = std::memchr(data + i, end, size_t(n - i));
            if (!found) return n;
            // i lands on the ending byte so that step sees it: for "ab<c" in Text, memchr finds
            // '<' at 2 and step moves to Open.
            i = static_cast<const char*>(found) - data;
        }
        step(data[i]);
        // Returning i holds back the byte that went past the bound, such as the '=' of the 257th
        // attribute, and all after it; the reader then meets an unfinished tag and stops.
        if (m_exceeded) return i;
    }
    return n;
}

bool TagBounds::enterQuote(char c)
{
    if (c != '"' && c != '\'') return false;
    m_quote = c;
    // Remembers StartTag or Declaration, so the closing quote returns there.
    m_afterQuote = m_state;
    m_state = State::Quoted;
    return true;
}

void TagBounds::step(char c)
{
    switch (m_state) {
    case State::Text:
        if (c == '<') m_state = State::Open;
        break;
    case State::Open:
        // Dashes, brackets or question marks before the "<" must not count toward the end of what
        // follows.
        m_run = 0;
        if (c == '!') {
            m_state = State::Bang;
            m_bang.clear();
        } else if (c == '?') {
            m_state = State::Instruction;
        } else if (c == '/') {
            m_state = State::EndTag;
        } else {
            m_state = State::StartTag;
            m_attributes = 0;
            // The first byte is replayed as part of the start tag, so "<>" goes to StartTag and at
            // once back to Text.
            step(c);
        }
        break;
    case State::StartTag:
        if (enterQuote(c)) break;
        if (c == '=') {
            // Each '=' outside quotes counts as one attribute; an '=' inside a value is passed
            // over in Quoted.
            m_exceeded = ++m_attributes > maxAttributes;
        } else if (c == '>') {
            m_state = State::Text;
        }
        break;
    case State::Quoted:
        if (c == m_quote) m_state = m_afterQuote;
        break;
    case State::EndTag:
        if (c == '>') m_state = State::Text;
        break;
    case State::Bang: {
        m_bang.append(c);
        // m_bang keeps the bytes after "<!" only while they could still begin "--" or "[CDATA[".
        if (m_bang == "--") {
            m_state = State::Comment;
        } else if (m_bang == "[CDATA[") {
            m_state = State::CData;
        } else if (!QByteArrayView("--").startsWith(m_bang)
            && !QByteArrayView("[CDATA[").startsWith(m_bang)) {
            // A declaration: what was held back is read as part of it.
            m_state = State::Declaration;
            const QByteArray held = std::exchange(m_bang, {});
            // The held bytes are read again in Declaration, so a quote or '[' among them still
            // counts.
            for (const char b : held)
                step(b);
        }
        break;
    }
    case State::Comment:
    case State::CData:
    case State::Instruction: {
        const char repeat = m_state == State::Comment ? '-' : m_state == State::CData ? ']' : '?';
        const int needed = m_state == State::Instruction ? 1 : 2;
        // The run counts bytes before this one: at the '>' of "-->" it is 2, at the '>' of "?>" it
        // is 1.
        if (c == '>' && m_run >= needed) m_state = State::Text;
        m_run = c == repeat ? m_run + 1 : 0;
        break;
    }
    case State::Declaration:
        if (enterQuote(c)) break;
        if (c == '[') {
            // A '[' outside quotes starts an internal subset; nothing after it is admitted.
            m_subset = true;
            m_exceeded = true;
        } else if (c == '>') {
            m_state = State::Text;
        }
        break;
    }
}

Collected collect(const QByteArray& xml, const QSet<QString>& elements)
{
    Collected result;
    // Read by local names without namespace processing, so that a prefix used without being
    // declared (<dc:title> with no xmlns:dc) does not stop the reading.
    TagBounds bounds;
    QXmlStreamReader reader(xml.left(bounds.admit(xml)));
    reader.setNamespaceProcessing(false);
    // With no colon lastIndexOf gives -1 and the whole name stays; "dc:title" gives "title".
    const auto localName = [](QStringView name) { return name.sliced(name.lastIndexOf(u':') + 1); };
    QHash<QString, QString> currentTextOf;
    // The local name of each open element, or a null string for an unwanted one.
    QStringList open;
    while (readNext(reader)) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            // Going too deep ends the reading with what was collected, without refusing the
            // document.
            if (open.size() >= maxDepth) return result;
            const QString name = localName(reader.qualifiedName()).toString();
            const bool wanted = elements.contains(name);
            if (wanted) {
                // Checked before appending, so it is the 100,001st wanted element that refuses the
                // document.
                if (result.attrs.size() == maxCollected) {
                    result.refused = true;
                    return result;
                }
                Attributes map;
                for (const QXmlStreamAttribute& a : reader.attributes()) {
                    const QStringView attribute = a.qualifiedName();
                    if (attribute == u"xmlns" || attribute.startsWith(u"xmlns:")) continue; // declarations
                    map.insert(attribute.toString(), a.value().toString());
                }
                result.attrs.append(map);
                currentTextOf[name].clear();
            }
            open.append(wanted ? name : QString());
            break;
        }
        case QXmlStreamReader::Characters:
            // Only text whose innermost open element is wanted is kept; CDATA is left out.
            if (!reader.isCDATA() && !open.isEmpty() && !open.last().isNull())
                currentTextOf[open.last()] += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty()) {
                const QString name = open.takeLast();
                if (name.isNull()) break;
                // Appended at the end tag, so each name's texts follow end-tag order.
                result.textsByName[name].append(currentTextOf.value(name));
            }
            break;
        default:
            break;
        }
    }
    result.refused = result.internalSubset = bounds.internalSubset();
    return result;
}

} // namespace XmlReading
