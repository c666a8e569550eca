#include "core/reader/ReaderHTML.h"

#include "core/html/HtmlDocument.h"

#include <QHash>
#include <QSet>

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

// The fences the reader's style draws at any height, by the names it knows them by.
const QHash<QString, QString> drawnFences = { { u"("_qs, u"lparen"_qs }, { u")"_qs, u"rparen"_qs },
    { u"["_qs, u"lbrack"_qs }, { u"]"_qs, u"rbrack"_qs }, { u"{"_qs, u"lbrace"_qs },
    { u"}"_qs, u"rbrace"_qs }, { u"|"_qs, u"vert"_qs }, { u"\u2016"_qs, u"dvert"_qs },
    { u"\u27E8"_qs, u"langle"_qs }, { u"\u27E9"_qs, u"rangle"_qs }, { u"\u2308"_qs, u"lceil"_qs },
    { u"\u2309"_qs, u"rceil"_qs }, { u"\u230A"_qs, u"lfloor"_qs }, { u"\u230B"_qs, u"rfloor"_qs } };

// Operators that open or close a group when written without saying so; bars do either.
const QSet<QString> openingFences = { u"("_qs, u"["_qs, u"{"_qs, u"|"_qs, u"\u2016"_qs, u"\u27E8"_qs,
    u"\u2329"_qs, u"\u2308"_qs, u"\u230A"_qs, u"\u27E6"_qs, u"\u27EA"_qs };
const QSet<QString> closingFences = { u")"_qs, u"]"_qs, u"}"_qs, u"|"_qs, u"\u2016"_qs, u"\u27E9"_qs,
    u"\u232A"_qs, u"\u2309"_qs, u"\u230B"_qs, u"\u27E7"_qs, u"\u27EB"_qs };

// An operator that stands as a fence on the side whose fences are given, and may stretch.
HtmlElement* fenceOn(HtmlNode* node, const QSet<QString>& side)
{
    if (!node->isElement()) return nullptr;
    HtmlElement* mo = node->toElement();
    if (mo->tagName() != u"mo" || mo->attr(u"stretchy"_qs).trimmed() == u"false") return nullptr;
    return mo->attr(u"fence"_qs).trimmed() == u"true" || side.contains(mo->text().trimmed()) ? mo : nullptr;
}

// The rows whose fences span two lines or more, by the lines they span.
using TallParts = QHash<const HtmlElement*, double>;

// How many lines the items of a row stand in, as far as fences need to know, a line being an
// operator's: a matrix or vector its rows (a cell's padding makes a row a quarter line more), a
// fraction two, a group whose fences already span more as many as they span; else 1.
double linesOf(std::span<HtmlNode* const> items, const TallParts& tall)
{
    double lines = 1;
    for (HtmlNode* node : items) {
        if (!node->isElement()) continue;
        const HtmlElement* item = node->toElement();
        // A loop, not a call per row: rows may nest as deep as the chapter is long.
        while (item->tagName() == u"mrow" && item->childNodeVector().size() == 1
            && item->childNodeVector().front()->isElement())
            item = item->childNodeVector().front()->toElement();
        if (item->tagName() == u"mtable") {
            const std::span<HtmlNode* const> rows = item->childNodeVector();
            lines = std::max(
                lines, 1.25 * double(std::count_if(rows.begin(), rows.end(), [](const HtmlNode* row) {
                    return row->isElement()
                        && (row->toElement()->tagName() == u"mtr"
                            || row->toElement()->tagName() == u"mlabeledtr");
                })));
        } else if (item->tagName() == u"mfrac") {
            lines = std::max(lines, 2.0);
        } else if (item->tagName() == u"mrow") {
            lines = std::max(lines, tall.value(item, 1));
        }
    }
    return lines;
}

// Elements whose children stand in a row, as an mrow's do.
bool isRow(const HtmlElement& e)
{
    static const QStringList names = { u"mrow"_qs, u"math"_qs, u"mtd"_qs, u"msqrt"_qs, u"mstyle"_qs,
        u"mpadded"_qs, u"menclose"_qs, u"mphantom"_qs, u"merror"_qs };
    return names.contains(e.tagName());
}

// Fences around a row that stands taller than a line span it: the engine stretches no glyph
// itself. The row becomes a flex row whose fences the reader's style draws as tall as what they
// enclose; any glyph it does not draw is scaled by the lines counted and centred on the row.
void stretchFences(HtmlElement& parent, TallParts& tall)
{
    const std::span<HtmlNode* const> nodes = parent.childNodeVector();
    if (nodes.size() < 2) return;
    HtmlElement* open = fenceOn(nodes.front(), openingFences);
    HtmlElement* close = fenceOn(nodes.back(), closingFences);
    if (!open && !close) return;
    const size_t from = open ? 1 : 0;
    const size_t to = nodes.size() - (close ? 1 : 0);
    const std::span<HtmlNode* const> middle = nodes.subspan(from, to - from);
    const double lines = linesOf(middle, tall);
    if (lines < 2) return;
    // "(a)/(b)" written as one row is two groups, not one around the whole.
    if (std::ranges::any_of(middle,
            [](HtmlNode* node) { return fenceOn(node, openingFences) || fenceOn(node, closingFences); }))
        return;
    HtmlDocument& doc = *parent.document();
    HtmlElement* row = &parent;
    if (parent.tagName() != u"mrow") {
        // The flex row is one of its own, not the formula, cell or root the children stand in.
        row = doc.createElement(u"mrow"_qs, HtmlElement::Namespace::MathMl);
        parent.wrapChildren(0, nodes.size(), row);
    }
    tall.insert(row, lines);
    row->setAttr(u"fenced-tall"_qs, QString());
    if (middle.size() > 1) {
        // One item between the fences, the row's own parts laid out on their line as before.
        HtmlElement* inner = doc.createElement(u"mrow"_qs, HtmlElement::Namespace::MathMl);
        if (row->hasAttr(u"separated"_qs)) {
            inner->setAttr(u"separated"_qs, u"even"_qs);
            row->removeAttr(u"separated"_qs);
        }
        row->wrapChildren(from, to, inner);
    }
    for (HtmlElement* fence : { open, close }) {
        if (!fence) continue;
        if (const auto glyph = drawnFences.constFind(fence->text().trimmed()); glyph != drawnFences.cend()) {
            fence->setAttr(u"stretchy"_qs, u"true"_qs);
            fence->setAttr(u"glyph"_qs, *glyph);
        } else {
            // Before the book's own style, which may override it, and never inside what it leaves open.
            fence->setAttr(u"style"_qs, u"transform:scaleY(%1);"_qs.arg(lines) + fence->attr(u"style"_qs));
        }
    }
}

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
    const QList<HtmlAttribute> fence = { { u"fence"_qs, u"true"_qs } };
    if (!open.isEmpty()) row.push_back(operatorElement(doc, open, fence));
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
    if (!close.isEmpty()) row.push_back(operatorElement(doc, close, fence));
    fenced.setChildNodes(row);
}

} // namespace

namespace ReaderHTML {

void normaliseMath(HtmlElement& root)
{
    // Inner parts first: whether a group's fences stretch depends on what they enclose.
    TallParts tall;
    const QList<HtmlElement*> elements = root.allElements();
    for (auto e = elements.rbegin(); e != elements.rend(); ++e) {
        if (!isMath(**e)) continue;
        // The engine lays the parts of a formula out as inline boxes, between which white space
        // would show: digits written one element each would read "1 5".
        if (!holdsText(**e)) (*e)->removeChildrenIf([](const HtmlNode* child) { return isBlank(*child); });
        if ((*e)->tagName() == u"mfenced") unfence(**e);
        if (isRow(**e)) stretchFences(**e, tall);
    }
}

} // namespace ReaderHTML
