#include "core/html/HtmlDocument.h"
#include "core/reader/ReaderHTML.h"

#include "EpubFixtures.h"
#include "QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QUrl book = QUrl::fromLocalFile(u"/lib/EPUB-1"_qs);
const QUrl chapterFile = QUrl::fromLocalFile(u"/lib/EPUB-1/OEBPS/Text/ch1.xhtml"_qs);
const QUrl document = QUrl::fromLocalFile(u"/lib/EPUB-1/combined.html"_qs);

// The whole path: a chapter file's text, sanitised, inside the reader document.
QString readerDocument(const QString& body, const QString& head = u"<title>c</title>"_qs)
{
    const auto chapter
        = ReaderHTML::faithfulChapter(QString::fromUtf8(fixtures::chapter(body, head)), chapterFile, book);
    return ReaderHTML::wrap(chapter.body, 1.0, {}, chapter.headStyles);
}

QString bodyOf(const QString& html)
{
    const qsizetype start = html.indexOf(u"<body>"_qs) + 6;
    return html.mid(start, html.lastIndexOf(u"</body>"_qs) - start);
}

bool staysInBook(const QString& reference)
{
    if (reference.isEmpty() || reference.startsWith(u'#')) return true;
    const QUrl url(reference);
    if (!url.isRelative() || reference.startsWith(u'/')) return false;
    const QUrl target = document.resolved(url);
    return target.isLocalFile() && target.toLocalFile().startsWith(u"/lib/EPUB-1/"_qs);
}

// What a browser reading the document could run or load from outside the book, found by
// reading the document back as a browser would: independent of how it was made.
QStringList escapes(const QString& html)
{
    static const QRegularExpression cssReference(u"url\\(\\s*[\"']?([^\"')]*)|@import\\s*[\"']([^\"']*)"_qs,
        QRegularExpression::CaseInsensitiveOption);
    static const QStringList references
        = { u"href"_qs, u"src"_qs, u"xlink:href"_qs, u"poster"_qs, u"data"_qs, u"action"_qs, u"formaction"_qs,
              u"background"_qs, u"cite"_qs, u"longdesc"_qs, u"ping"_qs, u"usemap"_qs };
    static const QStringList active = { u"script"_qs, u"iframe"_qs, u"frame"_qs, u"object"_qs, u"embed"_qs,
        u"base"_qs, u"meta"_qs, u"link"_qs, u"form"_qs, u"portal"_qs, u"noscript"_qs, u"style"_qs };
    QStringList found;
    const auto checkCss = [&](const QString& css, const QString& where) {
        for (auto m = cssReference.globalMatch(css); m.hasNext();) {
            const auto match = m.next();
            const QString ref = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
            if (!staysInBook(ref)) found << where + u" css "_qs + ref;
        }
    };
    auto doc = HtmlDocument::parse(html);
    if (!doc) return { u"unparseable"_qs };
    const QList<HtmlElement*> styles = (*doc)->head()->select(u"style"_qs).value();
    for (const HtmlElement* style : styles)
        checkCss(style->data(), u"head"_qs);
    const QList<HtmlElement*> elements = (*doc)->body()->allElements();
    for (const HtmlElement* e : elements) {
        if (active.contains(e->tagName())) found << e->tagName();
        for (const HtmlAttribute& a : e->attributes()) {
            const QString name = a.name.toLower();
            const QString where = e->tagName() + u'[' + name + u']';
            if (name.startsWith(u"on"_qs) || name.contains(u":on"_qs)) found << where;
            if (references.contains(name) && !staysInBook(a.value)) found << where + u' ' + a.value;
            if (name.endsWith(u"srcset"_qs)) {
                const QStringList candidates = a.value.split(u',');
                for (const QString& candidate : candidates)
                    if (!staysInBook(candidate.trimmed().section(u' ', 0, 0)))
                        found << where + u' ' + candidate;
            }
            checkCss(a.value, where);
        }
    }
    return found;
}

} // namespace

TEST(FaithfulDocument, HostileFragmentsLeaveNothingThatRunsOrReachesOut)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        // Raw text of foreign content is escaped; HTML raw text is shown as preformatted text.
        { u"<svg><xmp>&lt;img src=x onerror=alert(1)&gt;</xmp></svg>"_qs,
            u"<svg><xmp>&lt;img src=x onerror=alert(1)&gt;</xmp></svg>"_qs },
        { u"<math><mi><xmp>&lt;/xmp&gt;&lt;img src=x onerror=alert(1)&gt;</xmp></mi></math>"_qs,
            u"<math><mi><pre>&amp;lt;/xmp&amp;gt;&amp;lt;img src=x onerror=alert(1)&amp;gt;</pre></mi></math>"_qs },
        { u"<svg><title>&lt;/title&gt;&lt;img src=x onerror=alert(1)&gt;</title></svg><xmp><img src=x onerror=y></xmp>"_qs,
            u"<svg><title>&lt;/title&gt;&lt;img src=x onerror=alert(1)&gt;</title></svg>"
            "<pre>&lt;img src=x onerror=y&gt;</pre>"_qs },
        { u"<textarea>&lt;/textarea&gt;&lt;img src=x onerror=alert(1)&gt;</textarea>"_qs,
            u"<textarea>&lt;/textarea&gt;&lt;img src=x onerror=alert(1)&gt;</textarea>"_qs },
        { u"<svg><p><style><a title=\"&lt;/style&gt;&lt;img src=1 onerror=alert(1)&gt;\"></a></style></p></svg>"_qs,
            u"<svg></svg><p></p>"_qs },
        // Elements that load, navigate, embed or run go, with everything inside them; a form goes
        // and what it holds stays, harmless without it.
        { u"<meta http-equiv=\"refresh\" content=\"0;url=file:///etc/passwd\"/><base href=\"file:///\"/>"
          "<link rel=\"stylesheet\" href=\"x.css\"/><form action=\"x\"><button "
          "formaction=\"y\">b</button></form>"
          "<iframe srcdoc=\"&lt;script&gt;x()&lt;/script&gt;\"></iframe><frame src=\"f\"/><portal "
          "src=\"p\"></portal>"
          "<embed src=\"a.swf\"/><object data=\"o\"><p>fallback</p></object><noscript><p "
          "title=\"&lt;/noscript&gt;\">n</p>"
          "</noscript><script>x()</script><svg><script href=\"s.js\"/><handler>x()</handler></svg><p>kept</p>"_qs,
            u"<button formaction=\"OEBPS/Text/y\">b</button><img src=\"OEBPS/Text/o\" alt=\"fallback\"><svg></svg><p>kept</p>"_qs },
        // An object shows a picture of the book, as an image does, or nothing.
        { u"<object data=\"file:///etc/passwd\" type=\"text/html\" classid=\"x\" onload=\"x()\"><param name=\"a\" value=\"b\"/>t</object>"_qs,
            u"<img alt=\"t\">"_qs },
        // Every attribute that holds an address resolves from the chapter's folder to the root.
        { u"<img src=\"a.png\" srcset=\"b.png 2x, /etc/c.png 3x,../d%20e.png\" longdesc=\"file:///etc/passwd\" usemap=\"#m\"/>"_qs,
            u"<img src=\"OEBPS/Text/a.png\" srcset=\"OEBPS/Text/b.png 2x, OEBPS/d%20e.png\" usemap=\"#m\">"_qs },
        { u"<video poster=\"../../../x.png\" src=\"../Media/v.mp4\"><source src=\"https://e.org/v.webm\"/>"
          "<track src=\"../Media/t.vtt\"/></video><audio src=\"../../../../../../../../../../../../../../../etc/a\"></audio>"_qs,
            u"<video src=\"OEBPS/Media/v.mp4\"><source><track src=\"OEBPS/Media/t.vtt\"></video><audio></audio>"_qs },
        { u"<blockquote cite=\"http://e.org\">q</blockquote><a href=\"x.xhtml\" "
          u"ping=\"https://t.org/p\">l</a>"
          "<table background=\"file:///etc/x\"><tr><td background=\"../bg.png\">c</td></tr></table>"
          "<input type=\"image\" src=\"//evil/x\" formaction=\"javascript:alert(1)\"/><p xml:base=\"file:///\">b</p>"_qs,
            u"<blockquote>q</blockquote><a href=\"OEBPS/Text/x.xhtml\">l</a><table><tbody><tr>"
            "<td background=\"OEBPS/bg.png\">c</td></tr></tbody></table><input type=\"image\"><p>b</p>"_qs },
        { u"<svg><use href=\"file:///etc/x.svg#a\"/><use xlink:href=\"#local\"/><image href=\"../i.png\"/>"
          "<filter><feImage xlink:href=\"https://e.org/x\"/></filter><a href=\"ch2.xhtml\"><text>t</text></a></svg>"_qs,
            u"<svg><use></use><use xlink:href=\"#local\"></use><image href=\"OEBPS/i.png\"></image>"
            "<filter><feimage></feimage></filter><a href=\"OEBPS/Text/ch2.xhtml\"><text>t</text></a></svg>"_qs },
        { u"<svg><a><set attributeName=\"href\" to=\"javascript:alert(1)\"/>"
          "<animate attributeName=\"xlink:href\" values=\"javascript:alert(1)\"/><animate "
          "attributeName=\"onclick\"/>"
          "<animate attributeName=\"opacity\" values=\"0;1\"/><text>t</text></a></svg>"_qs,
            u"<svg><a><animate attributeName=\"opacity\" values=\"0;1\"></animate><text>t</text></a></svg>"_qs },
        // Style references: url(), image-set(), escapes; SVG paint addresses.
        { u"<p style=\"background:url(../../../../etc/x.png); color: red; "
          "background-image: image-set(&quot;a.png&quot; 1x, url(b.png) 2x)\">s</p>"_qs,
            u"<p style=\"background:none; color: red; background-image: "
            "image-set(&quot;OEBPS/Text/a.png&quot; 1x, url(&quot;OEBPS/Text/b.png&quot;) 2x)\">s</p>"_qs },
        { u"<p style=\"background:u\\72l(file:///etc/passwd);b:URL( &quot;java\\73 cript:x&quot; );c:url(a "
          u"b)\">s</p>"
          "<svg><rect fill=\"url(https://e.org/p.svg#g)\" stroke=\"url(#g)\"/></svg>"_qs,
            u"<p style=\"background:none;b:none;c:none\">s</p>"
            "<svg><rect fill=\"none\" stroke=\"url(&quot;#g&quot;)\"></rect></svg>"_qs },
        // Deep climbs, absolute paths, every scheme in any case or disguise.
        { u"<a href=\"../../../state.json\">s</a><img src=\"..%2F..%2F..%2Fx.png\"/><img "
          u"src=\"/lib/EPUB-1/OEBPS/i.png\"/>"
          "<a href=\"..\\..\\..\\x\">b</a><a href=\"%2e%2e/%2e%2e/%2e%2e/y\">c</a><a href=\"../../../EPUB-10/z\">d</a>"_qs,
            u"<a>s</a><img><img><a>b</a><a>c</a><a>d</a>"_qs },
        { u"<a href=\"JaVaScRiPt:alert(1)\">a</a><a href=\"jav&#x09;ascript:alert(1)\">b</a><a "
          u"href=\"&#x01;javascript:x\">c</a>"
          "<a href=\"FiLe:///etc/passwd\">d</a><a href=\"&#x6A;avascript:x\">e</a><img src=\" "
          "&#10;file:///etc/x\"/>"
          "<a href=\"data:text/html,&lt;script&gt;x()&lt;/script&gt;\">f</a><a href=\"mailto:a@b\">g</a>"_qs,
            u"<a>a</a><a>b</a><a>c</a><a>d</a><a>e</a><img><a>f</a><a>g</a>"_qs },
        // Handlers in any case or namespace go; text that looks like one stays; comments go.
        { u"<p onclick=\"go()\" ONLOAD=run xlink:onclick=\"z\" class=\"c\">call on=1 now<!-- note --></p>"
          "<svg onload=\"x\"><g onfocusin=\"x\"/></svg>"_qs,
            u"<p class=\"c\">call on=1 now</p><svg><g></g></svg>"_qs },
        // Links inside the book, with their fragments and encoded names.
        { u"<a href=\"ch2.xhtml#s\">a</a><a href=\"#top\">b</a><a href=\"../Other/c%203.xhtml?q=1#x y\">c</a>"
          "<a href=\"\">d</a><a href=\"a:b.xhtml\">e</a><a href=\"1:b.xhtml\">f</a>"_qs,
            u"<a href=\"OEBPS/Text/ch2.xhtml#s\">a</a><a href=\"#top\">b</a>"
            "<a href=\"OEBPS/Other/c%203.xhtml#x%20y\">c</a><a href=\"\">d</a><a>e</a>"
            "<a href=\"OEBPS/Text/1%3Ab.xhtml\">f</a>"_qs },
        // Only the reader writes chapter markers, which links to a chapter are sent to.
        { u"<p data-spine=\"OEBPS/Text/ch2.xhtml\">a</p><span DATA-Spine=\"ch2.xhtml\" data-spines=\"c\">b</span>"_qs,
            u"<p>a</p><span data-spines=\"c\">b</span>"_qs },
        // Text that merely looks like style stays as written.
        { u"<abbr title=\"(see </p>)\">x</abbr>"_qs, u"<abbr title=\"(see &lt;/p&gt;)\">x</abbr>"_qs },
        // Entities: the serialiser writes the reader's few, the rest are characters.
        { u"<p>a &amp; b &lt; &mdash; &#160; &#8212;</p><div class=\"x\"/><p>after</p>"_qs,
            u"<p>a &amp; b &lt; \u2014 &nbsp; \u2014</p><div class=\"x\"></div><p>after</p>"_qs },
    };
    // The check itself sees what it is there to see.
    EXPECT_EQ(escapes(u"<img onerror=x src=\"../a\"><p style=\"background:url(file:///x)\">"_qs).size(), 3);
    for (const auto& c : cases) {
        const QString html = readerDocument(c.in);
        EXPECT_EQ(bodyOf(html), c.out) << c.in.toStdString();
        EXPECT_EQ(escapes(html), QStringList()) << c.in.toStdString();
    }
}

// A chapter whose markup a reading beside the parser takes otherwise than the parser does is still
// refused as too large where it would build far more than its size allows.
TEST(FaithfulDocument, MarkupReadOtherwiseBeforeTheParserIsStillBounded)
{
    QString reopening = u"<p>"_qs;
    for (int k = 0; k < 500; ++k)
        reopening += u"<b class=\"k%1\">"_qs.arg(k);
    reopening += u"</p>"_qs + u"<p>x</p>"_qs.repeated(1'000);
    const struct {
        const char* name;
        QString markup;
    } chapters[] = {
        { "style ended by a look-alike", u"<style>x</\u017Ftyle><!--</style>"_qs + reopening + u"-->"_qs },
        { "script ended by a look-alike",
            u"<script>x</\u017Fcript><!--</script>"_qs + reopening + u"-->"_qs },
    };
    for (const auto& c : chapters) {
        SCOPED_TRACE(c.name);
        const QString xhtml = QString::fromUtf8(fixtures::chapter(
            u"<p>Start.</p>"_qs + c.markup + u"<p>Tail text.</p>"_qs, u"<title>c</title>"_qs));
        const auto chapter = ReaderHTML::faithfulChapter(xhtml, chapterFile, book);
        EXPECT_TRUE(chapter.tooLarge);
        EXPECT_TRUE(chapter.body.isEmpty());
    }
    // Framesets nested in place of a body.
    const QString framesets = u"<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head>"_qs
        + u"<frameset><style>"_qs + u"<frameset>"_qs.repeated(20'000) + u"</html>"_qs;
    const auto chapter = ReaderHTML::faithfulChapter(framesets, chapterFile, book);
    EXPECT_TRUE(chapter.tooLarge);
}

// The reader document is read in standards mode. A chapter must come out as the tree that reading
// builds back, or what was sanitised is not what is shown.
TEST(FaithfulDocument, ChaptersReadBackAsTheTreeThatWasWritten)
{
    const QString cases[] = {
        // Without a doctype a table still closes the paragraph.
        u"<?xml version=\"1.0\"?><html><body><p>a<table><tr><td>b</td></tr></table></p></body></html>"_qs,
        // A stray end tag inside SVG leaves an HTML element there that would read back outside it.
        QString::fromUtf8(fixtures::chapter(u"<svg><image>note</p><g/></image><text>t</br></text></svg>"_qs)),
        // A vertical tab does not end a tag name: this is no second body.
        QString::fromUtf8(fixtures::chapter(u"<body\u000bx class=\"c\"><p>a</p></body\u000bx>"_qs)),
        // A link after a table row is placed before the table, inside the open link around it.
        QString::fromUtf8(
            fixtures::chapter(u"<a>x<table><tr><td>c</td></tr><a href=\"y\">z</a></table></a>"_qs)),
        QString::fromUtf8(fixtures::chapter(
            u"<a>x<table><tr><td>c</td></tr><p><i><a href=\"y\">z</a></i></p></table></a>"_qs)),
        // A second link closes the first, which leaves the heading around both open.
        u"<html><body><h1><a href=\"y\">One<h1><a>Two</a></h1></a></h1></body></html>"_qs,
    };
    for (const QString& xhtml : cases) {
        const QString body = ReaderHTML::faithfulChapter(xhtml, chapterFile, book).body;
        auto doc = HtmlDocument::parse(
            u"<!DOCTYPE html><html><head></head><body>"_qs + body + u"</body></html>"_qs);
        ASSERT_TRUE(doc);
        EXPECT_EQ(ReaderHTML::escapeBareAmpersands((*doc)->body()->innerHtml().trimmed()), body)
            << xhtml.toStdString();
    }
    // A cell starts afresh, so a link in it stays a link.
    const QString inCell = QString::fromUtf8(
        fixtures::chapter(u"<a>x<table><tr><td><a href=\"y\">z</a></td></tr></table></a>"_qs));
    EXPECT_EQ(ReaderHTML::faithfulChapter(inCell, chapterFile, book).body,
        u"<a>x<table><tbody><tr><td><a href=\"OEBPS/Text/y\">z</a></td></tr></tbody></table></a>"_qs);
}

// "</br>" ends a "<br>" before it, as XML reads it; one that ends none is a break, as HTML reads it.
TEST(FaithfulDocument, AnEndTagOfALineBreakIsABreak)
{
    const std::pair<QString, QString> cases[] = {
        { u"<p>two</br>three</p>"_qs, u"<p>two<br>three</p>"_qs },
        { u"<p>a<br></br>b</p>"_qs, u"<p>a<br>b</p>"_qs },
        { u"<p>c<br/>d</BR >e<br>f</br></br>g</p>"_qs, u"<p>c<br>d<br>e<br>f<br>g</p>"_qs },
    };
    for (const auto& [in, out] : cases) {
        const QString xhtml = QString::fromUtf8(fixtures::chapter(in));
        EXPECT_EQ(ReaderHTML::faithfulChapter(xhtml, chapterFile, book).body, out) << in.toStdString();
    }
}

// A U+FEFF in a chapter's text is the chapter's own character, at the start of its body too.
TEST(FaithfulDocument, ZeroWidthNoBreakSpacesStay)
{
    // Each body comes out as it went in.
    for (const QString& body :
        { u"\uFEFF \uFEFFa"_qs, u"<p>\uFEFF\uFEFFa</p>"_qs, u"<p title=\"\uFEFF\">b</p>"_qs }) {
        const QString xhtml = QString::fromUtf8(fixtures::chapter(body));
        EXPECT_EQ(ReaderHTML::faithfulChapter(xhtml, chapterFile, book).body, body) << body.toStdString();
    }
}

// A chapter's direction and language, declared on its html or body element, reach the element that
// holds the chapter in the reader document; only valid values are carried.
TEST(FaithfulDocument, ChaptersKeepTheirDirectionAndLanguage)
{
    const struct {
        QString html;
        QString body;
        QString attributes;
    } cases[] = {
        { u"dir=\"rtl\" lang=\"ar\""_qs, u""_qs, u"dir=\"rtl\" lang=\"ar\" "_qs },
        // The body's over the html element's; on one element xml:lang over lang.
        { u"lang=\"en\" dir=\"ltr\""_qs, u"dir=\"RTL\" lang=\"he\""_qs, u"dir=\"rtl\" lang=\"he\" "_qs },
        { u"xml:lang=\"ja\" lang=\"en\""_qs, u""_qs, u"lang=\"ja\" "_qs },
        { u"lang=\"fa\""_qs, u"xml:lang=\"zh-Hant-TW\" dir=\"auto\""_qs,
            u"dir=\"auto\" lang=\"zh-Hant-TW\" "_qs },
        // Invalid values are not carried; a valid one further out still is.
        { u"lang=\"ar\""_qs, u"dir=\"rtl&quot; style=&quot;display:none\" lang=\"x&quot;&gt;&lt;b\""_qs,
            u"lang=\"ar\" "_qs },
        { u"dir=\"sideways\" lang=\"en us\""_qs, u"lang=\"\""_qs, u""_qs },
        { u""_qs, u""_qs, u""_qs },
    };
    for (const auto& c : cases) {
        const QString xhtml
            = uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" %1><head><title>t</title></head><body %2><p>مرحبا</p></body></html>)"_qs
                  .arg(c.html, c.body);
        const QString section = ReaderHTML::spineMarker(chapterFile, book)
            + ReaderHTML::faithfulChapter(xhtml, chapterFile, book).body;
        const QList<ReaderHTML::BookChapter> chapters = ReaderHTML::bookChapters(section, { 0 });
        ASSERT_EQ(chapters.size(), 1);
        EXPECT_EQ(chapters[0].content, u"<p>مرحبا</p>"_qs) << c.body.toStdString();
        const QString element = ReaderHTML::chapterElement(chapters[0], u"data-at-x"_qs);
        EXPECT_TRUE(element.startsWith(u"<tomelio-chapter data-at-x=\"0\" "_qs + c.attributes + u"style="_qs))
            << c.html.toStdString() << " | " << c.body.toStdString() << " -> " << element.toStdString();
    }
}

// The engine draws neither fenced groups nor white space between a formula's parts as a reader
// means them: a fenced group becomes a row of fences, items and separators, and the white space
// between parts goes, while the text of tokens stays as written.
TEST(FaithfulDocument, FormulasBecomeRowsTheReaderLaysOut)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        { u"<math><mfenced><mi>a</mi><mi>b</mi><mi>c</mi></mfenced></math>"_qs,
            u"<math><mrow separated=\"odd\"><mo fence=\"true\">(</mo><mi>a</mi><mo>,</mo><mi>b</mi>"
            "<mo>,</mo><mi>c</mi><mo fence=\"true\">)</mo></mrow></math>"_qs },
        // Each separator in turn, white space among them ignored, the last one repeated.
        { u"<math><mfenced open=\"[\" close=\"]\" separators=\" ; , \" class=\"v\">\n <mn>1</mn>\n "
          "<mn>2</mn> <mn>3</mn> <mn>4</mn></mfenced></math>"_qs,
            u"<math><mrow class=\"v\" separated=\"odd\"><mo fence=\"true\">[</mo><mn>1</mn><mo>;</mo>"
            "<mn>2</mn><mo>,</mo><mn>3</mn><mo>,</mo><mn>4</mn><mo fence=\"true\">]</mo></mrow></math>"_qs },
        // Without an opening fence the separators stand at even places.
        { u"<math><mfenced open=\"\"><mi>a</mi><mi>b</mi></mfenced></math>"_qs,
            u"<math><mrow separated=\"even\"><mi>a</mi><mo>,</mo><mi>b</mi><mo fence=\"true\">)</mo></mrow>"
            "</math>"_qs },
        // Empty fences and separators are left out; a single item has no separator.
        { u"<math><mfenced open=\"\" close=\"|\" separators=\"\"><mi>x</mi><mi>y</mi></mfenced>"
          "<mfenced open=\"{\" close=\"\"><mi>z</mi></mfenced></math>"_qs,
            u"<math><mrow><mi>x</mi><mi>y</mi><mo fence=\"true\">|</mo></mrow>"
            "<mrow><mo fence=\"true\">{</mo><mi>z</mi></mrow></math>"_qs },
        // A separator outside the basic plane is one character; nested groups each become rows.
        { u"<math><mfenced separators=\"\U0001D400\"><mfenced><mi>p</mi></mfenced><mi>q</mi></mfenced></math>"_qs,
            u"<math><mrow separated=\"odd\"><mo fence=\"true\">(</mo><mrow><mo fence=\"true\">(</mo>"
            "<mi>p</mi><mo fence=\"true\">)</mo></mrow><mo>\U0001D400</mo><mi>q</mi>"
            "<mo fence=\"true\">)</mo></mrow></math>"_qs },
        // Digits written one element each read as one number; text inside tokens is kept.
        { u"<p>n = <math>\n <mn>1</mn>\n <mn>5</mn> <mo>+</mo> <mtext>two words</mtext> </math> and "
          "<b>x</b> <i>y</i></p>"_qs,
            u"<p>n = <math><mn>1</mn><mn>5</mn><mo>+</mo><mtext>two words</mtext></math> and <b>x</b> "
            "<i>y</i></p>"_qs },
        // Fences around a matrix or vector stretch over its rows: brackets the reader draws, other
        // glyphs scaled.
        { u"<math><mfenced close=\"&#x27E7;\"><mrow><mtable><mtr><mtd><mn>1</mn></mtd></mtr>"
          "<mtr><mtd><mn>2</mn></mtd></mtr></mtable></mrow></mfenced></math>"_qs,
            u"<math><mrow fenced-tall=\"\"><mo fence=\"true\" stretchy=\"true\" "
            u"glyph=\"lparen\">(</mo><mrow>"
            "<mtable><mtr><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mn>2</mn></mtd></mtr></mtable></mrow>"
            "<mo fence=\"true\" style=\"transform:scaleY(2.5);\">\u27E7</mo></mrow></math>"_qs },
        // Fences written as operators stretch as well, around a table or a row holding a fraction,
        // the book's own style kept; a one-sided group stretches its one fence.
        { u"<math><mrow><mo>\u230A</mo><mtable><mtr><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mn>2</mn></mtd></"
          u"mtr>"
          "</mtable><mo style=\"color:red\">\u27EB</mo></mrow> <mrow><mo>{</mo><mtable><mtr><mtd><mn>1</mn>"
          "</mtd></mtr><mtr><mtd><mn>2</mn></mtd></mtr></mtable></mrow></math>"_qs,
            u"<math><mrow fenced-tall=\"\"><mo stretchy=\"true\" "
            u"glyph=\"lfloor\">\u230A</mo><mtable><mtr><mtd>"
            "<mn>1</mn></mtd></mtr><mtr><mtd><mn>2</mn></mtd></mtr></mtable><mo "
            "style=\"transform:scaleY(2.5);"
            "color:red\">\u27EB</mo></mrow><mrow fenced-tall=\"\"><mo stretchy=\"true\" "
            "glyph=\"lbrace\">{</mo>"
            "<mtable><mtr><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mn>2</mn></mtd></mtr></mtable></mrow></math>"_qs },
        // Fences written straight in a formula or a cell span what they enclose from a row of their own.
        { u"<math><mo>(</mo><mtable><mtr><mtd><mo>[</mo><mfrac><mn>1</mn><mn>2</mn></mfrac><mo>]</mo></mtd></"
          u"mtr>"
          "<mtr><mtd><mn>3</mn></mtd></mtr></mtable><mo>)</mo></math>"_qs,
            u"<math><mrow fenced-tall=\"\"><mo stretchy=\"true\" "
            u"glyph=\"lparen\">(</mo><mtable><mtr><mtd><mrow "
            "fenced-tall=\"\"><mo stretchy=\"true\" "
            "glyph=\"lbrack\">[</mo><mfrac><mn>1</mn><mn>2</mn></mfrac><mo "
            "stretchy=\"true\" "
            "glyph=\"rbrack\">]</mo></mrow></mtd></mtr><mtr><mtd><mn>3</mn></mtd></mtr></mtable>"
            "<mo stretchy=\"true\" glyph=\"rparen\">)</mo></mrow></math>"_qs },
        // The parts between the fences stay one row; an outer group spans an inner tall one, and the
        // separators of a fenced group stay spaced.
        { u"<math><mrow><mo>[</mo><mrow><mo>(</mo><mn>1</mn><mo>+</mo><mfrac><mn>1</mn><mi>n</mi></mfrac>"
          "<mo>)</mo></mrow><mo>]</mo></mrow><mfenced><mfrac><mi>a</mi><mi>b</mi></mfrac><mi>c</mi></mfenced></math>"_qs,
            u"<math><mrow fenced-tall=\"\"><mo stretchy=\"true\" glyph=\"lbrack\">[</mo><mrow "
            u"fenced-tall=\"\">"
            "<mo stretchy=\"true\" "
            "glyph=\"lparen\">(</mo><mrow><mn>1</mn><mo>+</mo><mfrac><mn>1</mn><mi>n</mi>"
            "</mfrac></mrow><mo stretchy=\"true\" glyph=\"rparen\">)</mo></mrow><mo stretchy=\"true\" "
            "glyph=\"rbrack\">]</mo></mrow><mrow fenced-tall=\"\"><mo fence=\"true\" stretchy=\"true\" "
            "glyph=\"lparen\">(</mo><mrow separated=\"even\"><mfrac><mi>a</mi><mi>b</mi></mfrac><mo>,</mo>"
            "<mi>c</mi></mrow><mo fence=\"true\" stretchy=\"true\" glyph=\"rparen\">)</mo></mrow></math>"_qs },
        // Fences stay a line tall around one line, around two pairs in one row, after a name, or
        // where the book says they do not stretch.
        { u"<math><mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow><mrow><mo>(</mo><mi>a</mi><mo>)</"
          u"mo><mfrac><mn>1</mn>"
          "<mn>2</mn></mfrac><mo>(</mo><mi>b</mi><mo>)</mo></mrow><mrow><mi>f</mi><mo>(</mo><mfrac><mn>1</mn>"
          "<mn>2</mn></mfrac><mo>)</mo></mrow><mrow><mo stretchy=\"false\">(</mo><mfrac><mn>1</mn><mn>2</mn>"
          "</mfrac><mo stretchy=\"false\">)</mo></mrow></math>"_qs,
            u"<math><mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow><mrow><mo>(</mo><mi>a</mi><mo>)</"
            u"mo><mfrac><mn>1</mn>"
            "<mn>2</mn></mfrac><mo>(</mo><mi>b</mi><mo>)</mo></mrow><mrow><mi>f</mi><mo>(</mo><mfrac><mn>1</"
            "mn>"
            "<mn>2</mn></mfrac><mo>)</mo></mrow><mrow><mo "
            "stretchy=\"false\">(</mo><mfrac><mn>1</mn><mn>2</mn>"
            "</mfrac><mo stretchy=\"false\">)</mo></mrow></math>"_qs },
        // Fences are text: markup in them is shown, never read.
        { u"<math><mfenced open=\"&lt;img src=x onerror=alert(1)&gt;\"><mi>a</mi></mfenced></math>"_qs,
            u"<math><mrow><mo fence=\"true\">&lt;img src=x onerror=alert(1)&gt;</mo><mi>a</mi>"
            "<mo fence=\"true\">)</mo></mrow></math>"_qs },
    };
    for (const auto& c : cases) {
        const QString html = readerDocument(c.in);
        EXPECT_EQ(bodyOf(html), c.out) << c.in.toStdString();
        EXPECT_EQ(escapes(html), QStringList()) << c.in.toStdString();
    }
}

// A formula of many parts comes out whole: every separator in place, every blank between parts gone.
TEST(FaithfulDocument, FormulasOfManyPartsAreCleanedWhole)
{
    constexpr int parts = 20'000;
    const struct {
        const char* name;
        QString math;
        qsizetype children;
    } cases[] = {
        { "a fenced group", u"<mfenced>"_qs + u"<mi>x</mi>"_qs.repeated(parts) + u"</mfenced>"_qs,
            2 * parts + 1 },
        { "parts apart by spaces", u"<mrow>"_qs + u"<mi>x</mi> "_qs.repeated(parts) + u"</mrow>"_qs, parts },
    };
    for (const auto& c : cases) {
        auto doc = HtmlDocument::parseXhtml(u"<html><body><math>"_qs + c.math + u"</math></body></html>"_qs);
        ASSERT_TRUE(doc);
        HtmlElement* body = (*doc)->body();
        // How long this takes is documents_bench's to show; here, what comes out.
        ReaderHTML::normaliseMath(*body);
        const HtmlElement* row = body->selectFirst(u"mrow"_qs).value();
        ASSERT_TRUE(row) << c.name;
        EXPECT_EQ(qsizetype(row->childNodeVector().size()), c.children) << c.name;
    }
}

TEST(FaithfulDocument, HostileHeadStylesAreResolvedOrReplaced)
{
    const struct {
        QString css;
        QString out;
    } cases[] = {
        { u"@import \"../../../state.json\"; @import url(../Styles/a.css); @import 'b.css' screen;"_qs,
            u"@import none; @import url(\"OEBPS/Styles/a.css\"); @import \"OEBPS/Text/b.css\" screen;"_qs },
        { u"body{background:url(file:///etc/passwd)} @font-face{src:url(../Fonts/f.woff) format(\"woff\"), "
          "local(\"F\")}"_qs,
            u"body{background:none} @font-face{src:url(\"OEBPS/Fonts/f.woff\") format(\"woff\"), local(\"F\")}"_qs },
        // Strings and comments are not references; escapes do not hide one.
        { u"p::after{content:\"url(x)\"} /* url(y) */ q{background:\\75 rl(http://e.org/t.png)}"_qs,
            u"p::after{content:\"url(x)\"} /* url(y) */ q{background:none}"_qs },
        // A hex escape takes six digits at most and then one white space: the line end after a
        // seventh digit ends the string.
        { u"p{content:'\\1234567\n} q{background:url(http://e.org/x.png)}"_qs,
            u"p{content:'\\1234567\n} q{background:none}"_qs },
        { u"a{background:-webkit-image-set(\"//e.org/a.png\" 1x, \"a.png\" 2x)} b{cursor:url('c.cur'), auto}"_qs,
            u"a{background:-webkit-image-set(none 1x, \"OEBPS/Text/a.png\" 2x)} b{cursor:url(\"OEBPS/Text/c.cur\"), auto}"_qs },
        { u"@namespace h url(http://www.w3.org/1999/xhtml); h|p{background:url(\"a\\\"b.png\")}"_qs,
            u"@namespace h \"http://www.w3.org/1999/xhtml\"; h|p{background:url(\"OEBPS/Text/a%22b.png\")}"_qs },
        { u"p{background:url(a.png\"x)} q{background:url(  a.png  )}"_qs,
            u"p{background:none} q{background:url(\"OEBPS/Text/a.png\")}"_qs },
        { u"p::after{content:\"</p>\"}"_qs, u"p::after{content:\"<\\/p>\"}"_qs },
        // Escaped for the style element, "</*" opens no comment, so what follows is read.
        { u"a{} </* b{background:url(http://e.org/x.png)} */"_qs, u"a{} <\\/* b{background:none} */"_qs },
        // A substituted value could be an address that was never seen.
        { u"p{--u:\"https://e.org/x.png\";background:image-set(var(--u) 1x, \"a.png\" 2x);color:var(--c)} "
          "q{background:-webkit-image-set(\"a.png\" 1x,var(--u"_qs,
            u"p{--u:\"https://e.org/x.png\";background:none;color:var(--c)} q{background:none}"_qs },
    };
    for (const auto& c : cases) {
        const QString html = readerDocument(u"<p>x</p>"_qs, u"<style>"_qs + c.css + u"</style>"_qs);
        EXPECT_TRUE(html.contains(u"<style>"_qs + c.out + u"</style>"_qs)) << html.toStdString();
        EXPECT_EQ(escapes(html), QStringList()) << c.css.toStdString();
    }
}

TEST(FaithfulDocument, BareAmpersandsAreEscaped)
{
    EXPECT_EQ(ReaderHTML::escapeBareAmpersands(u"a & b &amp; &lt;&gt;&quot;&nbsp;&#39; &mdash; &#8212; &"_qs),
        u"a &amp; b &amp; &lt;&gt;&quot;&nbsp;&#39; &amp;mdash; &amp;#8212; &amp;"_qs);
}

TEST(FaithfulDocument, HeadStyles)
{
    const QString xhtml = QString::fromUtf8(fixtures::chapter(u"<p>x</p><style>body{}</style>"_qs,
        u"<title/><style>\n  p { color: red } \n</style><style> </style><style>a > b { content: \"&amp;\" }</style>"_qs));
    EXPECT_EQ(ReaderHTML::faithfulChapter(xhtml, chapterFile, book).headStyles,
        u"p { color: red }\na > b { content: \"&amp;\" }"_qs);
    EXPECT_EQ(
        ReaderHTML::faithfulChapter(u"<p>no head styles</p>"_qs, chapterFile, book).headStyles, QString());
}

// Head styles of several style elements and chapters go into one sheet, so each ends with what it
// left open closed: nothing of one is read as part of the next.
TEST(FaithfulDocument, EachStyleSheetEndsClosed)
{
    const QString next = u"<style>b{content:\"*/ c{background:url(http://e.org/x.png)} \"}</style>"_qs;
    const struct {
        QString css;
        QString out;
    } cases[] = {
        { u"p{color:red} /* open"_qs, u"p{color:red} /* open*/"_qs },
        { u"a{content:\"x\\"_qs, u"a{content:\"x\"}"_qs },
        { u"a{content:'x"_qs, u"a{content:'x'}"_qs },
        { u"a{background:image-set("_qs, u"a{background:image-set()}"_qs },
        { u"@media screen{a{b:c(d[e"_qs, u"@media screen{a{b:c(d[e])}}"_qs },
        { u"a{background:image-set(var(--u"_qs, u"a{background:none}"_qs },
    };
    for (const auto& c : cases) {
        const QString xhtml = QString::fromUtf8(
            fixtures::chapter(u"<p>x</p>"_qs, u"<style>"_qs + c.css + u"</style>"_qs + next));
        EXPECT_EQ(ReaderHTML::faithfulChapter(xhtml, chapterFile, book).headStyles,
            c.out + u"\nb{content:\"*/ c{background:url(http://e.org/x.png)} \"}"_qs)
            << c.css.toStdString();
    }
}

// A page laid out by its author keeps its styles within it: its html and body are the elements that
// stand for them, every other selector reaches only below them, rules of fonts and animations stay
// as written, and an import, which would bring rules from outside, goes. Braces and commas in
// strings, comments and brackets are no part of the rules around them.
TEST(FaithfulDocument, APagesOwnStylesApplyWithinItAlone)
{
    const QString scope = u"[data-fixed-html=\"3\"]"_qs;
    const struct {
        QString css;
        QString out;
    } cases[] = {
        { u"html{font-size:20px} body{margin:0} .page{left:0}"_qs,
            u"[s]{font-size:20px}[s] [data-fixed-body]{margin:0}[s] .page{left:0}"_qs },
        { u"html body > p, :root .a,h1:not(.x, .y),BODY.c{}"_qs,
            u"[s] [data-fixed-body] > p, [s] .a, [s] h1:not(.x, .y), [s] [data-fixed-body].c{}"_qs },
        { u"bodyish{} .body{} #html{} p html{} *{}"_qs,
            u"[s] bodyish{}[s] .body{}[s] #html{}[s] p html{}[s] *{}"_qs },
        { u"@import \"x.css\"; @charset \"utf-8\"; @media (min-width:10px){body{a:b} @supports (display:grid){p{c:d}}}"_qs,
            u" @media (min-width:10px){[s] [data-fixed-body]{a:b} @supports (display:grid){[s] p{c:d}}}"_qs },
        { u"@font-face{font-family:F;src:url(\"f.otf\")} @keyframes k{from{a:b}to{a:c}} p{animation:k}"_qs,
            u"@font-face{font-family:F;src:url(\"f.otf\")} @keyframes k{from{a:b}to{a:c}}[s] p{animation:k}"_qs },
        { u"a[title=\"{,}\"]::after{content:\"}\"} /* } */ b{c:d}"_qs,
            u"[s] a[title=\"{,}\"]::after{content:\"}\"}[s] /* } */ b{c:d}"_qs },
    };
    for (const auto& c : cases) {
        QString out = c.out;
        out.replace(u"[s]"_qs, scope);
        EXPECT_EQ(ReaderHTML::scopedCSS(c.css, scope), out) << c.css.toStdString();
    }
}

// A page laid out by its author is laid out by the size its viewport gives, the sheets its head
// links and every style it holds, those of its drawings too; its body is shown at that size.
TEST(FaithfulDocument, APageLaidOutByItsAuthorKeepsWhatLaysItOut)
{
    const QString head = u"<meta name=\"viewport\" content=\"width=600, height=800\"/>"
                         "<link rel=\"stylesheet\" href=\"../Styles/page.css\"/><link rel=\"alternate "
                         "stylesheet\" href=\"b.css\"/>"
                         "<style>p{left:4px}</style>"_qs;
    const QString body
        = u"<p>x</p><svg xmlns=\"http://www.w3.org/2000/svg\"><style><![CDATA[.t{font-size:9px}]]></style>"
          "<text class=\"t\">y</text></svg>"_qs;
    const auto chapter = ReaderHTML::faithfulChapter(
        QString::fromUtf8(fixtures::chapter(body, head)), chapterFile, book, true);
    EXPECT_EQ(chapter.viewport, QSize(600, 800));
    EXPECT_EQ(chapter.sheets, QStringList { u"OEBPS/Styles/page.css"_qs });
    EXPECT_EQ(chapter.pageStyles, u"p{left:4px}\n.t{font-size:9px}"_qs);
    EXPECT_FALSE(chapter.body.contains(u"<style"_qs));
    const struct {
        QString content;
        QSize size;
    } viewports[] = {
        { u"width=600, height=800"_qs, QSize(600, 800) },
        { u"height=1577;width=1200.4"_qs, QSize(1200, 1577) },
        { u"width=device-width, height=800"_qs, QSize() },
        { u"width=600"_qs, QSize() },
        { u"width=0, height=800"_qs, QSize() },
    };
    for (const auto& v : viewports)
        EXPECT_EQ(ReaderHTML::viewportSize(v.content), v.size) << v.content.toStdString();
}

TEST(FaithfulDocument, ResolvingReferences)
{
    const QUrl base = QUrl::fromLocalFile(u"/lib/EPUB-1/OEBPS/Text"_qs);
    const struct {
        QString reference;
        std::optional<QString> resolved;
    } cases[] = {
        { u"  "_qs, QString() },
        { u" HTTPS://x/y "_qs, std::nullopt },
        { u"./a/../b c.png"_qs, u"OEBPS/Text/b%20c.png"_qs },
        { u"100%.png"_qs, u"OEBPS/Text/100%25.png"_qs },
        { u"pic%201.png#x"_qs, u"OEBPS/Text/pic%201.png#x"_qs },
        // A fragment keeps its escapes, so that resolving again changes nothing.
        { u"c.xhtml#x%20y z"_qs, u"OEBPS/Text/c.xhtml#x%20y%20z"_qs },
        { u"#100%"_qs, u"#100%"_qs },
        { u"../../combined.html"_qs, u"combined.html"_qs },
        { u"../.."_qs, u"./"_qs },
        { u"%00.png"_qs, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReaderHTML::resolveFaithfulURL(c.reference, base, book), c.resolved)
            << c.reference.toStdString();
    // A chapter outside the book resolves nothing.
    EXPECT_EQ(
        ReaderHTML::resolveFaithfulURL(u"a.png"_qs, QUrl::fromLocalFile(u"/lib"_qs), book), std::nullopt);
    EXPECT_EQ(ReaderHTML::resolveFaithfulSrcSet(u"a.png 1x, , data:x,y 2x"_qs, base, book),
        u"OEBPS/Text/a.png 1x"_qs);
    EXPECT_EQ(ReaderHTML::resolveFaithfulSrcSet(u"https://e.org/a.png"_qs, base, book), std::nullopt);
    EXPECT_EQ(ReaderHTML::resolveFaithfulSrcSet(
                  u"a,b.png 1.5x,c.png 1x(,//e.org/x.png 2x), d.png 100w"_qs, base, book),
        u"OEBPS/Text/a%2Cb.png 1.5x, OEBPS/Text/d.png 100w"_qs);
    EXPECT_EQ(ReaderHTML::spineMarker(QUrl::fromLocalFile(u"/lib/EPUB-1/OEBPS/A&B \"1\".xhtml"_qs), book),
        u"<span data-spine=\"OEBPS/A&amp;B &quot;1&quot;.xhtml\"></span>"_qs);
    EXPECT_EQ(ReaderHTML::relativePath(QUrl(u"https://x/y"_qs), book), std::nullopt);
    EXPECT_EQ(ReaderHTML::relativePath(QUrl::fromLocalFile(u"/lib/EPUB-10/y"_qs), book), std::nullopt);
}

// Chapters written without end tags for ruby annotations, option groups or a form keep what
// follows them where it belongs: the parser closes each annotation at the next, a select at the
// next select, and ignores a form inside a form.
TEST(FaithfulDocument, ElementsWithImpliedEndsKeepWhatFollows)
{
    const int many = 600;
    const QString tail = u"<h2>After</h2><p>tail <a href=\"#x\">link</a></p>"_qs;
    const struct {
        const char* name;
        QString before;
        int kept; // elements of `tag` the page keeps
        QString tag;
    } cases[] = {
        { "ruby annotations",
            u"<p><ruby>\u6f22"_qs + u"<rt>\u304b\u3093"_qs.repeated(many) + u"</ruby></p>"_qs, many,
            u"rt"_qs },
        { "ruby with parentheses",
            u"<p><ruby>"_qs + u"\u6f22<rp>(<rt>\u304b\u3093<rp>)"_qs.repeated(many / 2) + u"</ruby></p>"_qs,
            many, u"rp"_qs },
        { "option groups", u"<select>"_qs + u"<optgroup><option>x"_qs.repeated(many) + u"</select>"_qs, many,
            u"optgroup"_qs },
        { "unclosed forms", u"<form><p>question</p>"_qs.repeated(many), many, u"p"_qs },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString body = bodyOf(readerDocument(c.before + tail));
        auto doc = HtmlDocument::parse(body);
        ASSERT_TRUE(doc);
        EXPECT_EQ((*doc)->select(c.tag).value().size() - (c.tag == u"p" ? 1 : 0), c.kept);
        const auto headings = (*doc)->select(u"h2"_qs).value();
        ASSERT_EQ(headings.size(), 1);
        EXPECT_EQ(headings.first()->text(), u"After"_qs);
        EXPECT_EQ((*doc)->select(u"a[href]"_qs).value().size(), 1);
        // Nothing of the tail ended up inside what came before it.
        EXPECT_EQ(headings.first()->parent()->tagName(), u"body"_qs);
    }
}
