/*
 * Tracks how deep the parser's open elements will nest, tag by tag, so that a start tag that would
 * go past a bound can be refused before the parser sees it. It keeps a model of the parser's stack
 * of open elements and of its list of formatting elements. Ids tie each list entry to its element
 * on the stack; an entry whose element was closed waits, with id 0, to be opened again where text
 * or an inline tag follows. The rules for implied closes, tables, selects, foreign content,
 * headings, list items and formatting elements are each handled as the parser does. The state left
 * by each call is the input to the next, so tags and text must come in the order they occur;
 * startTag tries a tag near the bound on a saved copy and rolls it back if it went past.
 */
#include "core/html/HtmlNesting.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

// Its values are indices into known: 0 for any unknown name, the rest given by tagNamed at compile
// time and by tagOf at run time.
enum class HtmlNesting::Tag : std::uint8_t {};

namespace {

using Tag = HtmlNesting::Tag;

// Bits in a tag's entry in known. push replaces them for elements in SVG or MathML, which get
// none, or Special and ScopeEdge at an integration point.
enum Flag : std::uint16_t {
    Special = 1 << 0, // stops the search for the element an unknown end tag closes
    Formatting = 1 << 1, // opened again where it was closed by another element
    ClosesParagraph = 1 << 2,
    Block = 1 << 3, // its end tag closes it from anywhere in scope
    Marker = 1 << 5, // formatting elements outside it are not opened again inside
    // Stops inScope in every scope but Table, and stops the searches made by heading and
    // formatting end tags.
    ScopeEdge = 1 << 6,
    // Opens no element that stays: start only sets m_voidElement, and startTag counts the element
    // once the tag is kept.
    Void = 1 << 7,
    Breakout = 1 << 8, // leaves SVG and MathML for HTML
    Heading = 1 << 9,
    // Allowed in the head without closing it, and does not start the body.
    HeadContent = 1 << 10,
    Cell = 1 << 11,
    Section = 1 << 12, // tbody, thead, tfoot
    // Such tags go to startInTable, and their end tags close in table scope.
    TableStructure = 1 << 13,
};

struct Known {
    std::u16string_view name;
    std::uint16_t flags;
};

// A block closes an open p and stops the search for a list item to close; its end tag closes it
// from anywhere in default scope.
constexpr std::uint16_t blockFlags = Special | ClosesParagraph | Block;
constexpr std::uint16_t voidFlags = Special | Void;

// The first entry stands for every unknown name.
constexpr std::array known = std::to_array<Known>({
    { u"", 0 },
    { u"html", Special | ScopeEdge },
    { u"head", Special },
    { u"body", Special | Breakout },
    { u"address", blockFlags },
    { u"article", blockFlags },
    { u"aside", blockFlags },
    { u"blockquote", blockFlags | Breakout },
    { u"center", blockFlags | Breakout },
    { u"details", blockFlags },
    { u"dialog", blockFlags },
    { u"dir", blockFlags },
    { u"div", blockFlags | Breakout },
    { u"dl", blockFlags | Breakout },
    { u"fieldset", blockFlags },
    { u"figcaption", blockFlags },
    { u"figure", blockFlags },
    { u"footer", blockFlags },
    { u"header", blockFlags },
    { u"hgroup", blockFlags },
    { u"main", blockFlags },
    { u"menu", blockFlags | Breakout },
    { u"nav", blockFlags },
    { u"ol", blockFlags | Breakout },
    { u"section", blockFlags },
    { u"summary", blockFlags },
    { u"ul", blockFlags | Breakout },
    { u"pre", blockFlags | Breakout },
    { u"listing", blockFlags | Breakout },
    { u"p", Special | ClosesParagraph | Breakout },
    { u"form", Special | ClosesParagraph },
    { u"plaintext", Special | ClosesParagraph },
    { u"xmp", Special | ClosesParagraph },
    { u"h1", Special | Heading | Breakout },
    { u"h2", Special | Heading | Breakout },
    { u"h3", Special | Heading | Breakout },
    { u"h4", Special | Heading | Breakout },
    { u"h5", Special | Heading | Breakout },
    { u"h6", Special | Heading | Breakout },
    { u"li", Special | Breakout },
    { u"dd", Special | Breakout },
    { u"dt", Special | Breakout },
    { u"button", Special | Block },
    { u"table", Special | ScopeEdge | Breakout },
    { u"caption", Special | ScopeEdge | Marker | TableStructure },
    { u"colgroup", Special | TableStructure },
    { u"col", voidFlags | TableStructure },
    { u"tbody", Special | Section | TableStructure },
    { u"thead", Special | Section | TableStructure },
    { u"tfoot", Special | Section | TableStructure },
    { u"tr", Special | TableStructure },
    { u"td", Special | ScopeEdge | Marker | Cell | TableStructure },
    { u"th", Special | ScopeEdge | Marker | Cell | TableStructure },
    { u"applet", Special | ScopeEdge | Marker | Block },
    { u"marquee", Special | ScopeEdge | Marker | Block },
    { u"object", Special | ScopeEdge | Marker | Block },
    { u"template", Special | ScopeEdge | Marker | HeadContent },
    { u"a", Formatting },
    { u"b", Formatting | Breakout },
    { u"big", Formatting | Breakout },
    { u"code", Formatting | Breakout },
    { u"em", Formatting | Breakout },
    // Leaves SVG only with some attributes; read as staying, the depth errs above.
    { u"font", Formatting },
    { u"i", Formatting | Breakout },
    { u"nobr", Formatting | Breakout },
    { u"s", Formatting | Breakout },
    { u"small", Formatting | Breakout },
    { u"strike", Formatting | Breakout },
    { u"strong", Formatting | Breakout },
    { u"tt", Formatting | Breakout },
    { u"u", Formatting | Breakout },
    { u"span", Breakout },
    { u"sub", Breakout },
    { u"sup", Breakout },
    { u"var", Breakout },
    { u"ruby", Breakout },
    { u"area", voidFlags },
    { u"base", voidFlags | HeadContent },
    { u"basefont", voidFlags | HeadContent },
    { u"bgsound", voidFlags | HeadContent },
    { u"br", voidFlags | Breakout },
    { u"embed", voidFlags | Breakout },
    { u"hr", voidFlags | ClosesParagraph | Breakout },
    { u"img", voidFlags | Breakout },
    { u"image", voidFlags },
    { u"input", voidFlags },
    { u"link", voidFlags | HeadContent },
    { u"meta", voidFlags | HeadContent | Breakout },
    { u"param", voidFlags },
    { u"source", voidFlags },
    { u"track", voidFlags },
    { u"wbr", voidFlags },
    { u"frame", voidFlags },
    { u"iframe", Special },
    { u"noembed", Special },
    { u"noframes", Special | HeadContent },
    { u"noscript", Special | HeadContent },
    { u"script", Special | HeadContent },
    { u"style", Special | HeadContent },
    { u"textarea", Special },
    { u"title", Special | HeadContent },
    { u"select", Special },
    { u"frameset", Special },
    { u"option", 0 },
    { u"optgroup", 0 },
    { u"rb", 0 },
    { u"rtc", 0 },
    { u"rp", 0 },
    { u"rt", 0 },
    { u"keygen", voidFlags },
    { u"svg", 0 },
    { u"math", 0 },
    { u"mi", 0 },
    { u"mo", 0 },
    { u"mn", 0 },
    { u"ms", 0 },
    { u"mtext", 0 },
    { u"annotation-xml", 0 },
    { u"foreignobject", 0 },
    { u"desc", 0 },
});

// Runs at compile time: a name missing from known throws, which fails the build in a consteval
// call, so each constant below surely names an entry.
consteval Tag tagNamed(std::u16string_view name)
{
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (known[i].name == name) return Tag(i);
    }
    throw "unknown tag";
}

constexpr Tag Other = Tag(0);
constexpr Tag Html = tagNamed(u"html"), Head = tagNamed(u"head"), Body = tagNamed(u"body"),
              P = tagNamed(u"p"), Li = tagNamed(u"li"), Dd = tagNamed(u"dd"), Dt = tagNamed(u"dt"),
              Ol = tagNamed(u"ol"), Ul = tagNamed(u"ul"), Address = tagNamed(u"address"),
              Div = tagNamed(u"div"), Form = tagNamed(u"form"), Button = tagNamed(u"button"),
              Table = tagNamed(u"table"), Caption = tagNamed(u"caption"), Colgroup = tagNamed(u"colgroup"),
              Col = tagNamed(u"col"), Tbody = tagNamed(u"tbody"), Thead = tagNamed(u"thead"),
              Tfoot = tagNamed(u"tfoot"), Tr = tagNamed(u"tr"), Td = tagNamed(u"td"), Th = tagNamed(u"th"),
              Template = tagNamed(u"template"), A = tagNamed(u"a"), Nobr = tagNamed(u"nobr"),
              Option = tagNamed(u"option"), Optgroup = tagNamed(u"optgroup"), Svg = tagNamed(u"svg"),
              Math = tagNamed(u"math"), Mi = tagNamed(u"mi"), Mo = tagNamed(u"mo"), Mn = tagNamed(u"mn"),
              Ms = tagNamed(u"ms"), Mtext = tagNamed(u"mtext"), AnnotationXml = tagNamed(u"annotation-xml"),
              ForeignObject = tagNamed(u"foreignobject"), Desc = tagNamed(u"desc"),
              Title = tagNamed(u"title"), Br = tagNamed(u"br"), Select = tagNamed(u"select"),
              Input = tagNamed(u"input"), Keygen = tagNamed(u"keygen"), Textarea = tagNamed(u"textarea"),
              Ruby = tagNamed(u"ruby"), Rb = tagNamed(u"rb"), Rtc = tagNamed(u"rtc"), Rp = tagNamed(u"rp"),
              Rt = tagNamed(u"rt"), Script = tagNamed(u"script");

// tag must be an index into known; Other gives 0, so an unknown element has no flags at all.
std::uint16_t flagsOf(Tag tag)
{
    return known[std::size_t(tag)].flags;
}

// The known tag of a name in any case; Other for the rest.
Tag tagOf(QStringView name)
{
    // Built once, on first use, from every entry but the first, so the empty name finds nothing
    // and falls to Other.
    static const auto byName = [] {
        std::unordered_map<std::u16string_view, Tag> map;
        for (std::size_t i = 1; i < known.size(); ++i)
            map.emplace(known[i].name, Tag(i));
        return map;
    }();
    // No known name is longer than 16 units, so a longer one is Other without a lookup. A name
    // with any non-ASCII unit is Other too, and only A to Z are lowered: "TBody" finds tbody.
    char16_t lower[16];
    if (name.size() > qsizetype(std::size(lower))) return Other;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80) return Other;
        lower[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
    const auto it = byName.find(std::u16string_view(lower, std::size_t(name.size())));
    return it == byName.end() ? Other : it->second;
}

bool isOneOf(Tag tag, std::initializer_list<Tag> tags)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

} // namespace

// Indices 0 and 1 hold these two for good: popTo, erase and each downward walk stop at index 2.
HtmlNesting::HtmlNesting()
{
    // The parser always makes these two; nothing closes them.
    push(Html, flagsOf(Html), Space::Html, u"html");
    push(Body, flagsOf(Body), Space::Html, u"body");
}

// Returns false when the tag is refused, and every member is then as it was before the call, so
// the caller can drop the tag and go on.
bool HtmlNesting::startTag(QStringView name, QStringView attributes, int limit)
{
    const Tag tag = tagOf(name);
    const Token token { tag, flagsOf(tag), name, attributes };
    // Past the bound, most tags would only open one element more: refused without a try.
    if (depth() >= limit && opensOneMore(token)) return false;
    // A tag opens three elements at most (tbody, tr and a cell); one that may go past the bound
    // is tried on the state it would leave behind.
    const bool near = depth() + 3 > limit;
    // The state is copied only near the bound, so tags far below it cost no copy.
    if (near) {
        m_savedStack = m_stack;
        m_savedList = m_list;
        m_savedWaiting = m_waiting;
        m_savedFormPointer = m_formPointer;
        m_savedElements = m_elements;
    }
    m_voidElement = false;
    start(token);
    // A void element is an element too, closed as soon as it is made.
    if (near && depth() + int(m_voidElement) > limit) {
        // Swapping puts the refused state in the saved members, where the next near tag overwrites
        // it, and spares a copy back.
        std::swap(m_stack, m_savedStack);
        std::swap(m_list, m_savedList);
        m_waiting = m_savedWaiting;
        m_formPointer = m_savedFormPointer;
        m_elements = m_savedElements;
        return false;
    }
    // A void element is counted only once its tag is kept.
    m_elements += int(m_voidElement);
    return true;
}

// True only where the tag surely adds a level with nothing closed or dropped first, so refusing it
// at the bound loses nothing the parser would keep. A tag that may close or drop elements first
// answers false and is tried instead.
bool HtmlNesting::opensOneMore(const Token& token) const
{
    // In the head, in a colgroup or in a select, the tag may close the top or be dropped.
    if (topIs(Head) || topIs(Colgroup) || openSelect() >= 0) return false;
    // In foreign content a tag that does not break out opens a child; one that breaks out closes
    // foreign elements first.
    if (top().space != Space::Html && !top().integration) return !(token.flags & Breakout);
    if ((token.flags & (TableStructure | Heading | Void | Formatting))
        || isOneOf(token.tag,
            { Html, Head, Body, Li, Dd, Dt, Table, Button, Option, Optgroup, Rb, Rtc, Rp, Rt, Form }))
        return false;
    // A tag that closes a paragraph adds a level only when no p is open in button scope: with one
    // open, the p goes and the new element takes its place.
    return !(token.flags & ClosesParagraph) || inScope(P, Scope::Button) < 0;
}

// End tags carry no attributes. An unknown name is kept as it is, for anyOtherEnd and the foreign
// search to compare.
void HtmlNesting::endTag(QStringView name)
{
    const Tag tag = tagOf(name);
    end({ tag, flagsOf(tag), name, {} });
}

// Blank text, judged by HTML's five whitespace characters, changes nothing. Other text starts the
// body and closes an open head or colgroup; outside a select and foreign content, it also opens
// the waiting formatting elements again.
void HtmlNesting::text(QStringView text)
{
    const bool blank = std::all_of(text.begin(), text.end(),
        [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; });
    if (blank) return;
    m_bodyStarted = true;
    if (topIs(Head) || topIs(Colgroup)) pop();
    if (openSelect() >= 0) return;
    if (top().space == Space::Html || top().integration) reconstruct();
}

// Lists the open elements in lowercase, bottom first, then each waiting formatting element in
// parentheses.
QStringList HtmlNesting::openElements() const
{
    QStringList names;
    for (const Element& e : m_stack)
        names.append(e.name.toString().toLower());
    for (const ListEntry& f : m_list) {
        if (!f.isMarker() && f.id == 0) names.append(u'(' + f.name.toString().toLower() + u')');
    }
    return names;
}

// Returns the index of a select when only options and optgroups sit above it, or -1. Any other
// element above it, or a foreign one, means that no select holds the top.
qsizetype HtmlNesting::openSelect() const
{
    // Inside a select the parser opens nothing but options and their groups.
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 2; --i) {
        const Element& e = m_stack[std::size_t(i)];
        if (e.space != Space::Html) return -1;
        if (e.tag == Select) return i;
        if (e.tag != Option && e.tag != Optgroup) return -1;
    }
    return -1;
}

// Whether an HTML table lies below index before any template, that is, whether the select at index
// sits in a table, where table tags end it.
bool HtmlNesting::tableBelow(qsizetype index) const
{
    for (qsizetype i = index - 1; i >= 2; --i) {
        const Element& e = m_stack[std::size_t(i)];
        if (e.space == Space::Html && e.tag == Table) return true;
        if (e.space == Space::Html && e.tag == Template) return false;
    }
    return false;
}

// Whether the content of a start tag named lowerName, already lowercased, is read as raw text
// rather than markup. Never in foreign content; inside a select, only for script and textarea.
bool HtmlNesting::readsRawText(QStringView lowerName) const
{
    if (inForeignContent()) return false;
    // A select ignores the others, whose text is then read as markup.
    if (openSelect() >= 0) return lowerName == u"script" || lowerName == u"textarea";
    return true;
}

// Pops the elements whose end tag the parser may imply, down to but not through except, and never
// html or body; with Other as except, it pops them all.
void HtmlNesting::generateImpliedEndTags(Tag except)
{
    while (m_stack.size() > 2 && top().space == Space::Html && top().tag != except
        && isOneOf(top().tag, { Dd, Dt, Li, Option, Optgroup, P, Rb, Rp, Rt, Rtc }))
        pop();
}

bool HtmlNesting::inForeignContent() const
{
    return top().space != Space::Html && !top().integration;
}

// A self-closing slash closes only a foreign element, the one on top; in HTML it is ignored and
// the element stays open.
void HtmlNesting::selfClosed()
{
    if (m_stack.size() > 2 && top().space != Space::Html) pop();
}

// Applies a start tag in the order of the parser's checks. Leaving a colgroup, the head or foreign
// content comes first, then a select, then each kind of tag. Each branch returns once the tag is
// placed or dropped, so the order of the checks picks the rule.
void HtmlNesting::start(const Token& token)
{
    // A colgroup holds only col elements; any other tag closes it first.
    if (topIs(Colgroup) && token.tag != Col) pop();
    // The head opens only first, and closes before anything that belongs in the body.
    if (token.tag == Head && m_stack.size() == 2 && !m_bodyStarted) {
        m_bodyStarted = true;
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    // Any tag that does not belong in the head starts the body, so a later head tag is dropped.
    m_bodyStarted = m_bodyStarted || !(token.flags & HeadContent);
    if (topIs(Head) && token.tag != Head && !(token.flags & HeadContent)) pop();
    // In foreign content, a tag that does not break out opens in the same namespace. One that does
    // closes foreign elements down to HTML or an integration point, then is read as HTML.
    if (top().space != Space::Html && !top().integration) {
        if (!(token.flags & Breakout)) return push(token.tag, 0, top().space, token.name);
        while (m_stack.size() > 2 && top().space != Space::Html && !top().integration)
            pop();
    }
    // Inside a select, options and optgroups nest, a select closes it, and input, keygen and
    // textarea leave it. Table tags leave it only where it sits in a table, script and template go
    // on without leaving, and any other tag is dropped.
    if (const qsizetype select = openSelect(); select >= 0) {
        if (token.tag == Option || token.tag == Optgroup) {
            if (topIs(Option)) pop();
            if (token.tag == Optgroup && topIs(Optgroup)) pop();
            return push(token.tag, token.flags, Space::Html, token.name);
        }
        if (token.tag == Select) return popTo(select);
        const bool leaves = isOneOf(token.tag, { Input, Keygen, Textarea })
            || ((token.flags & TableStructure || token.tag == Table) && tableBelow(select));
        if (!leaves && token.tag != Script && token.tag != Template) return;
        if (leaves) popTo(select);
    }
    // An svg or math element opens its namespace; the tags inside it are placed by the foreign
    // branch above.
    if (token.tag == Svg || token.tag == Math) {
        reconstruct();
        return push(token.tag, 0, token.tag == Svg ? Space::Svg : Space::MathMl, token.name);
    }
    if (token.flags & TableStructure) return startInTable(token);
    // A heading closes an open p and any heading directly on top, so headings never nest directly
    // in one another.
    if (token.flags & Heading) {
        closeParagraph();
        if (top().space == Space::Html && (top().flags & Heading)) pop();
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    // At this point html and head open nothing, so a late head is dropped.
    if (token.tag == Html || token.tag == Head) return;
    // A body tag opens nothing; it only closes an open head.
    if (token.tag == Body) return closeHead();
    // A table in table, section or row mode closes the table in table scope and opens after it, or
    // is dropped when none is in scope; elsewhere it closes an open p first.
    if (token.tag == Table) {
        const Mode mode = tableMode();
        if (mode == Mode::Table || mode == Mode::Section || mode == Mode::Row) {
            const qsizetype table = inScope(Table, Scope::Table);
            if (table < 0) return;
            popTo(table);
        } else {
            closeParagraph();
        }
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    if (token.tag == Li || token.tag == Dd || token.tag == Dt) {
        // The item before it ends, unless another block holds this one.
        const auto isItem = [&](Tag tag) { return token.tag == Li ? tag == Li : tag == Dd || tag == Dt; };
        // Walks down from the top. The nearest item of the same kind closes, with all above it. A
        // special element other than address, div and p stops the walk and closes nothing.
        for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 2; --i) {
            const Element& e = m_stack[std::size_t(i)];
            if (e.space == Space::Html && isItem(e.tag)) {
                popTo(i);
                break;
            }
            if ((e.flags & Special) && !(e.space == Space::Html && isOneOf(e.tag, { Address, Div, P })))
                break;
        }
        closeParagraph();
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    if (isOneOf(token.tag, { Rb, Rtc, Rp, Rt })) {
        // Each closes the annotation before it.
        if (inScope(Ruby, Scope::Default) >= 0)
            generateImpliedEndTags(token.tag == Rp || token.tag == Rt ? Rtc : Other);
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    if (token.tag == Form) {
        // While one is open, or left without its end tag, the parser ignores another.
        if (m_formPointer && topmost(Template) < 0) return;
        // Set even in a table, where the form is made empty, so a later form is still ignored.
        m_formPointer = true;
        const Mode mode = tableMode();
        if (mode == Mode::Table || mode == Mode::Section || mode == Mode::Row) {
            // In a table it is made empty.
            ++m_elements;
            return;
        }
        closeParagraph();
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    if (token.tag == A) {
        // An open link ends where the next one starts.
        if (lastListed(A) >= 0) {
            // Out of scope the parser drops it all the same; deep inside blocks it leaves a copy.
            if (const qsizetype s = endFormatting(token); s >= 0) erase(s);
        }
        reconstruct();
        return startFormatting(token);
    }
    // A nobr already in scope is ended first, as if by its end tag, and the formatting it closed
    // is opened again before the new one opens.
    if (token.tag == Nobr) {
        reconstruct();
        if (inScope(Nobr, Scope::Default) >= 0) {
            endFormatting(token);
            reconstruct();
        }
        return startFormatting(token);
    }
    // A button closes any button in scope, with everything above it, before it opens.
    if (token.tag == Button) {
        if (const qsizetype b = inScope(Button, Scope::Default); b >= 0) popTo(b);
    } else if (token.tag == Option || token.tag == Optgroup) {
        if (topIs(Option)) pop();
    }
    // A void element adds no level that stays, but the waiting formatting elements open before it,
    // so they count.
    if (token.flags & Void) {
        m_voidElement = true;
        if (token.flags & ClosesParagraph) closeParagraph();
        return reconstruct();
    }
    if (token.flags & ClosesParagraph) {
        closeParagraph();
        return push(token.tag, token.flags, Space::Html, token.name);
    }
    // Any other tag opens after the waiting formatting elements have opened again. A marker
    // element also adds a marker to the list, so formatting outside it is not opened again inside.
    reconstruct();
    if (token.flags & Formatting) return startFormatting(token);
    push(token.tag, token.flags, Space::Html, token.name);
    if (token.flags & Marker) m_list.push_back({});
}

// Places a table tag by the mode the open elements give: each round closes what the tag ends or
// opens what it implies, and the next round sees the new mode. A td in a bare table opens tbody,
// then tr, then itself, in three rounds.
void HtmlNesting::startInTable(const Token& token)
{
    // Each round closes or opens an element the tag implies, and a table holds few levels.
    for (int round = 0; round < 8; ++round) {
        switch (tableMode()) {
        case Mode::None:
            return; // outside a table the parser drops it
        // In a caption, a table tag closes the caption and is tried again in the table; with no
        // caption in table scope, it is dropped.
        case Mode::Caption: {
            const qsizetype caption = inScope(Caption, Scope::Table);
            if (caption < 0) return;
            popTo(caption);
            continue;
        }
        case Mode::Cell: {
            // The nearer of td and th is the cell to close; max skips the -1 of the one not found.
            const qsizetype cell = std::max(inScope(Td, Scope::Table), inScope(Th, Scope::Table));
            if (cell < 0) return;
            popTo(cell);
            continue;
        }
        // In a row, a cell opens with a marker after it; any other tag closes the row and is tried
        // in its section.
        case Mode::Row:
            clearTo({ Tr, Template });
            if (token.flags & Cell) {
                push(token.tag, token.flags, Space::Html, token.name);
                m_list.push_back({});
                return;
            }
            if (topIs(Tr)) pop();
            continue;
        // In a section, tr opens. A cell first opens the tr it implies. Any other tag closes the
        // section and is tried in the table.
        case Mode::Section:
            clearTo({ Tbody, Thead, Tfoot, Template });
            if (token.tag == Tr) return push(token.tag, token.flags, Space::Html, token.name);
            if (token.flags & Cell) {
                pushImplied(Tr);
                continue;
            }
            if (top().flags & Section) pop();
            continue;
        // In the table itself, col opens the colgroup it implies and counts as void. tr and cells
        // open an implied tbody. The rest open here, a caption with a marker after it.
        case Mode::Table:
            clearTo({ Table, Template });
            if (token.tag == Col) {
                m_voidElement = true;
                return pushImplied(Colgroup);
            }
            if (token.tag == Tr || (token.flags & Cell)) {
                pushImplied(Tbody);
                continue;
            }
            push(token.tag, token.flags, Space::Html, token.name);
            if (token.flags & Marker) m_list.push_back({});
            return;
        }
    }
}

// Opens a formatting element and lists it. Entries after the last marker with the same tag and the
// same trimmed attribute text are alike. With three already, the earliest leaves the list: a
// waiting one is gone, and an open one stays open but is no longer listed. A fourth b in a row
// thus keeps three listed.
void HtmlNesting::startFormatting(const Token& token)
{
    // The parser keeps no more than three alike after the last marker.
    const auto alike = [&](const ListEntry& f) {
        // Attribute text is compared whole, so the same attributes in another order count as
        // different.
        return f.tag == token.tag && f.attributes.trimmed() == token.attributes.trimmed();
    };
    qsizetype count = 0;
    qsizetype earliest = -1;
    for (qsizetype i = qsizetype(m_list.size()) - 1; i >= 0 && !m_list[std::size_t(i)].isMarker(); --i) {
        if (alike(m_list[std::size_t(i)])) {
            ++count;
            earliest = i;
        }
    }
    if (count >= 3) {
        const std::uint32_t id = m_list[std::size_t(earliest)].id;
        if (id == 0) {
            m_list.erase(m_list.begin() + earliest);
            --m_waiting;
        } else {
            unlist(id);
        }
    }
    push(token.tag, token.flags, Space::Html, token.name);
    m_stack.back().listed = true;
    m_list.push_back({ m_stack.back().id, token.tag, token.name, token.attributes });
}

// Applies an end tag. The foreign search, colgroup and select come first, then tags with their own
// rules, then a close in the scope the tag's kind picks.
void HtmlNesting::end(const Token& token)
{
    // While the top is foreign, the nearest foreign element with the name, compared without case,
    // closes. The walk stops at the first HTML element, and the tag then goes on as HTML.
    if (top().space != Space::Html) {
        for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 2; --i) {
            const Element& e = m_stack[std::size_t(i)];
            if (e.space == Space::Html) break;
            if (e.name.compare(token.name, Qt::CaseInsensitive) == 0) return popTo(i);
        }
    }
    // Any end tag closes an open colgroup; a colgroup end tag ends there.
    if (topIs(Colgroup)) {
        pop();
        if (token.tag == Colgroup) return;
    }
    // Inside a select, only option, optgroup and select end tags act, along with table end tags
    // that close a table holding the select; all else is dropped.
    if (const qsizetype select = openSelect(); select >= 0) {
        if (token.tag == Optgroup) {
            // An optgroup end tag first closes an option directly inside it.
            if (topIs(Option) && m_stack[m_stack.size() - 2].space == Space::Html
                && m_stack[m_stack.size() - 2].tag == Optgroup)
                pop();
            if (topIs(Optgroup)) pop();
            return;
        }
        if (token.tag == Option) {
            if (topIs(Option)) pop();
            return;
        }
        if (token.tag == Select) return popTo(select);
        if (!((token.flags & TableStructure || token.tag == Table) && tableBelow(select)
                && inScope(token.tag, Scope::Table) >= 0))
            return;
        popTo(select);
    }
    // html and body are never closed.
    if (token.tag == Html || token.tag == Body) return;
    if (token.tag == Head) return closeHead();
    if (token.tag == P) {
        // Without one open, the parser makes an empty one.
        if (inScope(P, Scope::Button) < 0) ++m_elements;
        return closeParagraph();
    }
    if (token.tag == Br) {
        // Read as a start tag.
        ++m_elements;
        return reconstruct();
    }
    if (token.tag == Form) {
        // The form goes, and what it holds stays open.
        m_formPointer = false;
        if (const qsizetype form = inScope(Form, Scope::Default); form >= 0) erase(form);
        return;
    }
    // Any heading end tag closes the nearest open heading of any level, unless a scope edge comes
    // first.
    if (token.flags & Heading) {
        for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 2; --i) {
            const Element& e = m_stack[std::size_t(i)];
            if (e.space == Space::Html && (e.flags & Heading)) return popTo(i);
            if (e.flags & ScopeEdge) return;
        }
        return;
    }
    // List items end in list-item scope and table tags in table scope; blocks, markers, dd and dt
    // end in default scope. The rest go to endFormatting or anyOtherEnd. An element not in scope
    // leaves everything as it was.
    Scope scope = Scope::Default;
    if (token.tag == Li)
        scope = Scope::ListItem;
    else if ((token.flags & TableStructure) || token.tag == Table)
        scope = Scope::Table;
    else if (!(token.flags & (Block | Marker)) && token.tag != Dd && token.tag != Dt) {
        if (token.flags & Formatting)
            endFormatting(token);
        else
            anyOtherEnd(token);
        return;
    }
    if (const qsizetype i = inScope(token.tag, scope); i >= 0) popTo(i);
}

// Ends a formatting element and returns the index of an element for the caller to erase, or -1. An
// a found behind a scope edge is returned, so start erases it when a new a comes; every other case
// acts here.
qsizetype HtmlNesting::endFormatting(const Token& token)
{
    // One on top that is not listed, having lost its entry to three alike, just closes.
    if (topIs(token.tag) && !top().listed) {
        pop();
        return -1;
    }
    // One no longer listed (past the three alike kept) may be left open by the parser; read as
    // open, the depth errs above.
    const qsizetype f = lastListed(token.tag);
    // With no entry of the tag after the last marker, the end tag is ignored.
    if (f < 0) return -1;
    const std::uint32_t id = m_list[std::size_t(f)].id;
    // An entry that only waits is dropped, and nothing opens it again.
    if (id == 0) {
        m_list.erase(m_list.begin() + f);
        --m_waiting;
        return -1;
    }
    const qsizetype s = stackIndexOf(id);
    int specials = 0;
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i > s; --i) {
        const std::uint16_t flags = m_stack[std::size_t(i)].flags;
        if (flags & ScopeEdge) return s; // not in scope: ignored
        if (flags & Special) ++specials;
    }
    // Past eight blocks inside it the parser leaves it open; before that it moves what is
    // inside, which never adds a level.
    if (specials >= 8) return -1;
    // With no special element above it, the element closes with everything over it, and the
    // formatting among those waits. With some, only its own level goes, as what it held is moved
    // out.
    m_list.erase(m_list.begin() + f);
    m_stack[std::size_t(s)].listed = false;
    if (specials == 0)
        popTo(s);
    else
        erase(s);
    return -1;
}

// Closes the nearest HTML element of the tag, matched by name for unknown ones, with all above it;
// a special element met first stops the walk and the tag is ignored.
void HtmlNesting::anyOtherEnd(const Token& token)
{
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 2; --i) {
        const Element& e = m_stack[std::size_t(i)];
        if (e.space == Space::Html && e.tag == token.tag
            && (token.tag != Other || e.name.compare(token.name, Qt::CaseInsensitive) == 0))
            return popTo(i);
        if (e.flags & Special) return;
    }
}

// Each push takes a new id, which ties a list entry to its element, and counts one element made.
void HtmlNesting::push(Tag tag, std::uint16_t flags, Space space, QStringView name)
{
    bool integration = false;
    // Foreign elements take no flags from known and stop nothing, except integration points, which
    // hold HTML and act as scope edges.
    if (space == Space::MathMl) {
        // An annotation-xml holds HTML only with some encodings; read as holding it, the depth
        // errs above.
        integration = isOneOf(tag, { Mi, Mo, Mn, Ms, Mtext, AnnotationXml });
        flags = integration ? Special | ScopeEdge : 0;
    } else if (space == Space::Svg) {
        integration = isOneOf(tag, { ForeignObject, Desc, Title });
        flags = integration ? Special | ScopeEdge : 0;
    }
    m_stack.push_back({ tag, flags, space, integration, false, m_nextId++, name });
    ++m_elements;
}

// Opens an element the parser implies, under its name in known.
void HtmlNesting::pushImplied(Tag tag)
{
    push(tag, flagsOf(tag), Space::Html, known[std::size_t(tag)].name);
}

// Closes every element above index. A listed one sets its entry to id 0, for reconstruct to open
// again, and counts in m_waiting. A marker element clears the list back to its marker. An index
// below 2 closes down to body only.
void HtmlNesting::popTo(qsizetype index)
{
    // The html and body elements stay.
    index = std::max<qsizetype>(index, 2);
    while (qsizetype(m_stack.size()) > index) {
        const Element e = m_stack.back();
        m_stack.pop_back();
        if (e.listed) {
            // Closed by another element: it is opened again where text or an inline element
            // follows.
            for (ListEntry& f : m_list) {
                if (f.id == e.id) f.id = 0;
            }
            ++m_waiting;
        }
        if (e.space == Space::Html && (e.flags & Marker)) clearToMarker();
    }
}

// Removes one element from the middle and keeps those above it. A listed one leaves the list
// rather than wait, so it is not opened again.
void HtmlNesting::erase(qsizetype index)
{
    if (index < 2) return;
    const Element e = m_stack[std::size_t(index)];
    if (e.listed) unlist(e.id);
    m_stack.erase(m_stack.begin() + index);
}

// Returns the index of the nearest HTML element of the tag, or -1 when a boundary of the scope
// comes first. Table scope stops only at html, table and template. The others stop at ScopeEdge
// elements, list-item scope also at ol and ul, and button scope also at button.
qsizetype HtmlNesting::inScope(Tag tag, Scope scope) const
{
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
        const Element& e = m_stack[std::size_t(i)];
        const bool html = e.space == Space::Html;
        if (html && e.tag == tag) return i;
        switch (scope) {
        case Scope::Table:
            if (html && isOneOf(e.tag, { Html, Table, Template })) return -1;
            break;
        case Scope::ListItem:
            if ((html && (e.tag == Ol || e.tag == Ul)) || (e.flags & ScopeEdge)) return -1;
            break;
        case Scope::Button:
            if ((html && e.tag == Button) || (e.flags & ScopeEdge)) return -1;
            break;
        case Scope::Default:
            if (e.flags & ScopeEdge) return -1;
            break;
        }
    }
    return -1;
}

// Pops until an HTML element of one of the tags is on top, stopping at body.
void HtmlNesting::clearTo(std::initializer_list<Tag> tags)
{
    while (m_stack.size() > 2 && !(top().space == Space::Html && isOneOf(top().tag, tags)))
        pop();
}

void HtmlNesting::closeParagraph()
{
    if (const qsizetype p = inScope(P, Scope::Button); p >= 0) popTo(p);
}

void HtmlNesting::closeHead()
{
    if (topIs(Head)) pop();
}

// Gives the table mode from the nearest table-related HTML element, skipping foreign ones. A
// template, or no such element, gives None, where table tags are dropped.
HtmlNesting::Mode HtmlNesting::tableMode() const
{
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 2; --i) {
        const Element& e = m_stack[std::size_t(i)];
        if (e.space != Space::Html) continue;
        if (e.flags & Cell) return Mode::Cell;
        if (e.tag == Tr) return Mode::Row;
        if (e.flags & Section) return Mode::Section;
        if (e.tag == Caption) return Mode::Caption;
        if (e.tag == Table || e.tag == Colgroup) return Mode::Table;
        if (e.tag == Template) return Mode::None;
    }
    return Mode::None;
}

bool HtmlNesting::topIs(Tag tag) const
{
    return top().space == Space::Html && top().tag == tag;
}

// Opens the waiting formatting elements again, from the earliest waiting entry after the last
// marker or open entry, each pushed in list order and tied to its new element. With list b (open),
// i, u (waiting), i then u open: two levels.
void HtmlNesting::reconstruct()
{
    if (m_list.empty() || m_list.back().isMarker() || m_list.back().id != 0) return;
    std::size_t i = m_list.size() - 1;
    while (i > 0 && !m_list[i - 1].isMarker() && m_list[i - 1].id == 0)
        --i;
    for (; i < m_list.size(); ++i) {
        ListEntry& f = m_list[i];
        push(f.tag, flagsOf(f.tag), Space::Html, f.name);
        m_stack.back().listed = true;
        f.id = m_stack.back().id;
        --m_waiting;
        ++m_reopened;
    }
}

// Removes entries down to and including the last marker; waiting ones leave m_waiting, and open
// ones stay open but are no longer listed.
void HtmlNesting::clearToMarker()
{
    while (!m_list.empty()) {
        const ListEntry f = m_list.back();
        m_list.pop_back();
        if (f.isMarker()) return;
        if (f.id == 0) {
            --m_waiting;
        } else if (const qsizetype s = stackIndexOf(f.id); s >= 0) {
            m_stack[std::size_t(s)].listed = false;
        }
    }
}

// Removes an open element's entry and clears its listed mark; id 0, or an id not in the list,
// changes nothing.
void HtmlNesting::unlist(std::uint32_t id)
{
    if (id == 0) return;
    const auto it
        = std::find_if(m_list.begin(), m_list.end(), [&](const ListEntry& f) { return f.id == id; });
    if (it == m_list.end()) return;
    if (const qsizetype s = stackIndexOf(id); s >= 0) m_stack[std::size_t(s)].listed = false;
    m_list.erase(it);
}

// The index of the last entry of the tag after the last marker, or -1.
qsizetype HtmlNesting::lastListed(Tag tag) const
{
    for (qsizetype i = qsizetype(m_list.size()) - 1; i >= 0 && !m_list[std::size_t(i)].isMarker(); --i) {
        if (m_list[std::size_t(i)].tag == tag) return i;
    }
    return -1;
}

// The index of the nearest HTML element of the tag anywhere in the stack, with no scope, or -1.
qsizetype HtmlNesting::topmost(Tag tag) const
{
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
        if (m_stack[std::size_t(i)].space == Space::Html && m_stack[std::size_t(i)].tag == tag) return i;
    }
    return -1;
}

// Finds an open element by id; -1 once it is closed.
qsizetype HtmlNesting::stackIndexOf(std::uint32_t id) const
{
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
        if (m_stack[std::size_t(i)].id == id) return i;
    }
    return -1;
}
