/*
 * Tests for EPUBParser. Each test builds a book from the fixtures' zip items, writes it into a
 * QTemporaryDir with writeZip or writeFile, and reads it back in one or more ways. parse gives
 * title, author, text, wordCount and picturePages. extractBundle followed by faithfulSections
 * gives the reader's page: body, chapterStarts, chapterPages and CSS. chapterXhtml, chapterText
 * and coverData are also called directly. Most tests are tables of cases run in a loop under
 * SCOPED_TRACE, so a failure names its case, and page totals go through BookPages::totalPages so
 * the parser's counts are checked against the reader's.
 */
#include "core/documents/EPUBParser.h"
#include "core/documents/OutputBudget.h"
#include "core/model/BookPages.h"
#include "core/reader/ReaderHTML.h"

#include "EpubFixtures.h"
#include "QtPrinters.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Sixty-five bytes that begin with the eight-byte PNG signature and are padded with 'p'. The tests
// use it wherever the parser must take bytes for a picture. CoverChoices accepts it whole as a
// cover but refuses it cut to 64 bytes.
const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(57, 'p'); // 65 bytes

// One row's outcome: either error is set and the other fields are ignored, or error is empty and
// title, author, text and words are each compared with the parsed book.
struct Expected {
    std::optional<EPUBError::Kind> error;
    QString title;
    std::optional<QString> author;
    QString text;
    qint64 words = -1;
};

// Only the kind is checked for a failing case; the loop compares it and moves on, so the empty
// fields and the -1 word count are never read.
Expected fail(EPUBError::Kind kind)
{
    return Expected { kind, {}, {}, {}, -1 };
}

// An author of std::nullopt means the parsed book must have no author at all, since the loop
// compares the optionals with EXPECT_EQ.
Expected ok(const QString& title, const std::optional<QString>& author, const QString& text, qint64 words)
{
    return Expected { std::nullopt, title, author, text, words };
}

// Gives the container, a package at opfPath, then the given files with their full archive paths
// unchanged. Unlike simpleBook there is no mimetype entry, and books built this way still parse.
ZipItems withPackage(
    const QByteArray& opf, const ZipItems& files, const QString& opfPath = u"OEBPS/content.opf"_qs)
{
    // The container comes first and names opfPath, so the package is found wherever the caller
    // puts it, including the archive root.
    ZipItems items { { u"META-INF/container.xml"_qs, container(opfPath) }, { opfPath, opf } };
    return items + files;
}

} // namespace

// In "simple book", whitespace and tags collapse so "Hello  <b>big</b>\n world." reads "Hello big
// world.". Chapters join with a blank line, the title is trimmed and only the first creator is
// kept, giving 4 words: Hello, big, world, Second.
TEST(EPUBParser, ReadsBooksAndRefusesBrokenOnes)
{
    // One manifest item reused by most cases; with withPackage's default the chapter must sit at
    // OEBPS/ch.xhtml.
    const QString oneChapter = item(u"c"_qs, u"ch.xhtml"_qs);
    const QString threeChapters
        = item(u"a"_qs, u"a.xhtml"_qs) + item(u"b"_qs, u"b.xhtml"_qs) + item(u"c"_qs, u"c.xhtml"_qs);
    // In "empty and missing chapters keep their place", five spine items give four "\n\n" joins.
    // The empty, missing and <br/>-only chapters add empty strings, so the result is "A", eight
    // newlines, then "B". "linear No is read" shows only lowercase "no" removes an item, and a
    // spine naming only unknown ids still parses with empty text and 0 words.
    const struct {
        const char* name;
        ZipItems items;
        Expected expected;
    } cases[] = {
        { "simple book",
            simpleBook({ u"<p>Hello  <b>big</b>\n world.</p>"_qs, u"<p>Second</p>"_qs },
                u"<dc:title> The Title </dc:title><dc:creator>Ann</dc:creator><dc:creator>Bob</dc:creator>"_qs),
            ok(u"The Title"_qs, u"Ann"_qs, u"Hello big world.\n\nSecond"_qs, 4) },
        { "no container", { { u"mimetype"_qs, "x" } }, fail(EPUBError::Kind::containerMissing) },
        // The reader never sees the tag, so the container names no package.
        { "a rootfile of too many attributes",
            { { u"META-INF/container.xml"_qs,
                  "<container><rootfiles><rootfile full-path=\"content.opf\""
                      + QByteArray(" a=\"\"").repeated(XmlReading::maxAttributes)
                      + "/></rootfiles></container>" },
                { u"content.opf"_qs, package({}, oneChapter, itemref(u"c"_qs)) } },
            fail(EPUBError::Kind::containerMissing) },
        { "a title inside a creator",
            withPackage(package(u"<dc:creator>Ann <dc:title>Title</dc:title>Lee</dc:creator>"_qs, oneChapter,
                            itemref(u"c"_qs)),
                { { u"OEBPS/ch.xhtml"_qs, chapter(u"x"_qs) } }),
            ok(u"Title"_qs, u"Ann Lee"_qs, u"x"_qs, 1) },
        { "first rootfile without full-path",
            { { u"META-INF/container.xml"_qs,
                  "<container><rootfiles><rootfile/><rootfile "
                  "full-path=\"content.opf\"/></rootfiles></container>" },
                { u"content.opf"_qs, package({}, oneChapter, itemref(u"c"_qs)) } },
            fail(EPUBError::Kind::containerMissing) },
        { "package missing", { { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) } },
            fail(EPUBError::Kind::opfMissing) },
        { "all items non-linear",
            withPackage(package({}, oneChapter, itemref(u"c"_qs, u"linear=\"no\""_qs)), {}),
            fail(EPUBError::Kind::noSpineItems) },
        { "linear No is read",
            withPackage(package({}, oneChapter, itemref(u"c"_qs, u"linear=\"No\""_qs)),
                { { u"OEBPS/ch.xhtml"_qs, chapter(u"x"_qs) } }),
            ok(u"Untitled"_qs, {}, u"x"_qs, 1) },
        { "percent-encoded hrefs",
            withPackage(package({}, item(u"a"_qs, u"chapter%201.xhtml"_qs) + item(u"b"_qs, u"100%.xhtml"_qs),
                            itemref(u"a"_qs) + itemref(u"b"_qs)),
                { { u"OEBPS/chapter 1.xhtml"_qs, chapter(u"one"_qs) },
                    { u"OEBPS/100%.xhtml"_qs, chapter(u"two"_qs) } }),
            ok(u"Untitled"_qs, {}, u"one\n\ntwo"_qs, 2) },
        { "package at the root",
            withPackage(package({}, oneChapter, itemref(u"c"_qs)),
                { { u"ch.xhtml"_qs, chapter(u"root"_qs) } }, u"content.opf"_qs),
            ok(u"Untitled"_qs, {}, u"root"_qs, 1) },
        { "spine ids missing from the manifest", withPackage(package({}, oneChapter, itemref(u"zz"_qs)), {}),
            ok(u"Untitled"_qs, {}, QString(), 0) },
        { "blank first title and creator",
            withPackage(
                package(u"<dc:title> </dc:title><dc:title>Real</dc:title><dc:creator>\n</dc:creator>"_qs,
                    oneChapter, itemref(u"c"_qs)),
                { { u"OEBPS/ch.xhtml"_qs, chapter(u"t"_qs) } }),
            ok(u"Real"_qs, {}, u"t"_qs, 1) },
        { "references decoded once, named and numeric",
            simpleBook({ u"&amp;lt;b&amp;gt; &quot;q&quot; &#39;s&#39; &mdash;&nbsp;&#x201C;x&#8221;"_qs }),
            ok(u"Book"_qs, {}, u"&lt;b&gt; \"q\" 's' \u2014 \u201Cx\u201D"_qs, 5) },
        { "chapter without a body end keeps its head",
            withPackage(package({}, oneChapter, itemref(u"c"_qs)),
                { { u"OEBPS/ch.xhtml"_qs,
                    "<html><head><title>Head</title></head><body><p>Body</p></html>" } }),
            ok(u"Untitled"_qs, {}, u"Head Body"_qs, 2) },
        { "prefixes used without being declared",
            withPackage(
                "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                "<metadata><dc:title>Plain</dc:title><dc:creator>Cy</dc:creator></metadata><manifest>"
                "<opf:item id=\"c\" href=\"ch.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
                "<spine><itemref idref=\"c\"/></spine></package>",
                { { u"OEBPS/ch.xhtml"_qs, chapter(u"x"_qs) } }),
            ok(u"Plain"_qs, u"Cy"_qs, u"x"_qs, 1) },
        // A drawing is a page of its own: its words are not the text's pages.
        { "an SVG chapter gives only its visible text",
            withPackage(package({}, item(u"c"_qs, u"c.svg"_qs, u"image/svg+xml"_qs), itemref(u"c"_qs)),
                { { u"OEBPS/c.svg"_qs,
                    "\xef\xbb\xbf<?xml version=\"1.0\"?><!-- cover --><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG "
                    "1.1//EN\" "
                    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg:svg "
                    "xmlns:svg=\"http://www.w3.org/2000/svg\">"
                    "<svg:title>Cover</svg:title><svg:style type=\"text/css\"><![CDATA[ text { fill: red } "
                    "]]></svg:style>"
                    "<svg:desc>d</svg:desc><svg:script>var a;</svg:script><svg:style/><svg:text>Chapter "
                    "One</svg:text>"
                    "</svg:svg>" } }),
            ok(u"Untitled"_qs, {}, u"Chapter One"_qs, 0) },
        { "empty and missing chapters keep their place",
            withPackage(
                package({},
                    item(u"a"_qs, u"a.xhtml"_qs) + item(u"e"_qs, u"e.xhtml"_qs) + item(u"m"_qs, u"m.xhtml"_qs)
                        + item(u"l"_qs, u"l.xhtml"_qs) + item(u"b"_qs, u"b.xhtml"_qs),
                    itemref(u"a"_qs) + itemref(u"e"_qs) + itemref(u"m"_qs) + itemref(u"l"_qs)
                        + itemref(u"b"_qs)),
                { { u"OEBPS/a.xhtml"_qs, chapter(u"A"_qs) }, { u"OEBPS/e.xhtml"_qs, chapter(u"  <br/> "_qs) },
                    { u"OEBPS/l.xhtml"_qs, chapter(u"<br/>"_qs) },
                    { u"OEBPS/b.xhtml"_qs, chapter(u"B"_qs) } }),
            ok(u"Untitled"_qs, {}, u"A\n\n\n\n\n\n\n\nB"_qs, 2) },
        { "chapters in UTF-16 and with a stray byte",
            withPackage(package({}, threeChapters, itemref(u"a"_qs) + itemref(u"b"_qs) + itemref(u"c"_qs)),
                { { u"OEBPS/a.xhtml"_qs,
                      utf16Chapter(u"\u00c9t\u00e9 \u6f22"_qs, QStringConverter::Utf16LE) },
                    { u"OEBPS/b.xhtml"_qs, utf16Chapter(u"Hiver"_qs, QStringConverter::Utf16BE) },
                    { u"OEBPS/c.xhtml"_qs, "<body>caf\xe9 cr\xe8me</body>" } }), // Latin-1, not UTF-8
            ok(u"Untitled"_qs, {}, u"\u00c9t\u00e9 \u6f22\n\nHiver\n\ncaf\ufffd cr\ufffdme"_qs, 5) },
    };
    // Every case writes its own archive into this one directory, which is removed when the test
    // ends.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, so each name must be unique within the table.
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        writeZip(path, c.items);
        // parse returns a value that converts to bool, exposes the book through -> and otherwise
        // holds an error variant of EPUBError or ZipError.
        const auto book = EPUBParser::parse(path);
        if (c.expected.error) {
            // An ASSERT here returns from the whole test, so a failure in one case skips every
            // case after it; the EXPECTs below only record the failure.
            ASSERT_FALSE(book);
            ASSERT_TRUE(std::holds_alternative<EPUBError>(book.error()));
            EXPECT_EQ(std::get<EPUBError>(book.error()).kind(), *c.expected.error);
            continue;
        }
        ASSERT_TRUE(book);
        EXPECT_EQ(book->title, c.expected.title);
        EXPECT_EQ(book->author, c.expected.author);
        EXPECT_EQ(book->text, c.expected.text);
        // Word counts are compared exactly, so a change in how words are split shows here first,
        // for example the 0 words of the SVG chapter despite its "Chapter One" text.
        EXPECT_EQ(book->wordCount, c.expected.words);
    }
}

// Lists thirteen items of mixed types in the spine and checks which become text, which become
// picture pages and which become no section at all.
TEST(EPUBParser, OnlyDocumentsInTheSpineAreReadAsText)
{
    // Bytes that begin as a JFIF JPEG does, padded with 2000 zeros. The final check that "JFIF"
    // never appears in the body shows such bytes are linked as an image rather than read as text.
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(2000, '\0');
    const struct {
        const char* href;
        const char* media;
        QByteArray bytes;
        const char* text; // what it adds to the book's text, null for nothing
        const char* page; // what its section of the page holds, null for no section
    } items[] = {
        // An image the spine lists is shown as one.
        { "p1.jpg", "image/jpeg", jpeg, nullptr, "<img src=\"OEBPS/p1.jpg\"" },
        { "a.xhtml", "application/xhtml+xml", chapter(u"A"_qs), "A", "A" },
        { "p 2.png", "image/png", png, nullptr, "<img src=\"OEBPS/p%202.png\"" },
        { "b.html", "text/html; charset=utf-8", "<html><body><p>B</p></body></html>", "B", "B" },
        // A drawing listed in the spine is a picture too, its words kept for reading aloud.
        { "c.svg", "IMAGE/SVG+XML", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>C</text></svg>", "C",
            "<img src=\"OEBPS/c.svg\"" },
        // An image is never text, whatever the manifest says of it; other types are read as
        // documents where they begin as one.
        { "d.xhtml", "application/xhtml+xml", jpeg, nullptr, "<img src=\"OEBPS/d.xhtml\"" },
        { "e.xhtml", "", "\n <?xml version=\"1.0\"?><html><body>E</body></html>", "E", "E" },
        { "f.xhtml", "text/x-oeb1-document", chapter(u"F"_qs), "F", "F" },
        { "g.txt", "text/plain", "plain words", nullptr, nullptr },
        { "h.mp3", "audio/mpeg", "<p>H</p>", nullptr, nullptr },
        { "i.gif", "image/gif", "<p>I</p>", nullptr, nullptr },
        // A picture by its bytes where its type says nothing better.
        { "j", "application/octet-stream", jpeg, nullptr, "<img src=\"OEBPS/j\"" },
        { "k.png", "", png, nullptr, "<img src=\"OEBPS/k.png\"" },
    };
    // The manifest and spine are built in item order, so the spine order is the table order.
    QString manifest;
    QString spine;
    ZipItems files;
    QStringList texts;
    for (const auto& item : items) {
        const QString href = QString::fromLatin1(item.href);
        // Ids come from the running file count, i0 to i12, so each is unique without its own
        // column.
        const QString id = u"i%1"_qs.arg(files.size());
        // Hrefs are percent-encoded in the manifest while the archive keeps raw names. For example
        // "p 2.png" is listed as "p%202.png" and must be decoded to find its entry, then encoded
        // again in the page's img src.
        manifest += fixtures::item(
            id, QString::fromUtf8(QUrl::toPercentEncoding(href)), QString::fromLatin1(item.media));
        spine += itemref(id);
        files.append({ u"OEBPS/"_qs + href, item.bytes });
        // A null text adds an empty string, so an item that gives no text still takes its place
        // between "\n\n" separators.
        texts.append(item.text ? QString::fromLatin1(item.text) : QString());
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pages.epub"_qs);
    writeZip(path, withPackage(package({}, manifest, spine), files));
    const auto book = EPUBParser::parse(path);
    ASSERT_TRUE(book);
    // Each item keeps its place in the text; each picture is a page.
    EXPECT_EQ(book->text, texts.join(u"\n\n"_qs));
    // The items counted as pictures are p1.jpg, p 2.png, c.svg, d.xhtml, j and k.png, which makes
    // six.
    EXPECT_EQ(book->picturePages, 6);

    // The bundle is a directory that extractBundle unpacks the archive into; faithfulSections then
    // reads the page from it, not from the archive.
    const QString bundle = dir.filePath(u"pages"_qs);
    ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
    const auto sections = EPUBParser::faithfulSections(bundle);
    ASSERT_TRUE(sections);
    QList<const char*> pages;
    for (const auto& item : items) {
        if (item.page) pages.append(item.page);
    }
    // chapterStarts holds one offset into body per section. The ten items with a non-null page
    // give sections; g.txt, h.mp3 and i.gif give none.
    ASSERT_EQ(sections->chapterStarts.size(), pages.size()) << sections->body.toStdString();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const qsizetype start = sections->chapterStarts[i];
        // The last section runs to the end of body, since no start follows it.
        const qsizetype end = i + 1 < pages.size() ? sections->chapterStarts[i + 1] : sections->body.size();
        EXPECT_TRUE(sections->body.sliced(start, end - start).contains(QString::fromLatin1(pages[i])))
            << sections->body.sliced(start, end - start).toStdString();
    }
    // Picture bytes must never be inlined into the page as text, even for d.xhtml, whose manifest
    // claims it is a document.
    EXPECT_FALSE(sections->body.contains(u"JFIF"_qs));
}

// However a book packs its pictures, each is a page of its own, its picture shown whole: listed in
// the spine with any media type or none, on a page of its own with words of any length beside it,
// or as a page of a fixed layout, laid out at the size it gives with its style sheets, which apply
// within that page alone.
TEST(EPUBParser, EachPictureIsAPageHoweverItIsPacked)
{
    // The same JPEG-headed bytes as the previous test, written once per picture under
    // OEBPS/images.
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(2000, '\0');
    // Book-wide fixed layout, declared in the metadata; "fixed pages of words" instead marks each
    // spine entry through itemref properties.
    const QString fixedLayout = u"<meta property=\"rendition:layout\">pre-paginated</meta>"_qs;
    const QString svg
        = u"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
          "viewBox=\"0 0 600 800\">%1</svg>"_qs;
    // The viewport gives the 1200 by 1577 page size that the section checks below expect as
    // --page-width and --page-height. The linked sheet and the inline style are there so the test
    // can check how each is scoped.
    const QString fixedHead
        = u"<meta name=\"viewport\" content=\"width=1200, height=1577\"/>"
          "<link rel=\"stylesheet\" href=\"style.css\"/><style>img{position:absolute}</style>"_qs;
    // Fifty words a page, which still adds no page: each packing expects a total of 3.
    const QString fiftyWords = QStringList(50, u"word"_qs).join(u' ');
    // Nine words by ICU's dictionary: 我们今天去图书馆看书，然后回家吃饭。
    const QString chineseSentence
        = u"\u6211\u4eec\u4eca\u5929\u53bb\u56fe\u4e66\u9986\u770b\u4e66\uff0c\u7136\u540e\u56de\u5bb6\u5403\u996d\u3002"_qs;
    // href is a pattern filled with the picture number, and bytes is called only when href is
    // non-empty, to give that page's file.
    const struct {
        const char* packing;
        QString metadata;
        QString itemref; // the spine entries' properties
        // The spine item for picture i: its href ("" for the picture itself), media type and bytes.
        QString href;
        QString media;
        std::function<QByteArray(int)> bytes;
        qint64 pages;
        qint64 words;
        const char* shows; // what each section holds besides its picture, null for no picture page
    } packings[] = {
        { "pictures in the spine", {}, {}, {}, u"image/jpeg"_qs, {}, 3, 0, "" },
        { "pictures without a media type", {}, {}, {}, {}, {}, 3, 0, "" },
        { "pictures typed as pages", {}, {}, {}, u"application/xhtml+xml"_qs, {}, 3, 0, "" },
        { "a page with an img", {}, {}, u"p%1.xhtml"_qs, u"application/xhtml+xml"_qs,
            [&](int i) { return chapter(u"<div><img src=\"images/p%1.jpg\" alt=\"\"/></div>"_qs.arg(i)); }, 3,
            0, "" },
        { "an SVG page with an image", {}, {}, u"p%1.svg"_qs, u"image/svg+xml"_qs,
            [&](int i) {
                return svg
                    .arg(u"<image width=\"600\" height=\"800\" xlink:href=\"images/p%1.jpg\"/>"_qs.arg(i))
                    .toUtf8();
            },
            3, 0, "" },
        { "a page with an SVG image", {}, {}, u"p%1.xhtml"_qs, u"application/xhtml+xml"_qs,
            [&](int i) { return chapter(svg.arg(u"<image href=\"images/p%1.jpg\"/>"_qs.arg(i))); }, 3, 0,
            "" },
        { "a page with an object", {}, {}, u"p%1.xhtml"_qs, u"application/xhtml+xml"_qs,
            [&](int i) {
                return chapter(u"<object data=\"images/p%1.jpg\" type=\"image/jpeg\"></object>"_qs.arg(i));
            },
            3, 0, "" },
        { "captioned pictures", {}, {}, u"p%1.xhtml"_qs, u"application/xhtml+xml"_qs,
            [&](int i) {
                return chapter(
                    u"<img src=\"images/p%1.jpg\" alt=\"\"/><p>The fox runs over hill %1.</p>"_qs.arg(i));
            },
            3, 0, "The fox runs over hill " },
        { "a fixed layout", fixedLayout, {}, u"p%1.xhtml"_qs, u"application/xhtml+xml"_qs,
            [&](int i) {
                return chapter(u"<div><img src=\"images/p%1.jpg\" alt=\"\"/></div>"_qs.arg(i), fixedHead);
            },
            3, 0, "" },
        { "fixed pages of words", {}, u"properties=\"rendition:layout-pre-paginated\""_qs, u"p%1.xhtml"_qs,
            u"application/xhtml+xml"_qs,
            [&](int) { return chapter(u"<p>"_qs + fiftyWords + u"</p>"_qs, fixedHead); }, 3, 0, nullptr },
        { "a text book with pictures", {}, {}, u"p%1.xhtml"_qs, u"application/xhtml+xml"_qs,
            [&](int i) {
                return chapter(
                    u"<img src=\"images/p%1.jpg\" alt=\"\"/><p>"_qs.arg(i) + fiftyWords + u"</p>"_qs);
            },
            3, 0, "word word" },
        { "a text written without spaces, with pictures", {}, {}, u"p%1.xhtml"_qs,
            u"application/xhtml+xml"_qs,
            [&](int i) {
                return chapter(u"<img src=\"images/p%1.jpg\" alt=\"\"/><p>"_qs.arg(i)
                    + chineseSentence.repeated(15) + u"</p>"_qs);
            },
            3, 0, "\u6211\u4eec" },
    };
    // Each packing builds a fresh book: a stylesheet, three pictures and one spine entry per
    // picture, in its own temporary directory.
    for (const auto& p : packings) {
        SCOPED_TRACE(p.packing);
        // The stylesheet is listed in every book, but only the fixed-layout packings are expected
        // to carry its rules into inlineCSS.
        QString manifest = item(u"css"_qs, u"style.css"_qs, u"text/css"_qs);
        QString spine;
        // The sheet's body size matches fixedHead's viewport, so the rewritten rule can be checked
        // as an exact string.
        ZipItems files { { u"OEBPS/style.css"_qs, "body{width:1200px;height:1577px}" } };
        for (int i = 1; i <= 3; ++i) {
            const QString picture = u"images/p%1.jpg"_qs.arg(i);
            files.append({ u"OEBPS/"_qs + picture, jpeg });
            // An empty href pattern makes the picture itself the spine item, so no page file is
            // written for it.
            const QString href = p.href.isEmpty() ? picture : p.href.arg(i);
            // An empty media type writes the item without any media-type attribute; item() would
            // always write one.
            manifest += p.media.isEmpty() ? uR"(<item id="s%1" href="%2"/>)"_qs.arg(i).arg(href)
                                          : item(u"s%1"_qs.arg(i), href, p.media);
            // For page packings the picture is listed as its own image/jpeg item but left out of
            // the spine, so only the page points to it.
            if (!p.href.isEmpty()) {
                manifest += item(u"i%1"_qs.arg(i), picture, u"image/jpeg"_qs);
                files.append({ u"OEBPS/"_qs + href, p.bytes(i) });
            }
            spine += itemref(u"s%1"_qs.arg(i), p.itemref);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(u"book.epub"_qs);
        writeZip(path,
            withPackage(package(u"<dc:title>Pictures</dc:title>"_qs + p.metadata, manifest, spine), files));
        const auto book = EPUBParser::parse(path);
        ASSERT_TRUE(book);
        // totalPages combines wordCount and picturePages the way the reader counts them; every
        // packing must come to 3.
        EXPECT_EQ(BookPages::totalPages(book->wordCount, book->picturePages, BookFormat::epub), p.pages);
        EXPECT_EQ(book->wordCount, p.words);

        const QString bundle = dir.filePath(u"book"_qs);
        ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
        const auto sections = EPUBParser::faithfulSections(bundle);
        ASSERT_TRUE(sections);
        ASSERT_EQ(sections->chapterStarts.size(), 3) << sections->body.toStdString();
        for (qsizetype i = 0; i < 3; ++i) {
            const qsizetype start = sections->chapterStarts[i];
            const qsizetype end = i < 2 ? sections->chapterStarts[i + 1] : sections->body.size();
            const QString section = sections->body.sliced(start, end - start);
            // Fixed layouts, whether declared for the book or per spine entry, must turn the
            // viewport into page-size custom properties in each section.
            if (!p.metadata.isEmpty() || !p.itemref.isEmpty()) {
                EXPECT_TRUE(section.contains(u"--page-width:1200;--page-height:1577"_qs))
                    << section.toStdString();
            }
            // A null shows marks a packing whose sections must have no picture-page marker at all.
            if (!p.shows) {
                EXPECT_FALSE(section.contains(u"data-picture-page"_qs)) << section.toStdString();
                continue;
            }
            // A picture page is marked either as a picture page or as a fixed page, depending on
            // how it was packed.
            EXPECT_TRUE(
                section.contains(u"data-picture-page=\"\""_qs) || section.contains(u"data-fixed-page"_qs))
                << section.toStdString();
            // An SVG page is shown as the picture it is.
            EXPECT_TRUE(section.contains(u"OEBPS/images/p%1.jpg\""_qs.arg(i + 1))
                || section.contains(u"OEBPS/p%1.svg\""_qs.arg(i + 1)))
                << section.toStdString();
            // For the uncaptioned packings shows is "", which QString::contains always finds, so
            // this checks only where words sit beside the picture.
            EXPECT_TRUE(section.contains(QString::fromUtf8(p.shows))) << section.toStdString();
        }
        // Linked sheets are rewritten under a data-fixed-sheets selector naming the sheet's path,
        // with body mapped to data-fixed-body. The sheet is included once although three pages
        // link it, and each page's own style is scoped by its index, 0 to 2.
        if (!p.metadata.isEmpty() || !p.itemref.isEmpty()) {
            // The sheet the pages link, once, and each page's own style, within those pages.
            EXPECT_TRUE(sections->inlineCSS.startsWith(
                u"[data-fixed-sheets~=\"OEBPS/style.css\"] [data-fixed-body]{width:1200px;height:1577px}\n"_qs))
                << sections->inlineCSS.toStdString();
            EXPECT_EQ(sections->inlineCSS.count(u"width:1200px"_qs), 1);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(sections->inlineCSS.contains(
                    u"[data-fixed-html=\"%1\"] img{position:absolute}"_qs.arg(i)))
                    << sections->inlineCSS.toStdString();
            // In these cases cssFileURLs is empty exactly when the layout comes from the metadata
            // ("a fixed layout") and non-empty when it comes from itemref properties.
            EXPECT_TRUE(p.itemref.isEmpty() == sections->cssFileURLs.isEmpty());
        }
    }
}

// What a page is, is what the reader shows: each picture it shows as a page is one, however the
// pictures are packed and whatever words sit beside them, up to a page of words each; a picture a
// few lines tall (an ornament) is part of the text; a picture the book does not hold (missing, or
// somewhere else) is no page, and a book with nothing to show is refused. Every page is shown as
// written: its heading, ids, links, lists, line breaks, alternative text and language stay.
TEST(EPUBParser, APageIsWhatTheReaderShows)
{
    // Encodes a solid image of the given size as PNG, so the parser sees real dimensions: 600 by
    // 800 for a full picture, 300 by 40 for an ornament.
    const auto picture = [](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // n copies of word joined by single spaces, so words(50) is exactly fifty words.
    const auto words
        = [](int n, const QString& word = u"word"_qs) { return QStringList(n, word).join(u' '); };
    // Builds chapter bodies for 1 to n, passing the chapter number to body.
    const auto repeated = [](int n, const std::function<QString(int)>& body) {
        QStringList bodies;
        for (int i = 1; i <= n; ++i)
            bodies.append(body(i));
        return bodies;
    };
    // Every big picture refers to OEBPS/big.png through a relative src; simpleBook's manifest
    // lists only chapters, so the picture is found through the page alone.
    const QString img = u"<img src=\"big.png\" alt=\"\"/>"_qs;
    // In "poems with an ornament each", twenty poems of fourteen written words ("Poem N" plus
    // twelve) make 280 words and one page, the 300 by 40 ornaments adding none. Yet "small
    // pictures alone on their pages" counts each lone ornament as a page. "a long chapter with a
    // figure" has 2000 words, five pages at about 400 a page, and stays at 5 with its figure.
    const struct {
        const char* book;
        QStringList bodies;
        qint64 pages; // 0: refused, as nothing in it can be shown
        QStringList shown; // what the reader's sections hold, as written
    } books[] = {
        { "twelve pictures and a text about them",
            repeated(12, [&](int) { return u"<p>"_qs + img + u"</p>"_qs; })
                + QStringList { u"<h1>About</h1><p>"_qs + words(100) + u"</p>"_qs },
            13, {} },
        { "pictures beside fifty words each",
            repeated(12, [&](int) { return img + u"<p>"_qs + words(50) + u"</p>"_qs; }), 12, {} },
        { "captions of any length",
            repeated(6,
                [&](int i) {
                    return img + u"<p>"_qs + words(QList<int> { 5, 30, 40, 41, 60, 120 }[i - 1]) + u"</p>"_qs;
                }),
            6, {} },
        { "pictures all on one page", { img + img + img + img + img + u"<p>"_qs + words(600) + u"</p>"_qs },
            5, {} },
        { "a long chapter with a figure",
            { u"<p>"_qs + words(1000) + u"</p>"_qs + img + u"<p>"_qs + words(1000) + u"</p>"_qs }, 5, {} },
        { "poems with an ornament each",
            repeated(20,
                [&](int i) {
                    return uR"(<p><img src="ornament.png" alt="ornament"/></p><h2>Poem %1</h2><p>)"_qs.arg(i)
                        + words(6) + u"<br/>"_qs + words(6) + u"</p>"_qs;
                }),
            1, { u"<h2>Poem 3</h2>"_qs, u"<br"_qs, u"alt=\"ornament\""_qs } },
        { "a short section with a figure",
            { uR"(<h4 id="s412">4.1.2 Ruby</h4><p id="p1">See <a href="ch1.xhtml#fig1">figure 1</a>.</p><figure id="fig1"><img src="big.png" alt="symboles utilisés dans le guide" lang="ja"/><figcaption>Figure 1</figcaption></figure>)"_qs },
            1,
            { u"<h4 id=\"s412\">"_qs, u"id=\"p1\""_qs, u"href=\"OEBPS/ch1.xhtml#fig1\""_qs, u"id=\"fig1\""_qs,
                u"alt=\"symboles utilisés dans le guide\""_qs, u"lang=\"ja\""_qs, u"<figcaption>"_qs } },
        { "a recipe with a photo",
            { uR"(<h2 id="r">Soup</h2><p>)"_qs + img + uR"(</p><ol>)"_qs
                + QString(u"<li>Stir.</li>"_qs).repeated(8)
                + uR"(</ol><p><a href="ch1.xhtml#r">Back to first</a></p>)"_qs },
            1, { u"<h2 id=\"r\">"_qs, u"<li>Stir.</li>"_qs, u">Back to first</a>"_qs } },
        { "small pictures alone on their pages",
            repeated(3, [](int) { return uR"(<p><img src="ornament.png" alt=""/></p>)"_qs; }), 3, {} },
        { "pictures that are missing",
            { uR"(<img src="gone.png" alt=""/>)"_qs, uR"(<img src="gone2.png" alt=""/>)"_qs }, 0, {} },
        { "a picture somewhere else", { uR"(<img src="http://127.0.0.1:9/a.png" alt=""/>)"_qs }, 0, {} },
        { "a missing picture beside text",
            { uR"(<img src="gone.png" alt=""/><p>)"_qs + words(50) + u"</p>"_qs }, 1, {} },
    };
    // Both pictures are added to every book; cases that do not use a picture simply leave it
    // unreferenced.
    const QByteArray big = picture(600, 800);
    const QByteArray ornament = picture(300, 40);
    for (const auto& b : books) {
        SCOPED_TRACE(b.book);
        ZipItems files = simpleBook(b.bodies);
        files.append({ u"OEBPS/big.png"_qs, big });
        files.append({ u"OEBPS/ornament.png"_qs, ornament });
        QTemporaryDir dir;
        const QString path = dir.filePath(u"book.epub"_qs);
        writeZip(path, files);
        const auto book = EPUBParser::parse(path);
        ASSERT_TRUE(book);
        // validate returns an empty optional for a book with nothing to show, as in both
        // missing-picture cases and the remote picture.
        const bool readable
            = BookPages::validate(book->text, book->wordCount, book->picturePages).has_value();
        EXPECT_EQ(readable ? BookPages::totalPages(book->wordCount, book->picturePages, BookFormat::epub) : 0,
            b.pages);

        const QString bundle = dir.filePath(u"book"_qs);
        ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
        const auto sections = EPUBParser::faithfulSections(bundle);
        ASSERT_TRUE(sections);
        // The reader counts each chapter's pages as the import does.
        qint64 pictures = 0;
        qint64 text = 0;
        // chapterPages holds one entry per spine item with its pictures and words; their sums must
        // equal parse's totals.
        for (const EPUBParser::SpinePages& pages : sections->chapterPages) {
            pictures += pages.pictures;
            text += pages.words;
        }
        EXPECT_EQ(pictures, book->picturePages);
        EXPECT_EQ(text, book->wordCount);
        // Each listed fragment must survive into the page as written, such as the heading id, the
        // link rewritten to an OEBPS path, and lang and alt attributes.
        for (const QString& shown : b.shown)
            EXPECT_TRUE(sections->body.contains(shown))
                << shown.toStdString() << " in " << sections->body.toStdString();
    }
}

// A page of pictures, or of a fixed layout, is in the language and direction its document
// declares, as a page of text is: the chapter takes them over, and nothing of them is left inside
// the page for the reader to lay out beside its picture.
TEST(EPUBParser, PicturePagesKeepTheLanguageTheirDocumentDeclares)
{
    // A 600 by 800 PNG, large enough to count as a picture page, unlike the 300 by 40 ornament in
    // the previous test.
    QImage image(600, 800, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray picture;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Every page is an XHTML document declaring Arabic with xml:lang and lang, and right-to-left
    // with dir, on its html element.
    const auto document = [](const QString& body, const QString& head = {}) {
        return uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ar" lang="ar" dir="rtl"><head><title>P</title>%1</head><body>%2</body></html>)"_qs
            .arg(head, body)
            .toUtf8();
    };
    // The viewport gives the fixed page the picture's own size.
    const QString fixedHead = u"<meta name=\"viewport\" content=\"width=600, height=800\"/>"_qs;
    const struct {
        const char* page;
        QByteArray bytes;
        bool fixed;
        // The opening of the chapter's content, showing the page was wrapped as a picture page or
        // a fixed page.
        const char* wrapper;
    } pages[] = {
        { "a picture", document(u"<img src=\"p.png\" alt=\"\"/>"_qs), false, "<div data-picture-page" },
        { "an object",
            document(u"<object data=\"p.png\" type=\"image/png\">\u0635\u0648\u0631\u0629</object>"_qs),
            false, "<div data-picture-page" },
        { "a captioned picture",
            document(
                u"<img src=\"p.png\" alt=\"\"/><p>\u0641\u064a \u0635\u0628\u0627\u062d \u0630\u0644\u0643 \u0627\u0644\u064a\u0648\u0645</p>"_qs),
            false, "<div data-picture-page" },
        { "a fixed page", document(u"<img src=\"p.png\" alt=\"\"/>"_qs, fixedHead), true,
            "<div data-fixed-page" },
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        // Only the fixed case declares a pre-paginated layout, which makes its page a fixed page
        // rather than a picture page.
        const QString metadata = u"<dc:title>Pictures</dc:title>"_qs
            + (p.fixed ? u"<meta property=\"rendition:layout\">pre-paginated</meta>"_qs : QString());
        const ZipItems files { { u"mimetype"_qs, "application/epub+zip" },
            { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) },
            { u"OEBPS/content.opf"_qs,
                package(metadata,
                    item(u"c1"_qs, u"ch1.xhtml"_qs) + item(u"i1"_qs, u"p.png"_qs, u"image/png"_qs),
                    itemref(u"c1"_qs)) },
            { u"OEBPS/ch1.xhtml"_qs, p.bytes }, { u"OEBPS/p.png"_qs, picture } };
        QTemporaryDir dir;
        const QString path = dir.filePath(u"book.epub"_qs);
        writeZip(path, files);
        const QString bundle = dir.filePath(u"book"_qs);
        ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
        const auto sections = EPUBParser::faithfulSections(bundle);
        ASSERT_TRUE(sections);
        // One spine item gives one chapter, which must count exactly one picture.
        ASSERT_EQ(sections->chapterPages.size(), 1);
        EXPECT_EQ(sections->chapterPages[0].pictures, 1);
        // bookChapters splits body at chapterStarts and reports each chapter's language and
        // direction, which must come from the document's html element.
        const QList<ReaderHTML::BookChapter> chapters
            = ReaderHTML::bookChapters(sections->body, sections->chapterStarts);
        ASSERT_EQ(chapters.size(), 1);
        EXPECT_EQ(chapters[0].language, u"ar"_qs);
        EXPECT_EQ(chapters[0].direction, u"rtl"_qs);
        // The content must begin with the wrapper itself, so nothing of the document's language or
        // direction is left before or around it.
        EXPECT_TRUE(chapters[0].content.startsWith(QString::fromUtf8(p.wrapper)))
            << chapters[0].content.toStdString();
        EXPECT_FALSE(chapters[0].content.contains(u"tomelio-language"_qs))
            << chapters[0].content.toStdString();
    }
}

TEST(EPUBParser, ChaptersAreReadInTheEncodingTheyDeclare)
{
    // Curly quotes and the euro sign lie in the byte range Windows-1252 uses for printable
    // characters and ISO-8859-1 leaves to C1 controls; é is encoded the same way in both.
    const QString text = u"Curly \u201cquotes\u201d, \u20ac euro, caf\u00e9"_qs;
    // Encodes through a QStringEncoder named by encoding.
    const auto encoded = [](const QString& s, const char* encoding) {
        QStringEncoder encoder(encoding);
        return QByteArray(encoder.encode(s));
    };
    // Rewrites the chapter's declaration to name the encoding, then encodes the whole document in
    // it, so the declaration and the bytes agree.
    const auto declared = [&](const char* encoding, const QString& body) {
        return encoded(
            QString::fromUtf8(chapter(body))
                .replace(u"encoding=\"utf-8\""_qs, u"encoding=\""_qs + QString::fromLatin1(encoding) + u'"'),
            encoding);
    };
    // An HTML-style declaration through http-equiv, with no XML declaration in front of it.
    const QString meta = u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                         u"charset=windows-1252\"/></head><body>%1</body></html>"_qs;
    // A lone 0xE9 byte is not valid UTF-8; each case using it expects U+FFFD, showing that the
    // byte-order mark, a missing, unknown or single-byte-mismatched declaration all lead to UTF-8.
    const QByteArray stray = "<body>caf\xe9</body>";
    const struct {
        const char* name;
        QByteArray bytes;
        QString body; // of what it reads as
    } cases[] = {
        { "windows-1252", declared("windows-1252", text), text },
        // As browsers read it, the C1 controls being no one's intent.
        { "ISO-8859-1 with quotes of Windows-1252",
            declared("windows-1252", text).replace("windows-1252", "ISO-8859-1"), text },
        { "Shift_JIS", declared("Shift_JIS", u"\u65e5\u672c\u8a9e\u306e\u672c"_qs),
            u"\u65e5\u672c\u8a9e\u306e\u672c"_qs },
        { "a meta element", encoded(meta.arg(text), "windows-1252"), text },
        { "<meta charset>", "<head><meta charset='windows-1252'></head><body>caf\xe9</body>",
            u"caf\u00e9"_qs },
        { "UTF-16 after a line feed", encoded(u"\n"_qs + QString::fromUtf8(chapter(text)), "UTF-16LE"),
            text },
        { "UTF-16BE after white space", encoded(u" \r\n"_qs + QString::fromUtf8(chapter(text)), "UTF-16BE"),
            text },
        // ISO-2022 is 7-bit, so always UTF-8 too: its declaration is what tells.
        { "ISO-2022-JP",
            "<?xml version='1.0' "
            "encoding='ISO-2022-JP'?><html><body>\x1b$BF|K\\8l%F%-%9%H\x1b(B</body></html>",
            u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8"_qs },
        { "ISO-2022-JP in a meta element",
            "<html><head><meta charset=\"iso-2022-jp\"/></head><body>\x1b$BF|K\\8l\x1b(B</body></html>",
            u"\u65e5\u672c\u8a9e"_qs },
        // What is UTF-8 reads as UTF-8, whatever the declaration says.
        { "UTF-8 declared as Windows-1252",
            chapter(text).replace("encoding=\"utf-8\"", "encoding=\"windows-1252\""), text },
        { "a byte-order mark before the declaration",
            "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1252'?>" + stray, u"caf\ufffd"_qs },
        { "no declaration", stray, u"caf\ufffd"_qs },
        { "an unknown encoding", "<?xml version='1.0' encoding='x-none'?>" + stray, u"caf\ufffd"_qs },
        { "a Unicode encoding without its bytes", "<?xml version='1.0' encoding='UTF-16'?>" + stray,
            u"caf\ufffd"_qs },
    };
    // chapterXhtml decodes the raw bytes into a string and chapterText reduces that to the body's
    // text, so the encoding is judged before any text is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xhtml = EPUBParser::chapterXhtml(c.bytes);
        EXPECT_EQ(EPUBParser::chapterText(xhtml), c.body);
    }

    // The same chapters in a book, read for its text and its page.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"encodings.epub"_qs);
    // simpleBook inserts the package at index 2, so its items are mimetype, container, package,
    // ch1.xhtml and ch2.xhtml. Indexes 3 and 4 are the two chapters, replaced here with the
    // Windows-1252 and Shift_JIS bytes.
    ZipItems items = simpleBook({ u"x"_qs, u"y"_qs });
    items[3].second = cases[0].bytes;
    items[4].second = cases[2].bytes;
    writeZip(path, items);
    const auto book = EPUBParser::parse(path);
    ASSERT_TRUE(book);
    // The two chapters, read through parse, must decode as they did alone and be joined by a blank
    // line.
    EXPECT_EQ(book->text, cases[0].body + u"\n\n"_qs + cases[2].body);
    const QString bundle = dir.filePath(u"encodings"_qs);
    ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
    const auto sections = EPUBParser::faithfulSections(bundle);
    ASSERT_TRUE(sections);
    // The page built from the bundle must hold the same decoded text as parse gives.
    EXPECT_TRUE(sections->body.contains(cases[0].body)) << sections->body.toStdString();
    EXPECT_TRUE(sections->body.contains(cases[2].body)) << sections->body.toStdString();
}

// Checks which damaged or missing archives give unreadableArchive, which give a package error, and
// which pass on the archive reader's own ZipError.
TEST(EPUBParser, ArchiveFaultsAreReported)
{
    QTemporaryDir dir;
    // A file of plain text carries no zip structure at all.
    writeFile(dir.filePath(u"text.epub"_qs), "plain text");
    const auto notZip = EPUBParser::parse(dir.filePath(u"text.epub"_qs));
    EXPECT_EQ(std::get<EPUBError>(notZip.error()), EPUBError::unreadableArchive());
    // coverData gives an empty result for the same file rather than an error.
    EXPECT_FALSE(EPUBParser::coverData(dir.filePath(u"text.epub"_qs)));

    const QByteArray whole = storedZip({ { u"META-INF/container.xml"_qs, container(u"p.opf"_qs), {}, {} } });
    // Dropping the last ten bytes cuts the archive's end record short.
    writeFile(dir.filePath(u"cut.epub"_qs), whole.left(whole.size() - 10));
    EXPECT_EQ(std::get<EPUBError>(EPUBParser::parse(dir.filePath(u"cut.epub"_qs)).error()),
        EPUBError::unreadableArchive());

    // A path with no file behind it is reported the same way as a damaged archive.
    const auto missing = EPUBParser::parse(dir.filePath(u"nowhere.epub"_qs));
    EXPECT_EQ(std::get<EPUBError>(missing.error()), EPUBError::unreadableArchive());

    writeFile(dir.filePath(u"opf.epub"_qs),
        storedZip({ { u"META-INF/container.xml"_qs, container(u"OPS/p.opf"_qs), {}, {} } }));
    // opfMissing carries the path the container named, and the comparison includes that path.
    EXPECT_EQ(std::get<EPUBError>(EPUBParser::parse(dir.filePath(u"opf.epub"_qs)).error()),
        EPUBError::opfMissing(u"OPS/p.opf"_qs));

    // A damaged container passes the archive reader's error on.
    writeFile(dir.filePath(u"crc.epub"_qs),
        storedZip({ { u"META-INF/container.xml"_qs, container(u"p.opf"_qs), 1u, {} } }));
    // The third StoredEntry field set to 1u leaves the container's data failing its check, so the
    // error is a ZipError of kind ChecksumMismatch rather than an EPUBError.
    const auto crc = EPUBParser::parse(dir.filePath(u"crc.epub"_qs));
    ASSERT_TRUE(std::holds_alternative<ZipError>(crc.error()));
    EXPECT_EQ(std::get<ZipError>(crc.error()).kind, ZipError::Kind::ChecksumMismatch);

    // A damaged chapter only empties that chapter.
    ZipItems book = simpleBook({ u"good"_qs });
    // Rebuilds the good book as StoredEntry values, each with default third and fourth fields, so
    // one extra entry can differ in its third field.
    QList<StoredEntry> stored;
    for (const auto& [name, bytes] : book)
        stored.append({ name, bytes, {}, {} });
    stored.append({ u"OEBPS/ch2.xhtml"_qs, chapter(u"bad"_qs), 7u, {} });
    writeFile(dir.filePath(u"chapter.epub"_qs), storedZip(stored));
    // parse still succeeds, and the text is only the good chapter.
    EXPECT_EQ(EPUBParser::parse(dir.filePath(u"chapter.epub"_qs))->text, u"good"_qs);
}

TEST(EPUBParser, CoverChoices)
{
    const QString chapterItem = item(u"c"_qs, u"ch.xhtml"_qs);
    // Every book has the same one-chapter spine; each case varies only the cover metadata, extra
    // manifest items and files.
    auto book = [&](const QString& metadata, const QString& manifest, const ZipItems& files) {
        return withPackage(package(metadata, chapterItem + manifest, itemref(u"c"_qs)),
            ZipItems { { u"OEBPS/ch.xhtml"_qs, chapter(u"x"_qs) } } + files);
    };
    // 104 bytes beginning as a JPEG does, above the size at which the 64-byte PNG is refused.
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(100, 'j');
    // In these cases the last meta cover wins, and a meta cover naming SVG gives no cover even
    // when another item carries cover-image. A meta cover naming an unknown id falls back to
    // cover-image, found among several properties. The cover's bytes must look like an image and
    // exceed 64 bytes, whatever its media type says.
    const struct {
        const char* name;
        ZipItems items;
        std::optional<QByteArray> cover;
    } cases[] = {
        { "meta cover",
            book(u"<meta name=\"cover\" content=\"img\"/>"_qs,
                item(u"img"_qs, u"i/c%20v.png"_qs, u"image/png"_qs), { { u"OEBPS/i/c v.png"_qs, png } }),
            png },
        { "last meta cover wins",
            book(u"<meta name=\"cover\" content=\"a\"/><meta name=\"cover\" content=\"b\"/>"_qs,
                item(u"a"_qs, u"a.png"_qs, u"image/png"_qs) + item(u"b"_qs, u"b.jpg"_qs, u"image/jpeg"_qs),
                { { u"OEBPS/a.png"_qs, png }, { u"OEBPS/b.jpg"_qs, jpeg } }),
            jpeg },
        { "svg meta cover is no cover",
            book(u"<meta name=\"cover\" content=\"s\"/>"_qs,
                item(u"s"_qs, u"s.svg"_qs, u"image/svg+xml"_qs)
                    + item(u"p"_qs, u"p.png"_qs, u"image/png"_qs, u"properties=\"cover-image\""_qs),
                { { u"OEBPS/s.svg"_qs, "<svg/>" }, { u"OEBPS/p.png"_qs, png } }),
            std::nullopt },
        { "unknown meta cover falls back to cover-image",
            book(u"<meta name=\"cover\" content=\"zz\"/>"_qs,
                item(u"p"_qs, u"p.png"_qs, u"image/png"_qs, u"properties=\"nav cover-image\""_qs),
                { { u"OEBPS/p.png"_qs, png } }),
            png },
        { "64 bytes is too small",
            book({}, item(u"p"_qs, u"p.png"_qs, u"image/png"_qs, u"properties=\"cover-image\""_qs),
                { { u"OEBPS/p.png"_qs, png.left(64) } }),
            std::nullopt },
        { "not image bytes",
            book({}, item(u"p"_qs, u"p.png"_qs, u"image/png"_qs, u"properties=\"cover-image\""_qs),
                { { u"OEBPS/p.png"_qs, QByteArray(100, '<') } }),
            std::nullopt },
        { "not an image type", book(u"<meta name=\"cover\" content=\"c\"/>"_qs, {}, {}), std::nullopt },
        { "cover entry missing",
            book({}, item(u"p"_qs, u"p.png"_qs, u"image/png"_qs, u"properties=\"cover-image\""_qs), {}),
            std::nullopt },
        { "no cover at all", book({}, {}, {}), std::nullopt },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        writeZip(path, c.items);
        // coverData returns an optional byte array, compared with the exact bytes of the chosen
        // file or with std::nullopt.
        EXPECT_EQ(EPUBParser::coverData(path), c.cover);
    }
}

TEST(EPUBParser, ChapterText)
{
    // Tags match in any case and only the body's content is kept, so "tail" after </Body> is
    // dropped. Runs of whitespace collapse to one space, text from an unclosed "<" onward is
    // dropped as in "1 <> 2 < 3", and script content stays outside SVG.
    const std::pair<QString, QString> cases[] = {
        { u"<head><title>T</title></head><BODY class=x><p>a</p><p>b<br/>c</p></Body>tail"_qs, u"a b c"_qs },
        { u"no tags at all  \n here"_qs, u"no tags at all here"_qs },
        { u"<body>1 <> 2 < 3</body>"_qs, u"1 <> 2"_qs },
        { u"<body><script>var a = 1;</script></body>"_qs, u"var a = 1;"_qs },
        // An SVG document loses what it never shows, from each start tag to the first end tag of
        // its name, whatever the case.
        { u"<svg><title>a<title>b</title><text>shown</text></svg>"_qs, u"shown"_qs },
        { u"<svg:svg><SVG:Title>x</svg:title ><svg:text>y</svg:text></svg:svg>"_qs, u"y"_qs },
        { u"<svg><titles>x</titles>y<a:title>z</b:title>w</svg>"_qs, u"x y"_qs },
        { u"<svg><title/>a<style type=\"t\">s</style><desc\nid='d'>d</desc>b<script />c</svg>"_qs,
            u"a b c"_qs },
        // One never closed hides the rest, as it would in a browser; its tag need not end soon.
        { u"<svg><text>a</text><title>b<text>c</text></svg>"_qs, u"a"_qs },
        { u"<svg>"_qs + u"<title>"_qs.repeated(2000) + u"<text>t</text><desc>d</desc></svg>"_qs, QString() },
        { u"<svg><title>t</title><text>shown</text>"_qs + u"<title "_qs.repeated(300'000)
                + u"x>never closed</svg>"_qs,
            u"shown"_qs },
        // Every numeric reference and HTML named entity, as the page shows it, whatever the document
        // declares; no other entity.
        { u"<!DOCTYPE html [<!ENTITY nbsp \"&#160;\"> <!-- <!ENTITY hellip 'x'> --> <!ENTITY mdash '&#8212;'>"
          u"<!ENTITY own \"mine\"><!ENTITY % p \"x\"><!ENTITY notit \"\"><!ENTITY AMP '&#38;'>]>"
          u"<body>a&nbsp;b&mdash;c &amp;nbsp; &own; &notit; &AMP;lt; &lt;&#8212;&hellip;</body>"_qs,
            u"a b\u2014c &nbsp; &own; &notit; &lt; <\u2014\u2026"_qs },
        { u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"x[y].dtd\"><body>a&nbsp;b</body>"_qs,
            u"a b"_qs },
        { u"<body><p>A &amp; B &#8212; C &#150; D &eacute; E &nbsp;F &Eacute;&eacute;</p></body>"_qs,
            u"A & B \u2014 C \u2013 D \u00e9 E F \u00c9\u00e9"_qs },
        // Numeric ones as an HTML parser reads them: the C1 controls as Windows-1252, U+FFFD for what
        // is no character; a reference without its semicolon or a name HTML lacks stays.
        { u"<body>&#x201C;just&#X201d; &#10230; &#128512; &#x81; &#0; &#xD800; &#x110000; &#99999999999;"
          u" &#; &#x; &#12 &bogus; &amp</body>"_qs,
            u"\u201Cjust\u201D \u27F6 \U0001F600 \u0081 \uFFFD \uFFFD \uFFFD \uFFFD &#; &#x; &#12 &bogus; &amp"_qs },
    };
    // Each pair is raw XHTML and the exact text expected from chapterText; the input is printed on
    // failure to show which case failed.
    for (const auto& [xhtml, text] : cases)
        EXPECT_EQ(EPUBParser::chapterText(xhtml), text) << xhtml.toStdString();
}

TEST(EPUBParser, BooksThatAskForMoreThanTheyHoldAreRefused)
{
    // The package at the archive root names this one item for every case.
    const QString oneChapter = item(u"c"_qs, u"ch.xhtml"_qs);
    const QByteArray words = chapter(u"<p>Words and words again.</p>"_qs.repeated(40'000)); // about 1 MB
    // Dividing the floor by half the chapter's size means the listed reads add up to about twice
    // OutputBudget::floor. For example, with a 1 MB chapter, listings is the floor over 0.5 MB.
    const qsizetype listings = OutputBudget::floor / (words.size() / 2);
    // maxCollected images plus the chapter come to one item more than are collected, which must be
    // refused as tooManyParts.
    QString manyItems;
    for (qsizetype i = 0; i < XmlReading::maxCollected; ++i)
        manyItems += item(u"i%1"_qs.arg(i), u"i.png"_qs, u"image/png"_qs);
    // After the XML declaration.
    const auto withDoctype = [](QByteArray xml, const QByteArray& doctype) {
        // Inserts the DOCTYPE just past the first "?>", the end of the XML declaration that
        // container() and package() always begin with.
        return xml.insert(xml.indexOf("?>") + 2, doctype);
    };
    const struct {
        const char* name;
        QByteArray container;
        QByteArray package;
        QByteArray chapter;
        std::optional<EPUBError::Kind> error;
    } cases[] = {
        { "a chapter listed twice", container(u"content.opf"_qs),
            package({}, oneChapter, itemref(u"c"_qs).repeated(2)), chapter(u"x"_qs), std::nullopt },
        { "a chapter listed past the budget", container(u"content.opf"_qs),
            package({}, oneChapter, itemref(u"c"_qs).repeated(listings)), words, EPUBError::Kind::tooLong },
        { "more items than are collected", container(u"content.opf"_qs),
            package({}, oneChapter + manyItems, itemref(u"c"_qs)), chapter(u"x"_qs),
            EPUBError::Kind::tooManyParts },
        { "attribute defaults in the container",
            withDoctype(
                container(u"content.opf"_qs), "<!DOCTYPE container [<!ATTLIST rootfile a CDATA \"v\">]>"),
            package({}, oneChapter, itemref(u"c"_qs)), chapter(u"x"_qs),
            EPUBError::Kind::documentTypeDefinition },
        { "entities in the package", container(u"content.opf"_qs),
            withDoctype(
                package({}, oneChapter, itemref(u"&c;"_qs)), "<!DOCTYPE package [<!ENTITY c \"c\">]>"),
            chapter(u"x"_qs), EPUBError::Kind::documentTypeDefinition },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        // Every case uses the same three entries at the archive root, with no mimetype.
        writeZip(path,
            { { u"META-INF/container.xml"_qs, c.container }, { u"content.opf"_qs, c.package },
                { u"ch.xhtml"_qs, c.chapter } });
        const auto book = EPUBParser::parse(path);
        // The unpacked book's page is held to the same bounds.
        const QString bundle = dir.filePath(QString::fromLatin1(c.name));
        // extractBundle succeeds even for books that are refused; the refusal comes from
        // faithfulSections, with the same error kind as parse.
        ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
        const auto sections = EPUBParser::faithfulSections(bundle);
        if (!c.error) {
            ASSERT_TRUE(book);
            // A chapter listed twice is read twice, giving "x" joined to "x" by a blank line and
            // two sections on the page.
            EXPECT_EQ(book->text, u"x\n\nx"_qs);
            ASSERT_TRUE(sections);
            EXPECT_EQ(sections->chapterStarts.size(), 2);
            continue;
        }
        ASSERT_FALSE(book);
        ASSERT_TRUE(std::holds_alternative<EPUBError>(book.error()));
        EXPECT_EQ(std::get<EPUBError>(book.error()).kind(), *c.error);
        ASSERT_FALSE(sections);
        EXPECT_EQ(sections.error().kind(), *c.error);
    }
}

TEST(EPUBParser, WhatHeadersClaimAddsNothingToTheBudget)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"claims.epub"_qs);
    // Refused long before the end, though the headers claim a gigabyte.
    writeFile(path, overclaimingBook(100));
    const auto book = EPUBParser::parse(path);
    ASSERT_FALSE(book);
    // Failure compares whole, so the error must be exactly EPUBError::tooLong().
    EXPECT_EQ(book.error(), EPUBParser::Failure(EPUBError::tooLong()));

    // A chapter read once more than it weighs stays within what the book holds.
    const QString fewer = dir.filePath(u"fewer.epub"_qs);
    // With two listings the reading is about 2 MB; the claimed sizes count for nothing, so the
    // book is accepted.
    writeFile(fewer, overclaimingBook(2));
    ASSERT_TRUE(EPUBParser::parse(fewer));
}

TEST(EPUBParser, ChaptersOfMoreElementsThanAPageHoldsKeepTheirText)
{
    // Rows of 512 cells of two elements each; and formatting elements a paragraph leaves open, which
    // the parser opens again in each of the paragraphs after it, far more elements than its text's
    // size allows.
    const auto table = [](qint64 rows) {
        // Each row is 512 cells of an mtd holding an mn with "1", two elements a cell; 200 rows
        // give 102,400 ones.
        return chapter(u"<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mtable>"_qs
            + (u"<mtr>"_qs + u"<mtd><mn>1</mn></mtd>"_qs.repeated(512) + u"</mtr>"_qs).repeated(rows)
            + u"</mtable></math>"_qs);
    };
    // A paragraph left with 500 open b elements, then 2,000 paragraphs. If the parser reopens all
    // 500 in each, that makes on the order of a million elements from a chapter of tens of
    // kilobytes.
    QString reopening = u"<p>"_qs;
    for (int k = 0; k < 500; ++k)
        reopening += u"<b class=\"k%1\">"_qs.arg(k);
    reopening += u"</p>"_qs + u"<p><mn>1</mn></p>"_qs.repeated(2'000);
    const struct {
        const char* name;
        QByteArray chapter;
        qint64 ones;
        bool pageRead;
    } cases[] = {
        { "a large table", table(200), 200 * 512, true },
        { "formatting opened again", chapter(reopening), 2'000, false },
    };
    // Each case writes a minimal book with a single spine chapter.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        writeZip(path,
            { { u"META-INF/container.xml"_qs, container(u"content.opf"_qs) },
                { u"content.opf"_qs, package({}, item(u"c"_qs, u"ch.xhtml"_qs), itemref(u"c"_qs)) },
                { u"ch.xhtml"_qs, c.chapter } });
        // The text, which the reader falls back to, is read either way.
        const auto book = EPUBParser::parse(path);
        ASSERT_TRUE(book);
        // Every mn holds a single "1" and the chapter's "Chapter" title has no digit, so counting
        // '1' counts the cells or paragraphs whose text was kept.
        EXPECT_EQ(book->text.count(u'1'), c.ones);
        const QString bundle = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(EPUBParser::extractBundle(path, bundle));
        const auto sections = EPUBParser::faithfulSections(bundle);
        // The large table is kept whole on the page; the reopened formatting is refused as tooLong
        // for the page, though parse still read its text.
        if (c.pageRead) {
            ASSERT_TRUE(sections);
            EXPECT_EQ(sections->body.count(u"</mn>"_qs), c.ones);
        } else {
            ASSERT_FALSE(sections);
            EXPECT_EQ(sections.error().kind(), EPUBError::Kind::tooLong);
        }
    }
}

// A page holds about 400 words in every script: a book written without spaces between its words
// counts as many pages as its words make, and a book written with them as many as it always did.
TEST(EPUBParser, BooksCountTheirPagesByTheirWordsInEveryScript)
{
    // Sixteen characters and two marks, nine words by ICU's dictionary: 我们今天去图书馆看书，然后回家吃饭。
    const QString chinese
        = u"\u6211\u4eec\u4eca\u5929\u53bb\u56fe\u4e66\u9986\u770b\u4e66\uff0c\u7136\u540e\u56de\u5bb6\u5403\u996d\u3002"_qs;
    // Seven words: ภาษา ไทย เป็น ภาษา ที่ สวยงาม มาก
    const QString thai
        = u"\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e17\u0e35\u0e48\u0e2a\u0e27\u0e22\u0e07\u0e32\u0e21\u0e21\u0e32\u0e01"_qs;
    // Chapters of paragraphs, each of `sentences` sentences joined by `between`.
    auto book
        = [](const QString& sentence, const QString& between, int sentences, int paragraphs, int chapters) {
              // One body per chapter, each of paragraphs paragraphs, each paragraph being
              // sentences copies of the sentence joined by between.
              QStringList bodies;
              for (int c = 0; c < chapters; ++c) {
                  QString body;
                  for (int p = 0; p < paragraphs; ++p)
                      body += u"<p>"_qs + QStringList(sentences, sentence).join(between) + u"</p>\n"_qs;
                  bodies.append(body);
              }
              // simpleBook gives each body its own chapter file, manifest item and spine entry.
              return simpleBook(bodies);
          };
    // least and most bound the page total. English is exact, while the dictionary-split scripts
    // get a range.
    const struct {
        const char* name;
        ZipItems items;
        qint64 least;
        qint64 most;
    } cases[] = {
        // 9 720 characters, 4 860 words.
        { "Chinese", book(chinese, QString(), 18, 6, 5), 12, 16 },
        // 21 600 characters, 5 600 words.
        { "Thai", book(thai, u" "_qs, 10, 16, 5), 12, 16 },
        // 2 000 words exactly.
        { "English", book(u"one two three four five"_qs, u" "_qs, 20, 4, 5), 5, 5 },
    };
    // For Chinese, 18 sentences, 6 paragraphs and 5 chapters make 540 sentences: 9 words each is
    // 4,860 words, near 12.2 pages at 400. For Thai, 800 sentences of 7 words make 5,600, near 14.
    // For English, 400 sentences of 5 words make exactly 2,000, 5 pages.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        writeZip(path, c.items);
        const auto parsed = EPUBParser::parse(path);
        ASSERT_TRUE(parsed);
        // The total comes from the same function the reader uses, so parse's wordCount decides it.
        const qint64 pages = BookPages::totalPages(parsed->wordCount, parsed->picturePages, BookFormat::epub);
        EXPECT_GE(pages, c.least);
        EXPECT_LE(pages, c.most);
    }
}
