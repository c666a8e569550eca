#include "core/reader/ReaderHTML.h"

#include "core/html/HtmlDocument.h"

#include <QHash>

#include <algorithm>

namespace {

bool isMath(const HtmlElement& e)
{
    return e.elementNamespace() == HtmlElement::Namespace::MathMl;
}

// Elements whose text is shown as written; everywhere else in a formula white space means nothing.
bool holdsText(const HtmlElement& e)
{
    static const QStringList names
        = { u"mi"_qs, u"mn"_qs, u"mo"_qs, u"ms"_qs, u"mtext"_qs, u"annotation"_qs, u"annotation-xml"_qs };
    return names.contains(e.tagName());
}

bool isBlank(const HtmlNode& node)
{
    if (!node.isText()) return false;
    const QString& text = node.toText()->wholeText();
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// `role` is the operator's attributes, shared by all of a group's operators of that role.
HtmlElement* operatorElement(HtmlDocument& doc, const QString& text, const QList<HtmlAttribute>& role)
{
    HtmlElement* mo = doc.createElement(u"mo"_qs, HtmlElement::Namespace::MathMl);
    mo->setAttributes(role);
    mo->insertBefore(doc.createText(text), nullptr);
    return mo;
}

// The rows of a matrix or vector that is all a group holds (through rows of one item), else 0.
qsizetype tableRows(QList<HtmlElement*> items)
{
    // A loop, not a call per row: rows may nest as deep as the chapter is long.
    while (items.size() == 1 && items.first()->tagName() == u"mrow")
        items = items.first()->children();
    if (items.size() != 1 || items.first()->tagName() != u"mtable") return 0;
    const QList<HtmlElement*> rows = items.first()->children();
    return std::count_if(rows.begin(), rows.end(),
        [](const HtmlElement* row) { return row->tagName() == u"mtr" || row->tagName() == u"mlabeledtr"; });
}

// The fences the reader's style draws at any height, by the names it knows them by.
const QHash<QString, QString> drawnFences = { { u"("_qs, u"lparen"_qs }, { u")"_qs, u"rparen"_qs },
    { u"["_qs, u"lbrack"_qs }, { u"]"_qs, u"rbrack"_qs }, { u"{"_qs, u"lbrace"_qs },
    { u"}"_qs, u"rbrace"_qs }, { u"|"_qs, u"vert"_qs }, { u"\u2016"_qs, u"dvert"_qs },
    { u"\u27E8"_qs, u"langle"_qs }, { u"\u27E9"_qs, u"rangle"_qs } };

// A fenced group as the row it stands for: the opening fence, the items with a separator between
// each two (the last separator repeats), and the closing fence. The engine draws no mfenced.
void unfence(HtmlElement& fenced)
{
    HtmlDocument& doc = *fenced.document();
    const auto attribute = [&](const QString& name, const QString& fallback) {
        return fenced.hasAttr(name) ? fenced.attr(name).trimmed() : fallback;
    };
    const QString open = attribute(u"open"_qs, u"("_qs);
    const QString close = attribute(u"close"_qs, u")"_qs);
    QStringList separators;
    for (const char32_t c : attribute(u"separators"_qs, u","_qs).toUcs4()) {
        if (!QChar::isSpace(c)) separators.append(QString::fromUcs4(&c, 1));
    }
    for (const QString& name : { u"open"_qs, u"close"_qs, u"separators"_qs })
        fenced.removeAttr(name);
    fenced.setTagName(u"mrow"_qs);

    // Built as one list: a long group would otherwise be searched and shifted for each insert.
    const std::span<HtmlNode* const> nodes = fenced.childNodeVector();
    std::vector<HtmlNode*> row;
    row.reserve(2 * nodes.size() + 2);
    // Fences around a matrix span its rows; the engine stretches no glyph itself. The reader's
    // style draws the common brackets as tall as the row (whatever its cells hold), and scales
    // any other glyph by the rows.
    const qsizetype rows = tableRows(fenced.children());
    if (rows > 1) fenced.setAttr(u"fenced-table"_qs, QString());
    const auto fence = [&](const QString& text) {
        HtmlElement* mo = operatorElement(doc, text, { { u"fence"_qs, u"true"_qs } });
        if (rows <= 1) return mo;
        if (drawnFences.contains(text)) {
            mo->setAttr(u"stretchy"_qs, u"true"_qs);
            mo->setAttr(u"glyph"_qs, drawnFences.value(text));
        } else {
            mo->setAttr(u"style"_qs, u"transform:scaleY(%1)"_qs.arg(rows));
        }
        return mo;
    };
    if (!open.isEmpty()) row.push_back(fence(open));
    qsizetype items = 0;
    for (HtmlNode* node : nodes) {
        if (node->isElement()) {
            // A separator has no attribute of its own, which would be a good part of the time a
            // long group takes to read back. The row says at which of its elements' places they
            // stand, after an opening fence at odd ones, else at even ones, for the reader's style
            // to space them.
            if (items > 0 && !separators.isEmpty()) {
                const QString& separator = separators[std::min(items, separators.size()) - 1];
                row.push_back(operatorElement(doc, separator, {}));
            }
            ++items;
        }
        row.push_back(node);
    }
    if (items > 1 && !separators.isEmpty())
        fenced.setAttr(u"separated"_qs, open.isEmpty() ? u"even"_qs : u"odd"_qs);
    if (!close.isEmpty()) row.push_back(fence(close));
    fenced.setChildNodes(row);
}

} // namespace

namespace ReaderHTML {

void normaliseMath(HtmlElement& root)
{
    for (HtmlElement* e : root.allElements()) {
        if (!isMath(*e)) continue;
        if (e->tagName() == u"mfenced") unfence(*e);
        // The engine lays the parts of a formula out as inline boxes, between which white space
        // would show: digits written one element each would read "1 5".
        if (!holdsText(*e)) e->removeChildrenIf([](const HtmlNode* child) { return isBlank(*child); });
    }
}

} // namespace ReaderHTML
