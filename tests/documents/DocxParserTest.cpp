/*
 * Tests how DOCXParser reads word/document.xml. collectParagraphs turns the XML into blocks of an
 * optional paragraph style and text, and parse opens a .docx archive, finds that part and builds a
 * title, text, word count and HTML from the blocks. Small helpers build the XML: documentXml wraps
 * a body in w:document and w:body, para adds an optional pStyle, and run adds one text run. The
 * tests fix how runs, styles and nesting become blocks, which files are refused with which error,
 * and how output and XML limits refuse a document whole instead of cutting it short.
 */
#include "core/documents/DOCXParser.h"

#include "EpubFixtures.h"
#include "QtPrinters.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

QByteArray documentXml(const QString& body)
{
    // Declares both the w and the a namespace, since one case uses a:p drawing paragraphs.
    return uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><w:body>%1</w:body></w:document>)"_qs
        .arg(body)
        .toUtf8();
}

QString para(const QString& runs, const QString& style = {})
{
    // A null style adds no paragraph properties; an empty but non-null one would still add a
    // pStyle with an empty value.
    const QString props
        = style.isNull() ? QString() : u"<w:pPr><w:pStyle w:val=\"%1\"/></w:pPr>"_qs.arg(style);
    return u"<w:p>"_qs + props + runs + u"</w:p>"_qs;
}

QString run(const QString& text)
{
    // Each run carries a size property and xml:space="preserve", so the parser must skip rPr and
    // keep the text's spaces until the paragraph is trimmed.
    return u"<w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">%1</w:t></w:r>"_qs.arg(text);
}

} // namespace

TEST(DOCXParser, ParagraphsFromTheDocument)
{
    using Blocks = QList<DOCXBlock>;
    // Notable cases: only the prefixed w:val counts and a later pStyle wins, so A is ignored and B
    // taken, while a pStyle with no value leaves the style empty. The text-box paragraph closes
    // first, so it is listed before the outer one, whose runs on either side of it join as "outer
    // end". Malformed XML stops parsing but keeps the blocks finished before it.
    const struct {
        const char* name;
        QString body;
        Blocks blocks;
    } cases[] = {
        { "runs join without separators", para(run(u"Hel"_qs) + run(u"lo "_qs) + run(u"there"_qs)),
            { { std::nullopt, u"Hello there"_qs } } },
        { "tabs and breaks add nothing",
            para(run(u"Hello"_qs) + u"<w:r><w:tab/><w:br/></w:r>"_qs + run(u"world"_qs)),
            { { std::nullopt, u"Helloworld"_qs } } },
        { "styles", para(run(u"H"_qs), u"Heading1"_qs) + para(run(u"T"_qs), u"Title"_qs),
            { { u"Heading1"_qs, u"H"_qs }, { u"Title"_qs, u"T"_qs } } },
        { "unprefixed val and a later pStyle",
            u"<w:p><w:pPr><w:pStyle val=\"A\"/><w:pStyle w:val=\"B\"/></w:pPr>"_qs + run(u"x"_qs)
                + u"</w:p>"_qs + u"<w:p><w:pPr><w:pStyle/></w:pPr>"_qs + run(u"y"_qs) + u"</w:p>"_qs,
            { { u"B"_qs, u"x"_qs }, { std::nullopt, u"y"_qs } } },
        { "trimmed, inner white space kept", para(run(u"  a  b\t "_qs)), { { std::nullopt, u"a  b"_qs } } },
        { "empty paragraphs are dropped", para(run(u" "_qs)) + para({}) + para(run(u"z"_qs)),
            { { std::nullopt, u"z"_qs } } },
        { "field instructions and deleted text count",
            para(
                u"<w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>old</w:delText></w:r></w:del>"_qs),
            { { std::nullopt, u"PAGE old"_qs } } },
        { "drawing paragraphs count", para(run(u"x"_qs)) + u"<a:p><a:r><a:t>shape</a:t></a:r></a:p>"_qs,
            { { std::nullopt, u"x"_qs }, { std::nullopt, u"shape"_qs } } },
        { "a nested paragraph is its own block",
            u"<w:p>"_qs + run(u"outer "_qs) + u"<w:r><w:txbxContent>"_qs + para(run(u"inner"_qs), u"Box"_qs)
                + u"</w:txbxContent></w:r>"_qs + run(u"end"_qs) + u"</w:p>"_qs,
            { { u"Box"_qs, u"inner"_qs }, { std::nullopt, u"outer end"_qs } } },
        { "malformed keeps what came before", para(run(u"kept"_qs)) + u"<w:p><w:r></w:p>"_qs,
            { { std::nullopt, u"kept"_qs } } },
    };
    // The case name is streamed with the failure, since the loop has no other trace.
    for (const auto& c : cases)
        EXPECT_EQ(DOCXParser::collectParagraphs(documentXml(c.body)), c.blocks) << c.name;
}

TEST(DOCXParser, ReadsFilesAndRefusesOthers)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(u"Report.final.docx"_qs);
    // The title is the file name less its last extension: Report.final.docx gives Report.final.
    writeZip(good,
        { { u"[Content_Types].xml"_qs, "<Types/>" },
            { u"word/document.xml"_qs,
                documentXml(para(run(u"Intro"_qs), u"Heading1"_qs)
                    + para(run(u"Some &lt;text&gt; &amp; more"_qs))
                    + para(run(u"Sub"_qs), u"heading 3"_qs)) } });
    const auto doc = DOCXParser::parse(good);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->title, u"Report.final"_qs);
    // Paragraphs are joined by blank lines, with entities decoded in the text.
    EXPECT_EQ(doc->text, u"Intro\n\nSome <text> & more\n\nSub"_qs);
    // Six words split on white space: Intro, Some, <text>, &, more, Sub.
    EXPECT_EQ(doc->wordCount, 6);
    // Heading1 becomes h2, while the style "heading 3" is not taken as a heading, so Sub is a
    // plain p; text is escaped again in the HTML.
    EXPECT_EQ(doc->html, u"<h2>Intro</h2>\n<p>Some &lt;text&gt; &amp; more</p>\n<p>Sub</p>"_qs);

    const QByteArray zip
        = storedZip({ { u"word/document.xml"_qs, documentXml(para(run(u"x"_qs))), {}, {} } });
    writeFile(dir.filePath(u"text.docx"_qs), "Just some text");
    writeFile(dir.filePath(u"empty.docx"_qs), {});
    writeFile(dir.filePath(u"cut.docx"_qs), zip.left(zip.size() - 30));
    writeZip(dir.filePath(u"book.docx"_qs), simpleBook({ u"x"_qs }));
    writeZip(dir.filePath(u"blank.docx"_qs),
        { { u"word/document.xml"_qs, documentXml(para(run(u" \t"_qs)) + para({})) } });
    // Plain text, an empty file or an absent file give notDOCX; a cut zip gives unreadableArchive;
    // a zip without word/document.xml, here an EPUB, gives documentMissing; paragraphs of white
    // space only give noParagraphs.
    const std::pair<QString, DOCXError> failures[] = {
        { u"text.docx"_qs, DOCXError::notDOCX },
        { u"empty.docx"_qs, DOCXError::notDOCX },
        { u"missing.docx"_qs, DOCXError::notDOCX },
        { u"cut.docx"_qs, DOCXError::unreadableArchive },
        { u"book.docx"_qs, DOCXError::documentMissing },
        { u"blank.docx"_qs, DOCXError::noParagraphs },
    };
    for (const auto& [name, error] : failures) {
        const auto result = DOCXParser::parse(dir.filePath(name));
        ASSERT_FALSE(result) << name.toStdString();
        ASSERT_TRUE(std::holds_alternative<DOCXError>(result.error())) << name.toStdString();
        EXPECT_EQ(std::get<DOCXError>(result.error()), error) << name.toStdString();
    }

    writeFile(dir.filePath(u"crc.docx"_qs),
        storedZip({ { u"word/document.xml"_qs, documentXml(para(run(u"x"_qs))), 3u, {} } }));
    const auto damaged = DOCXParser::parse(dir.filePath(u"crc.docx"_qs));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(std::get<ZipError>(damaged.error()).kind, ZipError::Kind::ChecksumMismatch);
}

TEST(DOCXParser, DocumentsPastTheOutputLimitAreRefused)
{
    // Small limits, so that the documents stay small; each deflates to a small file.
    const DOCXParser::Limits limits { .maxOutputLength = 1 << 20, .maxPieceBytes = 1 << 20 };
    // The document's opening without its closing tags, so cases can append content and choose
    // whether to close it.
    const QByteArray head = documentXml({}).replace("</w:body></w:document>", "");
    const QByteArray tail = "</w:body></w:document>";
    // count paragraphs, each holding text as its single run.
    const auto paragraphs = [&](const QByteArray& text, qsizetype count) {
        return head + ("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>").repeated(count) + tail;
    };
    // What a paragraph of n letters costs: its text, its HTML and its share.
    const qsizetype letter = 2 + DOCXParser::paragraphCost;
    // Long paragraphs: 129 of 4096 letters make 528,384 letters, and 1,056,768 once text and HTML
    // both count. Escaped text: 262,144 ampersands cost six characters each, 1,572,864 in all. The
    // last two never close their run or tag and grow 64 KiB past maxPieceBytes.
    const struct {
        const char* name;
        QByteArray xml;
    } cases[] = {
        { "long paragraphs", paragraphs(QByteArray(4096, 'a'), limits.maxOutputLength / 8192 + 1) },
        // Their letters alone stay far below the limit; their paragraphs do not.
        { "one-letter paragraphs", paragraphs("a", limits.maxOutputLength / letter + 1) },
        // Each ampersand takes five characters in the HTML.
        { "text that grows when escaped",
            paragraphs(QByteArray("&amp;").repeated(limits.maxOutputLength / 4), 1) },
        { "one run of text", head + "<w:p><w:r><w:t>" + QByteArray(limits.maxPieceBytes + (64 << 10), 'a') },
        { "one tag", head + "<w:p a=\"" + QByteArray(limits.maxPieceBytes + (64 << 10), 'a') },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".docx"_qs);
        writeZip(path, { { u"word/document.xml"_qs, c.xml } });
        const auto result = DOCXParser::parse(path, limits);
        ASSERT_FALSE(result) << c.name;
        // Both parse and collectParagraphs must refuse with tooLong; parse wraps the error in
        // Failure.
        EXPECT_EQ(result.error(), DOCXParser::Failure(DOCXError::tooLong)) << c.name;
        EXPECT_EQ(DOCXParser::collectParagraphs(c.xml, limits), std::unexpected(DOCXError::tooLong))
            << c.name;
    }

    // Just within the limit, everything the document makes together stays within it.
    for (const auto& [text, count] : { std::pair { QByteArray("a"), limits.maxOutputLength / letter - 1 },
             std::pair { QByteArray("&amp;"), limits.maxOutputLength / (letter + 4) - 1 } }) {
        const QString path = dir.filePath(u"within.docx"_qs);
        writeZip(path, { { u"word/document.xml"_qs, paragraphs(text, count) } });
        const auto document = DOCXParser::parse(path, limits);
        ASSERT_TRUE(document) << text.constData();
        EXPECT_EQ(document->wordCount, count);
        EXPECT_LE(document->text.size() + document->html.size(), limits.maxOutputLength);
    }
}

TEST(DOCXParser, DocumentsPastTheXmlBoundsAreRefusedNotCut)
{
    const QByteArray head = documentXml({}).replace("</w:body></w:document>", "");
    const QByteArray tail = "</w:body></w:document>";
    const QByteArray before = "<w:p><w:r><w:t>Text before the nest.</w:t></w:r></w:p>";
    const QByteArray after = "<w:p><w:r><w:t>Text after the nest.</w:t></w:r></w:p>";
    // Levels counted from the document element, the text element the deepest.
    const auto nest = [&](int levels) {
        // levels - 4 runs, because the document, body, paragraph and text elements make up the
        // other four: nest(n) puts w:t at depth n.
        return head + before + "<w:p>" + QByteArray("<w:r>").repeated(levels - 4) + "<w:t>in</w:t>"
            + QByteArray("</w:r>").repeated(levels - 4) + "</w:p>" + after + tail;
    };
    const auto attributes = [&](int count) {
        QByteArray tag = "<w:p";
        // count attributes on a single w:p, named w:a0, w:a1 and so on.
        for (int i = 0; i < count; ++i)
            tag += " w:a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + '"';
        return head + before + tag + "><w:r><w:t>in</w:t></w:r></w:p>" + after + tail;
    };
    // Namespaces declared over several levels, all in scope at the paragraph.
    const auto namespaces = [&](int count) {
        QByteArray open;
        // Up to 100 declarations on each w:r, so 250 namespaces take three nested runs.
        for (int i = 0; i < count; i += 100) {
            open += "<w:r";
            for (int j = i; j < std::min(count, i + 100); ++j)
                open += " xmlns:n" + QByteArray::number(j) + "=\"u\"";
            open += '>';
        }
        // Counts the runs opened, so as many are closed.
        const qsizetype levels = open.count('>');
        return head + before + "<w:p>" + open + "<w:t>in</w:t>" + QByteArray("</w:r>").repeated(levels)
            + "</w:p>" + after + tail;
    };
    const auto withDoctype = [&](const QByteArray& doctype) {
        // Inserts the doctype right after the closing ?> of the XML declaration.
        return QByteArray(head).insert(head.indexOf("?>") + 2, doctype) + before
            + "<w:p><w:r><w:t>in</w:t></w:r></w:p>" + after + tail;
    };
    QByteArray defaults;
    // One defaulted attribute for each allowed attribute slot, all declared on w:p.
    for (int i = 0; i < XmlReading::maxAttributes; ++i)
        defaults += " w:d" + QByteArray::number(i) + " CDATA \"v\"";
    // Boundary pairs: at each limit the document is read, and one step past it gives tooComplex;
    // an internal subset gives documentTypeDefinition.
    const struct {
        const char* name;
        QByteArray xml;
        std::optional<DOCXError> refusal;
    } cases[] = {
        { "nested as deep as allowed", nest(DOCXParser::maxDepth), {} },
        // Besides the two of the document element.
        { "as many namespaces as allowed", namespaces(XmlReading::maxNamespaces - 2), {} },
        { "more namespaces", namespaces(XmlReading::maxNamespaces - 1), DOCXError::tooComplex },
        { "nested deeper", nest(DOCXParser::maxDepth + 1), DOCXError::tooComplex },
        { "as many attributes as allowed", attributes(XmlReading::maxAttributes), {} },
        { "more attributes", attributes(XmlReading::maxAttributes + 1), DOCXError::tooComplex },
        // A document type is read for what it declares only without an internal subset.
        { "a document type", withDoctype("<!DOCTYPE w:document PUBLIC \"-//A//EN\" 'x[y].dtd'>"), {} },
        { "entities declared", withDoctype("<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;\">]>"),
            DOCXError::documentTypeDefinition },
        // Every paragraph would carry attributes the document never wrote.
        { "attribute defaults", withDoctype("<!DOCTYPE w:document [<!ATTLIST w:p " + defaults + ">]>"),
            DOCXError::documentTypeDefinition },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // The same XML goes straight through collectParagraphs and through parse from an archive;
        // both must agree on whether it is refused.
        const auto blocks = DOCXParser::collectParagraphs(c.xml);
        const QString path = dir.filePath(u"nest.docx"_qs);
        writeZip(path, { { u"word/document.xml"_qs, c.xml } });
        const auto document = DOCXParser::parse(path);
        if (c.refusal) {
            EXPECT_EQ(blocks, std::unexpected(*c.refusal)) << c.name;
            ASSERT_FALSE(document) << c.name;
            EXPECT_EQ(document.error(), DOCXParser::Failure(*c.refusal)) << c.name;
        } else {
            ASSERT_TRUE(blocks) << c.name;
            // An accepted document keeps all three paragraphs, and its text ends with the
            // paragraph after the deep part, so nothing was cut at the limit.
            EXPECT_EQ(blocks->size(), 3) << c.name;
            ASSERT_TRUE(document) << c.name;
            EXPECT_TRUE(document->text.endsWith(u"Text after the nest."_qs)) << c.name;
        }
    }
}
