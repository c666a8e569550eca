#include "core/html/HtmlDocument.h"
#include "core/html/HtmlSelector.h"
#include "core/html/XhtmlSyntax.h"

#include "QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::unique_ptr<HtmlDocument> parsed(const QString& html)
{
    auto doc = HtmlDocument::parse(html);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : nullptr;
}

QStringList tagsOf(const QList<HtmlElement*>& elements)
{
    QStringList tags;
    for (const HtmlElement* e : elements)
        tags << e->tagName() + (e->hasAttr(u"id"_qs) ? u"#"_qs + e->attr(u"id"_qs) : QString());
    return tags;
}

QStringList selectIn(const HtmlDocument& doc, const QString& selector)
{
    auto result = doc.select(selector);
    EXPECT_TRUE(result.has_value()) << selector.toStdString();
    return result ? tagsOf(*result) : QStringList();
}

} // namespace

TEST(HtmlDocument, BuildsHeadBodyAndTitle)
{
    auto doc = parsed(u"<title>  A   <b>t</b>itle </title><p>One</p>"_qs);
    ASSERT_TRUE(doc->head());
    ASSERT_TRUE(doc->body());
    EXPECT_EQ(doc->title(), u"A <b>t</b>itle"_qs); // title is raw text: tags stay text
    EXPECT_EQ(doc->body()->innerHtml(), u"<p>One</p>"_qs);
    EXPECT_EQ(doc->documentElement()->parent(), nullptr);
    EXPECT_EQ(doc->body()->parent(), doc->documentElement());

    auto noTitle = parsed(u"<p>x</p>"_qs);
    EXPECT_EQ(noTitle->title(), QString());
}

TEST(HtmlDocument, SelectorsMatchOnceInDocumentOrder)
{
    auto doc = parsed(uR"(<html><head><meta property="og:title" content="T"><meta name=x></head><body>
        <div id=d1 class="post-content big"><p id=p1>a</p><div id=d2 role=main><p id=p2>b</p></div></div>
        <svg><image id=i1 xlink:href="a.png"/><image id=i2 href="b.png"/></svg>
        <img id=m1 src=""><img id=m2>
        <link id=l0 rel=stylesheet></body></html>)"_qs);
    const struct {
        QString selector;
        QStringList expected;
    } cases[] = {
        { u"p"_qs, { u"p#p1"_qs, u"p#p2"_qs } },
        { u"P"_qs, { u"p#p1"_qs, u"p#p2"_qs } },
        { u"div p"_qs, { u"p#p1"_qs, u"p#p2"_qs } }, // p2 has two div ancestors, still once
        { u"p, div"_qs, { u"div#d1"_qs, u"p#p1"_qs, u"div#d2"_qs, u"p#p2"_qs } },
        { u".post-content"_qs, { u"div#d1"_qs } },
        { u".big.post-content p"_qs, { u"p#p1"_qs, u"p#p2"_qs } },
        { u".post"_qs, {} },
        { u"[role=main]"_qs, { u"div#d2"_qs } },
        { u"meta[property=og:title]"_qs, { u"meta"_qs } },
        { u"meta[property='og:title']"_qs, { u"meta"_qs } },
        { u"meta[property=og:image]"_qs, {} },
        { u"img[src]"_qs, { u"img#m1"_qs } },
        { u"image[href], image[xlink|href]"_qs, { u"image#i1"_qs, u"image#i2"_qs } },
        { u"body link, body style"_qs, { u"link#l0"_qs } },
        { u"*[id=p2]"_qs, { u"p#p2"_qs } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectIn(*doc, c.selector), c.expected) << c.selector.toStdString();
}

TEST(HtmlDocument, SelectOnAnElementCoversItselfAndDescendantsOnly)
{
    auto doc = parsed(u"<div id=a><div id=b><p id=c></p></div></div><p id=d></p>"_qs);
    HtmlElement* b = doc->selectFirst(u"[id=b]"_qs).value();
    ASSERT_TRUE(b);
    EXPECT_EQ(tagsOf(b->select(u"div"_qs).value()), QStringList { u"div#b"_qs });
    EXPECT_EQ(tagsOf(b->select(u"p"_qs).value()), QStringList { u"p#c"_qs });
    // Ancestors above the scope do not satisfy a descendant combinator.
    EXPECT_EQ(tagsOf(b->select(u"div div p"_qs).value()), QStringList());
    EXPECT_EQ(tagsOf(b->select(u"div p"_qs).value()), QStringList { u"p#c"_qs });
    EXPECT_EQ(doc->selectFirst(u"span"_qs).value(), nullptr);
}

TEST(HtmlDocument, BadSelectorsAreErrors)
{
    auto doc = parsed(u"<p>x</p>"_qs);
    for (const QString& bad :
        { u""_qs, u"p,"_qs, u"[src"_qs, u"a > b"_qs, u"."_qs, u"[=x]"_qs, u"p:first"_qs }) {
        auto r = doc->select(bad);
        ASSERT_FALSE(r.has_value()) << bad.toStdString();
        EXPECT_EQ(r.error().kind, HtmlError::Kind::BadSelector);
    }
}

TEST(HtmlDocument, RemovingKeepsSelectionsUsable)
{
    auto doc = parsed(u"<nav><header><p>h</p></header></nav><p>keep</p><footer>f</footer>"_qs);
    const QList<HtmlElement*> furniture = doc->select(u"nav, header, footer"_qs).value();
    ASSERT_EQ(furniture.size(), 3);
    for (HtmlElement* e : furniture)
        e->remove(); // header is already gone with nav; must not crash
    EXPECT_EQ(doc->body()->innerHtml(), u"<p>keep</p>"_qs);
    EXPECT_TRUE(furniture[0]->children().isEmpty());
}

// New and moved nodes land where asked; a move that would put a node inside itself, take a node of
// another document, or name a place outside the parent changes nothing.
TEST(HtmlDocument, InsertingNewAndMovedNodes)
{
    auto doc = parsed(u"<div id=\"a\"><p id=\"b\">b</p><p id=\"c\">c</p></div>"_qs);
    auto other = parsed(u"<p>elsewhere</p>"_qs);
    HtmlElement* a = doc->selectFirst(u"div"_qs).value();
    const QList<HtmlElement*> ps = doc->select(u"p"_qs).value();
    ASSERT_EQ(ps.size(), 2);
    HtmlElement* b = ps[0];
    HtmlElement* c = ps[1];
    HtmlElement* em = doc->createElement(u"em"_qs, HtmlElement::Namespace::Html);
    em->insertBefore(doc->createText(u"x<y"_qs), nullptr);
    a->insertBefore(em, c);
    a->insertBefore(b, nullptr);
    EXPECT_EQ(a->innerHtml(), u"<em>x&lt;y</em><p id=\"c\">c</p><p id=\"b\">b</p>"_qs);
    EXPECT_EQ(em->parent(), a);

    const QString before = doc->body()->innerHtml();
    b->insertBefore(a, nullptr); // a node inside its own child
    a->insertBefore(a, nullptr);
    a->insertBefore(other->body()->children().first(), nullptr);
    b->insertBefore(em, c); // c is not b's child
    EXPECT_EQ(doc->body()->innerHtml(), before);
}

// The children set at once: new nodes and the node's own children in the given order; the ones
// left out are removed, and nodes that may not go there (from elsewhere, given twice, an ancestor,
// another document) are skipped.
TEST(HtmlDocument, SettingAndRemovingChildrenAtOnce)
{
    auto doc = parsed(u"<div id=\"a\"><p id=\"b\">b</p> <p id=\"c\">c</p></div><p id=\"d\">d</p>"_qs);
    auto other = parsed(u"<p>elsewhere</p>"_qs);
    HtmlElement* a = doc->selectFirst(u"div"_qs).value();
    const QList<HtmlElement*> ps = doc->select(u"p"_qs).value();
    ASSERT_EQ(ps.size(), 3);
    HtmlElement* b = ps[0];
    HtmlElement* c = ps[1];
    HtmlElement* d = ps[2];
    HtmlNode* space = a->childNodeVector()[1];
    HtmlElement* hr = doc->createElement(u"hr"_qs, HtmlElement::Namespace::Html);
    a->setChildNodes({ c, hr, b, c, d, doc->body(), a, other->body()->children().first(), nullptr });
    EXPECT_EQ(a->innerHtml(), u"<p id=\"c\">c</p><hr><p id=\"b\">b</p>"_qs);
    EXPECT_EQ(space->parent(), nullptr);
    EXPECT_EQ(d->parent(), doc->body());
    EXPECT_EQ(hr->parent(), a);

    a->removeChildrenIf([&](const HtmlNode* node) { return node != hr; });
    EXPECT_EQ(a->innerHtml(), u"<hr>"_qs);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(c->parent(), nullptr);

    // Out of the tree, the top of a subtree is an ancestor too; a new node with only text is not.
    HtmlElement* top = doc->createElement(u"section"_qs, HtmlElement::Namespace::Html);
    top->setChildNodes({ b });
    HtmlElement* label = doc->createElement(u"em"_qs, HtmlElement::Namespace::Html);
    label->setChildNodes({ doc->createText(u"n"_qs) });
    b->setChildNodes({ top, label, b });
    ASSERT_EQ(top->parent(), nullptr);
    EXPECT_EQ(top->outerHtml(), u"<section><p id=\"b\"><em>n</em></p></section>"_qs);
}

// A run of children moved into a new element that takes its place; a wrapper that is in a tree or
// holds children already, or a run past the children, changes nothing.
TEST(HtmlDocument, WrappingARunOfChildren)
{
    auto doc = parsed(u"<div><i>1</i>2<b>3</b><u>4</u></div>"_qs);
    HtmlElement* div = doc->selectFirst(u"div"_qs).value();
    const auto element = [&] { return doc->createElement(u"span"_qs, HtmlElement::Namespace::Html); };
    HtmlElement* span = element();
    div->wrapChildren(1, 3, span);
    const QString wrapped = u"<i>1</i><span>2<b>3</b></span><u>4</u>"_qs;
    EXPECT_EQ(div->innerHtml(), wrapped);
    EXPECT_EQ(span->parent(), div);
    EXPECT_EQ(span->childNodeVector()[1]->parent(), span);

    HtmlElement* full = element();
    full->setChildNodes({ doc->createText(u"x"_qs) });
    for (const auto& [from, to, wrapper] : { std::tuple { 0, 1, span }, { 0, 1, doc->body() }, { 0, 1, full },
             { 2, 4, element() }, { 1, 1, element() } }) {
        div->wrapChildren(from, to, wrapper);
        EXPECT_EQ(div->innerHtml(), wrapped) << from << " " << to;
    }
}

TEST(HtmlDocument, AttributesReadSetAndRemove)
{
    auto doc = parsed(u"<a HREF='x' onClick=\"go()\">t</a>"_qs);
    HtmlElement* a = doc->selectFirst(u"a"_qs).value();
    EXPECT_EQ(a->attr(u"href"_qs), u"x"_qs);
    EXPECT_EQ(a->attr(u"missing"_qs), QString());
    EXPECT_TRUE(a->hasAttr(u"onclick"_qs));
    a->setAttr(u"href"_qs, u"y\"&"_qs);
    a->setAttr(u"title"_qs, u"t"_qs);
    a->removeAttr(u"ONCLICK"_qs);
    EXPECT_EQ(a->outerHtml(), u"<a href=\"y&quot;&amp;\" title=\"t\">t</a>"_qs);
    // All at once, as one after another: a name in another case is the same attribute.
    a->setAttributes({ { u"Title"_qs, u"1"_qs }, { u"id"_qs, u"i"_qs }, { u"TITLE"_qs, u"2"_qs } });
    EXPECT_EQ(a->outerHtml(), u"<a Title=\"2\" id=\"i\">t</a>"_qs);
}

TEST(HtmlDocument, TextCollapsesWhiteSpaceAndSeparatesBlocks)
{
    auto doc = parsed(u"<div> <p>One\n  two</p><p>three<br>four</p><span>fi</span>ve"
                      "<script>var x</script><style>p{}</style>&amp;&nbsp;x </div>"_qs);
    HtmlElement* div = doc->selectFirst(u"div"_qs).value();
    EXPECT_EQ(div->text(), u"One two three four five& x"_qs);

    const QList<HtmlNode*> nodes = doc->selectFirst(u"p"_qs).value()->childNodes();
    ASSERT_EQ(nodes.size(), 1);
    ASSERT_TRUE(nodes[0]->isText());
    EXPECT_EQ(nodes[0]->toText()->text(), u"One two"_qs);
    EXPECT_EQ(nodes[0]->toText()->wholeText(), u"One\n  two"_qs);
    EXPECT_EQ(div->children().size(), 5);
}

TEST(HtmlDocument, InnerHtmlFollowsFragmentSerialisation)
{
    auto doc = parsed(
        u"<head><style>a > b { content: \"&amp;\" }</style></head>"
        "<body><p class=\"a\" title='1 < 2 \"q\"'>x &lt; y &gt; z &amp; \u00a0 &mdash;</p>"
        "<br><img src=a.png alt=''><!-- note --><svg viewBox=\"0 0 1 1\"><path d=\"M0\"/></svg></body>"_qs);
    EXPECT_EQ(doc->body()->innerHtml(),
        u"<p class=\"a\" title=\"1 &lt; 2 &quot;q&quot;\">x &lt; y &gt; z &amp; &nbsp; \u2014</p>"
        "<br><img src=\"a.png\" alt=\"\"><!-- note --><svg viewBox=\"0 0 1 1\"><path d=\"M0\"></path></svg>"_qs);
    HtmlElement* style = doc->head()->selectFirst(u"style"_qs).value();
    EXPECT_EQ(style->data(), u"a > b { content: \"&amp;\" }"_qs);
    EXPECT_EQ(doc->head()->innerHtml(), u"<style>a > b { content: \"&amp;\" }</style>"_qs);
}

TEST(HtmlDocument, SerialisedForeignContentReadsBackAsTheSameTree)
{
    // Raw text is written raw only in HTML elements of those names; anything else written raw
    // would read back as live markup outside the SVG or MathML.
    const struct {
        QString html;
        QString serialised;
    } cases[] = {
        { u"<svg><xmp>&lt;img src=x onerror=alert(1)&gt;</xmp></svg>"_qs,
            u"<svg><xmp>&lt;img src=x onerror=alert(1)&gt;</xmp></svg>"_qs },
        { u"<math><noembed>&lt;/noembed&gt;&lt;img src=x onerror=alert(1)&gt;</noembed></math>"_qs,
            u"<math><noembed>&lt;/noembed&gt;&lt;img src=x onerror=alert(1)&gt;</noembed></math>"_qs },
        { u"<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style><iframe>&lt;img&gt;</iframe></svg>"_qs,
            u"<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style><iframe>&lt;img&gt;</iframe></svg>"_qs },
        { u"<svg><noscript>&lt;img src=x&gt;</noscript><source>t</source></svg>"_qs,
            u"<svg><noscript>&lt;img src=x&gt;</noscript><source>t</source></svg>"_qs },
        // HTML raw text stays raw; an attribute never carries a bare "<".
        { u"<xmp><b>x</b></xmp><p title=\"</p><img src=x onerror=y>\">t</p>"_qs,
            u"<xmp><b>x</b></xmp><p title=\"&lt;/p&gt;&lt;img src=x onerror=y&gt;\">t</p>"_qs },
    };
    for (const auto& c : cases) {
        auto doc = parsed(c.html);
        const QString out = doc->body()->innerHtml();
        EXPECT_EQ(out, c.serialised) << c.html.toStdString();
        auto again = parsed(out);
        EXPECT_EQ(again->body()->innerHtml(), out) << c.html.toStdString();
        EXPECT_TRUE(again->select(u"img"_qs)->isEmpty()) << c.html.toStdString();
    }
}

// Names of tags the parser does not know, as its tokenizer reads them: lower case, ended only by
// HTML white space, "/" or ">", a NUL read as U+FFFD. The same name in other spellings, and other
// names sharing its start, each read as written.
TEST(HtmlDocument, UnknownTagNamesReadAsTheTokenizerEndsThem)
{
    auto doc = parsed(
        u"<Foo-Bar\u000bx a=1>1</Foo-Bar\u000bx><foo-bar>2</foo-bar><FOO-BAR\u000bx>3</FOO-BAR\u000bx>"
        "<x\u0000y>4</x\u0000y><x\u0000yZ>5</x\u0000yZ><X\u0000Y>6</X\u0000Y>"_qs);
    QStringList names;
    for (const HtmlElement* e : doc->body()->children())
        names.append(e->tagName());
    EXPECT_EQ(names,
        QStringList({ u"foo-bar\u000bx"_qs, u"foo-bar"_qs, u"foo-bar\u000bx"_qs, u"x\ufffdy"_qs,
            u"x\ufffdyz"_qs, u"x\ufffdy"_qs }));
}

// The body's HTML written straight from the parser's output, without our tree, is what the tree
// writes, in UTF-8 as its QString would be: the reader's read-back check relies on it. Parses that
// share their memory, in turn or nested, build the same trees, which outlive the sharing.
TEST(HtmlDocument, BodyHtmlFromTheParserIsWhatTheTreeWrites)
{
    const QString cases[] = {
        u"<p class=\"a\" title='1 < 2 \"q\"'>x &lt; y &gt; z &amp; \u00a0 &mdash;</p><br><img src=a.png alt=''>"_qs,
        u"<!-- note --><svg viewBox=\"0 0 1 1\"><path d=\"M0\"/><![CDATA[a<b]]><a xlink:href=\"#x\" "
        "xml:lang=\"en\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">l</a></svg>"_qs,
        u"<svg><style>&lt;/style&gt;</style><iframe>&lt;img&gt;</iframe></svg><xmp><b>x</b></xmp>"_qs,
        u"<math><mrow><mi>x</mi> <mo>+</mo><annotation-xml encoding=\"text/html\"><p>h</p></annotation-xml>"
        "</mrow><mfenced open=\"[\"><mn>1</mn></mfenced></math>"_qs,
        // Unknown names as the tokenizer ends them; NUL, case and a vertical tab.
        u"<My-Tag\u000bx a=1>t</My-Tag\u000bx><x\u0000y>n</x\u0000y><Foo:Bar>f</Foo:Bar>"_qs,
        u"<template><td>c</td></template><table><tr><td>1</td></tr></table><plaintext><a>"_qs,
        u"<a>x<table><tr><td>c</td></tr><a href=\"y\">z</a></table></a>  \n  "_qs,
        u"<html><frameset><frame src=a></frameset></html>"_qs,
        u""_qs,
        // U+FEFF starting or inside a text, a value, a name or a comment.
        u"<p>\uFEFFa\uFEFF</p><p title=\"\uFEFFb\">c\uFFFD</p><!--\uFEFF-->"_qs,
        // Beyond the basic plane, in text, names and values.
        u"<p>a\U0001D465</p><x\U0001D465 y\U0001D465=\"\U0001D465\">\u00e9\u4e2d</x\U0001D465>"_qs,
    };
    // Text the tree is given may hold what UTF-8 cannot: written as toUtf8() writes it.
    {
        auto doc = parsed(u"<p>x</p>"_qs);
        doc->body()->selectFirst(u"p"_qs).value()->childNodeVector()[0]->toText()->setWholeText(
            u"a"_qs + QChar(0xDC00) + u"\U0001D400"_qs + QChar(0xD800));
        QByteArray utf8;
        doc->body()->appendInnerHtmlUtf8(utf8);
        EXPECT_EQ(utf8, doc->body()->innerHtml().toUtf8());
    }
    for (const QString& html : cases) {
        const QString written = parsed(html)->body()->innerHtml();
        QByteArray utf8;
        parsed(html)->body()->appendInnerHtmlUtf8(utf8);
        EXPECT_EQ(utf8, written.toUtf8()) << html.toStdString();
        EXPECT_EQ(HtmlDocument::parsedBodyHtml(html.toUtf8()), written.toUtf8()) << html.toStdString();
        EXPECT_TRUE(HtmlDocument::parsedBodyHtmlIs(html.toUtf8(), written.toUtf8())) << html.toStdString();
        std::unique_ptr<HtmlDocument> shared;
        {
            const HtmlDocument::SharedParserMemory memory;
            shared = parsed(html);
            const HtmlDocument::SharedParserMemory nested;
            EXPECT_EQ(HtmlDocument::parsedBodyHtml(html.toUtf8()), written.toUtf8()) << html.toStdString();
            EXPECT_EQ(parsed(html)->body()->innerHtml(), written) << html.toStdString();
        }
        EXPECT_EQ(shared->body()->innerHtml(), written) << html.toStdString();
    }
}

// The comparison with the parser's output finds any difference, at its end too; text that is not
// UTF-8 reads as the tree holds it.
TEST(HtmlDocument, BodyHtmlFromTheParserComparesWhole)
{
    const QByteArray page = "<p title=x>a &amp; b</p><i>c</i>";
    const QByteArray body = "<p title=\"x\">a &amp; b</p><i>c</i>";
    EXPECT_TRUE(HtmlDocument::parsedBodyHtmlIs(page, body));
    for (const QByteArray& other :
        { body.chopped(1), body + " ", QByteArray("<p title=\"y\">a &amp; b</p><i>c</i>"), QByteArray(),
            QByteArray("<p title=\"x\">a &amp; b</p>") })
        EXPECT_FALSE(HtmlDocument::parsedBodyHtmlIs(page, other)) << other.toStdString();
    // Where the text differs, what it becomes through the caller's settling counts.
    EXPECT_TRUE(HtmlDocument::parsedBodyHtmlIs(
        page, "P", [&](const QByteArray& written) { return written == body ? QByteArray("P") : written; }));

    const QByteArray broken = "<p title=\"\xff\">\xc3(\xEF\xBB\xBFz</p>";
    auto doc = HtmlDocument::parseUtf8(broken);
    ASSERT_TRUE(doc);
    EXPECT_EQ(HtmlDocument::parsedBodyHtml(broken), (*doc)->body()->innerHtml().toUtf8());
}

// A U+FEFF is a character wherever it stands in a text, a value or a name, and stays in the tree
// and in what is written from it; only one at the very start of the document is a byte order
// mark, dropped as a browser drops it.
TEST(HtmlDocument, ZeroWidthNoBreakSpaceIsText)
{
    const QByteArray marked = "<p title=\"\xEF\xBB\xBFt\" \xEF\xBB\xBFn=1>\xEF\xBB\xBF\xEF\xBB\xBF"
                              "a</p><i title=\"\xEF\xBB\xBF\xff\">\xEF\xBB\xBF\xff</i><!--\xEF\xBB\xBF-->";
    for (const QByteArray& page : { marked, "\xEF\xBB\xBF" + marked }) {
        auto doc = HtmlDocument::parseUtf8(page);
        ASSERT_TRUE(doc);
        const HtmlElement* p = (*doc)->body()->selectFirst(u"p"_qs).value();
        EXPECT_EQ(p->text(), u"\uFEFF\uFEFFa"_qs);
        EXPECT_EQ(p->attr(u"title"_qs), u"\uFEFFt"_qs);
        EXPECT_EQ(p->attr(u"\uFEFFn"_qs), u"1"_qs);
        const HtmlElement* i = (*doc)->body()->selectFirst(u"i"_qs).value();
        EXPECT_EQ(i->text(), u"\uFEFF\uFFFD"_qs);
        EXPECT_EQ(i->attr(u"title"_qs), u"\uFEFF\uFFFD"_qs);
        const QString written = (*doc)->body()->innerHtml();
        EXPECT_EQ(written,
            u"<p title=\"\uFEFFt\" \uFEFFn=\"1\">\uFEFF\uFEFFa</p><i title=\"\uFEFF\uFFFD\">\uFEFF\uFFFD</i>"
            "<!--\uFEFF-->"_qs);
        EXPECT_EQ(HtmlDocument::parsedBodyHtml(page), written.toUtf8());
        // Written into a page and read back, the tree is the same.
        EXPECT_EQ(parsed(written)->body()->innerHtml(), written);
    }
}

// Parses that share their memory reuse the blocks of the parses and trees before them: each
// comes out as it does alone, in any order, and a tree kept while others come and go, and after
// the sharing ends, stays whole.
TEST(HtmlDocument, ParsesSharingMemoryEachComeOutWhole)
{
    // Wide enough for trees to take blocks of the parser's size and for the parser to keep long
    // lists of children in them.
    const auto wide
        = [](const QString& item, int count) { return u"<p>"_qs + item.repeated(count) + u"</p>"_qs; };
    const QString cases[] = {
        wide(u"<i>a</i>"_qs, 60'000),
        u"<p>small</p>"_qs,
        wide(u"<b title=\"t\">bb</b> <!--c-->"_qs, 40'000),
        wide(u"<math><mi>x</mi><mo>,</mo></math>"_qs, 30'000),
    };
    std::vector<QString> alone;
    for (const QString& html : cases)
        alone.push_back(parsed(html)->body()->innerHtml());
    std::vector<std::pair<qsizetype, std::unique_ptr<HtmlDocument>>> kept;
    const auto checkKept = [&] {
        for (const auto& [i, doc] : kept)
            EXPECT_EQ(doc->body()->innerHtml(), alone[size_t(i)]) << i;
    };
    {
        const HtmlDocument::SharedParserMemory memory;
        for (const qsizetype i : { 0, 1, 2, 3, 2, 0, 3, 1, 0 }) {
            auto doc = parsed(cases[i]);
            EXPECT_EQ(doc->body()->innerHtml(), alone[size_t(i)]) << i;
            QByteArray written;
            doc->body()->appendInnerHtmlUtf8(written);
            EXPECT_TRUE(HtmlDocument::parsedBodyHtmlIs(cases[i].toUtf8(), written)) << i;
            if (kept.size() < 3) kept.emplace_back(i, std::move(doc));
            checkKept();
        }
    }
    checkKept();
}

TEST(XhtmlSyntax, SelfClosedElementsReadAsXml)
{
    const struct {
        QString xhtml;
        QString html;
    } cases[] = {
        { u"<title/><p>x</p>"_qs, u"<title></title><p>x</p>"_qs },
        { u"<div class=\"a/b\" /><br/><img src=\"x\"/>"_qs,
            u"<div class=\"a/b\" ></div><br/><img src=\"x\"/>"_qs },
        { u"<a id='q>/'/>t"_qs, u"<a id='q>/'></a>t"_qs },
        { u"<!-- <div/> --><?xml version=\"1.0\"?><!DOCTYPE html>"_qs,
            u"<!-- <div/> --><?xml version=\"1.0\"?><!DOCTYPE html>"_qs },
        { u"<p><![CDATA[a<b & c]]></p>"_qs, u"<p>a&lt;b &amp; c</p>"_qs },
        { u"<script>if (a<b) x(\"<div/>\");</script><span/>"_qs,
            u"<script>if (a<b) x(\"<div/>\");</script><span></span>"_qs },
        { u"<svg:rect/>"_qs, u"<svg:rect></svg:rect>"_qs },
        { u"a < b <"_qs, u"a < b <"_qs },
        { u"<p unclosed=\"x"_qs, u"<p unclosed=\"x"_qs },
        // Characters beyond the basic plane stay whole, in escaped text too; a lone surrogate
        // reads as toUtf8() writes it.
        { u"<p t=\"\U0001D400\"><![CDATA[\U0001D400<\u00e9]]>\U0001D400</p>"_qs,
            u"<p t=\"\U0001D400\">\U0001D400&lt;\u00e9\U0001D400</p>"_qs },
        { u"<p>"_qs + QChar(0xD800) + u"a<![CDATA["_qs + QChar(0xDC00) + u"]]></p>"_qs,
            u"<p>"_qs + QChar(0xD800) + u"a"_qs + QChar(0xDC00) + u"</p>"_qs },
        // A void element's end tag ends nothing; an HTML parser would read "</br>" as a second break.
        { u"a<br></br>b<img src=\"x\"></IMG>c<hr/>"_qs, u"a<br>b<img src=\"x\">c<hr/>"_qs },
        // An internal subset may hold ">" in its values and comments.
        { u"<!DOCTYPE html [<!ENTITY a \"]>\"> <!-- ]> --> ]><p>x</p>"_qs, u"<!DOCTYPE html ><p>x</p>"_qs },
        { u"<!doctype html [ <!ENTITY a 'x'>"_qs, u"<!doctype html >"_qs },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XhtmlSyntax::toHtml(c.xhtml), c.html) << c.xhtml.toStdString();
        // Straight into UTF-8, behind what is there already.
        QByteArray utf8 = "<!DOCTYPE html>";
        XhtmlSyntax::appendHtmlUtf8(utf8, c.xhtml);
        EXPECT_EQ(utf8, "<!DOCTYPE html>" + c.html.toUtf8()) << c.xhtml.toStdString();
    }

    auto doc
        = HtmlDocument::parseXhtml(u"<html><head><title/></head><body><div/><p>text</p></body></html>"_qs);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->body()->innerHtml(), u"<div></div><p>text</p>"_qs);

    auto withSubset
        = HtmlDocument::parseXhtml(u"<!DOCTYPE html [<!ENTITY foo \"bar\">]><html><head>"
                                   "<title>T</title></head><body><p>x<br></br>y</p></body></html>"_qs);
    ASSERT_TRUE(withSubset);
    EXPECT_EQ((*withSubset)->title(), u"T"_qs);
    EXPECT_EQ((*withSubset)->body()->innerHtml(), u"<p>x<br>y</p>"_qs);
}

// A tree goes no deeper than its bound: elements nested past it go, what they hold stays in their
// place; and past the parser's own bound on its stack of open elements the page is refused.
TEST(HtmlDocument, TreesGoNoDeeperThanTheirBound)
{
    const int deeper = HtmlDocument::maxDepth + 40;
    for (const QString& between :
        { QString(), u"<img src=\"a.png\"></img>"_qs, u"<br></br>"_qs, u"</x>"_qs, u"</td>"_qs }) {
        SCOPED_TRACE(between.toStdString());
        const QString nested = (u"<div>"_qs + between).repeated(deeper) + u"x<br/><i/>"_qs
            + u"</div>"_qs.repeated(deeper) + u"<p>after</p>"_qs;
        auto doc = HtmlDocument::parseXhtml(u"<html><body>"_qs + nested + u"</body></html>"_qs);
        ASSERT_TRUE(doc);
        // The html and body elements count too.
        EXPECT_EQ((*doc)->select(u"div"_qs).value().size(), HtmlDocument::maxDepth - 2);
        EXPECT_TRUE((*doc)->body()->text().contains(u'x'));
        EXPECT_EQ((*doc)->selectFirst(u"p"_qs).value()->parent(), (*doc)->body());
    }
    const auto refused = HtmlDocument::parseXhtml(u"<div>"_qs.repeated(3'000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HtmlError::Kind::TooLarge);
    EXPECT_EQ(refused.error().message(), u"its markup nests its elements too deeply"_qs);
}

// Elements the parser closes by itself (a paragraph before the next, a list item, a cell or row)
// do not nest, so a chapter written without end tags keeps all its tags, however long.
TEST(XhtmlSyntax, ElementsClosedByTheParserDoNotNest)
{
    const int many = HtmlDocument::maxDepth + 8;
    const QString tail = u"<h2 id=\"end\">Heading</h2><p>See <a href=\"#end\">it</a> "
                         "<ruby>\u6f22<rt>\u304b\u3093</rt></ruby></p>"
                         "<table><tr><td>a<td>b<tr><td>c<td>d</table><p id=\"after\">after</p>"_qs;
    const struct {
        const char* name;
        QString before;
    } cases[] = {
        { "paragraphs", u"<p>x"_qs.repeated(many) },
        { "paragraphs after a heading", u"<h1>t</h1><p>x"_qs.repeated(many) },
        { "list items", u"<ul>"_qs + u"<li>x"_qs.repeated(many) + u"</ul>"_qs },
        { "definitions", u"<dl>"_qs + u"<dt>t<dd>d"_qs.repeated(many) + u"</dl>"_qs },
        { "table rows", u"<table>"_qs + u"<tr><td>x<td>y"_qs.repeated(many) + u"</table>"_qs },
        { "options", u"<select>"_qs + u"<option>x"_qs.repeated(many) + u"</select>"_qs },
        // A formatting element the next paragraph closes is opened again in it, three alike at most.
        { "bold paragraphs", u"<p><b>x"_qs.repeated(many) },
        { "links", u"<p><a href=\"#end\">x"_qs.repeated(many) + u"</a></p>"_qs },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = HtmlDocument::parseXhtml(u"<html><body>"_qs + c.before + tail + u"</body></html>"_qs);
        ASSERT_TRUE(doc);
        const HtmlDocument& d = **doc;
        ASSERT_EQ(d.select(u"h2[id=end]"_qs).value().size(), 1);
        EXPECT_EQ(d.select(u"h2[id=end]"_qs).value().first()->text(), u"Heading"_qs);
        EXPECT_EQ(d.select(u"a[href]"_qs).value().size(), c.before.count(u"<a "_qs) + 1);
        ASSERT_EQ(d.select(u"ruby rt"_qs).value().size(), 1);
        EXPECT_EQ(d.select(u"ruby rt"_qs).value().first()->text(), u"\u304b\u3093"_qs);
        const HtmlElement* table = d.select(u"table"_qs).value().last();
        EXPECT_EQ(table->select(u"tr"_qs).value().size(), 2);
        EXPECT_EQ(table->select(u"td"_qs).value().size(), 4);
        EXPECT_EQ(d.select(u"[id=after]"_qs).value().size(), 1);
        EXPECT_TRUE(d.select(u"td [id=after]"_qs).value().isEmpty());
    }
    auto paragraphs
        = HtmlDocument::parseXhtml(u"<html><body>"_qs + cases[0].before + tail + u"</body></html>"_qs);
    ASSERT_TRUE(paragraphs);
    EXPECT_EQ((*paragraphs)->select(u"p"_qs).value().size(), many + 2);
}

namespace {

// The deepest element below `e`, counted from it; the tree code walks without recursion.
int depthBelow(const HtmlElement* e)
{
    int deepest = 0;
    std::vector<std::pair<const HtmlElement*, int>> stack { { e, 0 } };
    while (!stack.empty()) {
        const auto [at, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const HtmlElement* child : at->children())
            stack.push_back({ child, depth + 1 });
    }
    return deepest;
}

// A paragraph that leaves `count` distinct formatting elements open, then short paragraphs each
// of which the parser opens them all again in.
QString reopeningPage(int count, int paragraphs)
{
    QString html = u"<p>"_qs;
    for (int k = 0; k < count; ++k)
        html += u"<b class=k%1>"_qs.arg(k);
    return html + u"</p>"_qs + u"<p>x</p>"_qs.repeated(paragraphs);
}

} // namespace

// Every parse, of a web page, a chapter or the reader's own page, goes through the same bounds:
// nesting deeper than the tree's bound goes (its text stays), nesting past the parser's refuses the
// page, as does one that would make far more elements than its size allows, saying why.
TEST(HtmlDocument, HostileMarkupIsBoundedOrRefusedWithAReason)
{
    const QString tooDeep = u"its markup nests its elements too deeply"_qs;
    const QString tooMany = u"its markup makes too many elements for its size"_qs;
    const struct {
        const char* name;
        QString html;
        QString refusal; // none where it is read
        QString words; // kept, in order
    } cases[] = {
        { "unclosed divs", u"<div>a"_qs.repeated(900), QString(), u"a"_qs.repeated(900) },
        { "many unclosed divs", u"<div>a"_qs.repeated(20'000), tooDeep, QString() },
        { "formatting between tables", u"<table><b>t<tr>x<td>y"_qs.repeated(10'000), tooDeep, QString() },
        { "unclosed spans", u"<span>"_qs.repeated(100'000) + u"x"_qs, tooDeep, QString() },
        // 500 formatting elements opened again in each of 2 000 paragraphs: a million elements
        // from 24 KB.
        { "formatting opened again", reopeningPage(500, 2'000), tooMany, QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int door = 0; door < 3; ++door) {
            SCOPED_TRACE(door);
            auto doc = door == 0 ? HtmlDocument::parse(c.html)
                : door == 1      ? HtmlDocument::parseUtf8(c.html.toUtf8())
                                 : HtmlDocument::parseXhtml(c.html);
            if (!c.refusal.isEmpty()) {
                ASSERT_FALSE(doc);
                EXPECT_EQ(doc.error().kind, HtmlError::Kind::TooLarge);
                EXPECT_EQ(doc.error().message(), c.refusal);
                continue;
            }
            ASSERT_TRUE(doc);
            EXPECT_LE(depthBelow((*doc)->documentElement()), HtmlDocument::maxDepth);
            EXPECT_EQ((*doc)->body()->text().remove(u' '), c.words);
        }
        EXPECT_EQ(HtmlDocument::parsedBodyHtml(c.html.toUtf8()).has_value(), c.refusal.isEmpty());
    }
    // A few formatting elements opened again in every paragraph, as books have them, are kept.
    const auto few = HtmlDocument::parseXhtml(reopeningPage(3, 2'000));
    ASSERT_TRUE(few);
    EXPECT_EQ((*few)->select(u"p b b b"_qs).value().size(), 2'001);
}

// Markup that a reading beside the parser takes otherwise than the parser does (a raw-text element
// ended by a look-alike tag, CDATA outside SVG, elements a frameset ignores): the bounds hold on
// the tree the parser builds, whatever the text looks like. The page is refused, saying why, or
// read no deeper than the bound.
TEST(HtmlDocument, MarkupReadOtherwiseBeforeTheParserIsBoundWhereTheTreeIsBuilt)
{
    const struct {
        const char* name;
        QString before;
        QString after;
        bool framed; // the parser then builds framesets alone
        bool inXhtml; // XHTML's CDATA is text, whatever follows
    } blinds[] = {
        { "style ended by a look-alike", u"<style>x</\u017Ftyle><!--</style>"_qs, u"-->"_qs, false, true },
        { "script ended by a look-alike", u"<script>x</\u017Fcript><!--</script>"_qs, u"-->"_qs, false,
            true },
        { "CDATA once SVG is left", u"<svg><font color=red><![CDATA[>"_qs, QString(), false, false },
        { "style in a frameset", u"<frameset><style>"_qs, QString(), true, true },
    };
    const struct {
        const char* name;
        QString markup;
        bool refused;
    } payloads[] = {
        { "formatting opened again", reopeningPage(500, 1'000), true },
        { "unclosed divs", u"<div>"_qs.repeated(10'000), false },
        { "nested framesets", u"<frameset>"_qs.repeated(20'000), false },
        { "framesets a little past the bound", u"<frameset>"_qs.repeated(700), false },
    };
    for (const auto& blind : blinds) {
        for (const auto& payload : payloads) {
            SCOPED_TRACE(std::string(blind.name) + ", " + payload.name);
            // Text before a frameset would have the parser ignore it.
            const QString html = (blind.framed ? QString() : u"<p>Start.</p>"_qs) + blind.before
                + payload.markup + blind.after + u"<p>Tail text.</p>"_qs;
            for (int door = 0; door < 3; ++door) {
                SCOPED_TRACE(door);
                const auto doc = door == 0 ? HtmlDocument::parse(html)
                    : door == 1            ? HtmlDocument::parseUtf8(html.toUtf8())
                                           : HtmlDocument::parseXhtml(html);
                if (payload.refused && !blind.framed && (door < 2 || blind.inXhtml)) {
                    ASSERT_FALSE(doc);
                }
                if (!doc) {
                    EXPECT_EQ(doc.error().kind, HtmlError::Kind::TooLarge);
                    EXPECT_FALSE(doc.error().message().isEmpty());
                    continue;
                }
                EXPECT_LE(depthBelow((*doc)->documentElement()) + 1, HtmlDocument::maxDepth);
            }
        }
    }
}

// The elements a text may make grow with its size: a short chapter cannot build the elements of a
// long one.
TEST(HtmlDocument, ElementsAreBoundedByTheTextsSize)
{
    const struct {
        const char* name;
        QString html;
        bool read;
    } cases[] = {
        // Paragraphs of a word or two, tables cell by cell: far below the bound.
        { "short paragraphs", u"<p>a b"_qs.repeated(50'000), true },
        { "cells", u"<table>"_qs + u"<tr><td>1<td>2"_qs.repeated(20'000) + u"</table>"_qs, true },
        // Empty elements, three characters each: below it too.
        { "empty elements", u"<i></i>"_qs.repeated(50'000), true },
        // Hundreds of elements opened again in each of a few hundred paragraphs.
        { "formatting opened again", reopeningPage(200, 400), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HtmlDocument::parse(c.html).has_value(), c.read);
        EXPECT_EQ(HtmlDocument::parseXhtml(c.html).has_value(), c.read);
    }
}

TEST(HtmlDocument, AParseThatTripsTheParsersOwnCheckFailsAlone)
{
    // The system's gumbo asserts on this sequence; a page or chapter holding it must not end the app.
    const QString tripping = u"<table><svg><select><title><select><tbody>"_qs;
    EXPECT_FALSE(HtmlDocument::parse(tripping).has_value());
    EXPECT_FALSE(HtmlDocument::parseXhtml(tripping).has_value());
    EXPECT_FALSE(HtmlDocument::parsedBodyHtml(tripping.toUtf8()).has_value());
    {
        const HtmlDocument::SharedParserMemory shared;
        EXPECT_FALSE(HtmlDocument::parse(tripping).has_value());
        auto after = HtmlDocument::parse(u"<p>after</p>"_qs);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ((*after)->body()->text(), u"after"_qs);
    }
    EXPECT_EQ(parsed(u"<p>next</p>"_qs)->body()->text(), u"next"_qs);
}
