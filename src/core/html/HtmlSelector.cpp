/*
 * Parses a selector text into a group of complex selectors, each a list of compounds, and matches
 * an element against them. A Reader cursor walks the text once: each compound is an optional tag
 * or "*" followed by any mix of class and attribute tests, white space joins compounds as
 * descendants, and a comma closes one complex and starts the next. Any error comes back as a
 * BadSelector HtmlError that quotes the whole text. Matching tests the rightmost compound on the
 * element itself, then walks up through parents, bounded by the scope element.
 */
#include "core/html/HtmlSelector.h"

#include "core/html/HtmlNode.h"

namespace {

bool isIdentChar(QChar c)
{
    // Characters from 0x80 up always count, so non-ASCII names are read whole.
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() >= 0x80;
}

// peek() and take() return a null QChar at the end, so comparing with a literal fails there
// without a separate atEnd() check. The Reader keeps a reference to the text, which must outlive
// it.
class Reader {
public:
    explicit Reader(const QString& text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }
    QChar take() { return atEnd() ? QChar() : m_text.at(m_pos++); }
    bool skipSpace()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && peek().isSpace())
            ++m_pos;
        // Reports whether any space was consumed; parse() uses this to tell a descendant
        // combinator from stray characters.
        return m_pos > start;
    }
    QString ident()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isIdentChar(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    // An attribute value: quoted, or everything up to "]" without white space.
    std::optional<QString> value()
    {
        const QChar q = peek();
        if (q == u'"' || q == u'\'') {
            ++m_pos;
            // No escapes: a quoted value runs to the next quote of the same kind, so 'a"b' yields
            // a"b, and an unclosed quote yields no value.
            const qsizetype end = m_text.indexOf(q, m_pos);
            if (end < 0) return std::nullopt;
            QString v = m_text.mid(m_pos, end - m_pos);
            m_pos = end + 1;
            return v;
        }
        const qsizetype start = m_pos;
        while (!atEnd() && peek() != u']' && !peek().isSpace())
            ++m_pos;
        // An empty unquoted value, as in "[a=]", is an error.
        if (m_pos == start) return std::nullopt;
        return m_text.mid(start, m_pos - start);
    }

private:
    const QString& m_text;
    qsizetype m_pos = 0;
};

HtmlError selectorError(const QString& text, const QString& why)
{
    return HtmlError { HtmlError::Kind::BadSelector, u"bad selector \"%1\": %2"_qs.arg(text, why) };
}

} // namespace

std::expected<HtmlSelector, HtmlError> HtmlSelector::parse(const QString& text)
{
    HtmlSelector selector;
    Reader r(text);
    Complex complex;
    r.skipSpace();
    while (true) {
        Compound compound;
        bool any = false;
        // "*" leaves the tag empty, which matches any tag, the same as a compound made only of
        // tests.
        if (r.peek() == u'*') {
            r.take();
            any = true;
        } else if (isIdentChar(r.peek())) {
            // Lower-cased to compare with tagName(), which is lower case.
            compound.tag = r.ident().toLower();
            any = true;
        }
        while (true) {
            if (r.peek() == u'.') {
                r.take();
                const QString name = r.ident();
                if (name.isEmpty()) return std::unexpected(selectorError(text, u"empty class"_qs));
                compound.classes.append(name);
                any = true;
            } else if (r.peek() == u'[') {
                r.take();
                r.skipSpace();
                QString name = r.ident().toLower();
                if (r.peek() == u'|') {
                    r.take();
                    const QString local = r.ident().toLower();
                    if (local.isEmpty())
                        return std::unexpected(selectorError(text, u"empty attribute name"_qs));
                    // "[|href]" gives "href" and "[xlink|href]" gives "xlink:href", the qualified
                    // form stored on elements.
                    name = name.isEmpty() ? local : name + u':' + local;
                }
                if (name.isEmpty()) return std::unexpected(selectorError(text, u"empty attribute name"_qs));
                AttributeTest test { name, std::nullopt };
                r.skipSpace();
                if (r.peek() == u'=') {
                    r.take();
                    r.skipSpace();
                    test.value = r.value();
                    if (!test.value)
                        return std::unexpected(selectorError(text, u"missing attribute value"_qs));
                    r.skipSpace();
                }
                // At the end take() returns a null QChar, so "[a" fails here.
                if (r.take() != u']')
                    return std::unexpected(selectorError(text, u"unclosed attribute test"_qs));
                compound.attributes.append(test);
                any = true;
            } else {
                break;
            }
        }
        // A leading comma or a combinator such as ">" in "div > p" reaches this point with nothing
        // read.
        if (!any) return std::unexpected(selectorError(text, u"expected a simple selector"_qs));
        complex.append(compound);
        const bool spaced = r.skipSpace();
        if (r.atEnd() || r.peek() == u',') {
            selector.m_group.append(complex);
            complex.clear();
            if (r.atEnd()) break;
            r.take();
            r.skipSpace();
            // A trailing comma, as in "a,", leaves an empty group member.
            if (r.atEnd()) return std::unexpected(selectorError(text, u"empty group member"_qs));
            continue;
        }
        // Without space between them, "a>b" fails here on ">".
        if (!spaced) return std::unexpected(selectorError(text, u"unexpected \"%1\""_qs.arg(r.peek())));
    }
    return selector;
}

bool HtmlSelector::matchesCompound(const HtmlElement& element, const Compound& compound)
{
    if (!compound.tag.isEmpty() && element.tagName() != compound.tag) return false;
    for (const QString& c : compound.classes) {
        if (!element.hasClass(c)) return false;
    }
    for (const AttributeTest& test : compound.attributes) {
        // Presence is checked first, so [x=""] does not match an element without x, even though
        // attr() reads it as empty.
        if (!element.hasAttr(test.name)) return false;
        if (test.value && element.attr(test.name) != *test.value) return false;
    }
    return true;
}

bool HtmlSelector::matchesComplex(
    const HtmlElement& element, const Complex& complex, const HtmlElement* scope)
{
    // parse() never yields an empty complex, so back() is always valid.
    if (!matchesCompound(element, complex.back())) return false;
    const HtmlElement* current = &element;
    // The nearest matching ancestor is taken for each earlier compound; with only descendant
    // combinators a farther one could never match more.
    for (qsizetype k = complex.size() - 2; k >= 0; --k) {
        if (current == scope) return false;
        const HtmlElement* ancestor = current->parent();
        while (ancestor && !matchesCompound(*ancestor, complex.at(k))) {
            // The scope itself may match, since it is checked before this test; nothing above it
            // is tried.
            if (ancestor == scope) return false;
            ancestor = ancestor->parent();
        }
        if (!ancestor) return false;
        current = ancestor;
    }
    return true;
}

bool HtmlSelector::matches(const HtmlElement& element, const HtmlElement* scope) const
{
    for (const Complex& complex : m_group) {
        if (matchesComplex(element, complex, scope)) return true;
    }
    return false;
}
