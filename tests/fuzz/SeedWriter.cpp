// Writes the seed corpus of every fuzz target, one folder per target, from the fixtures the
// tests build their books and answers with.
#include "../documents/EpubFixtures.h"
#include "FuzzArchive.h"
#include "VoiceArchiveFuzz.h"

#include "core/model/Json.h"
#include "core/model/PersistedState.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <cstdio>

using namespace fixtures;

namespace {

QDir root;

void seed(const QString& target, const QString& name, const QByteArray& bytes)
{
    root.mkpath(target);
    writeFile(root.filePath(target + u'/' + name), bytes);
}

QByteArray zipped(const ZipItems& items)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"seed.zip"_qs);
    writeZip(path, items);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The same items as a list of entries for the archive targets to build from; "mimetype" is
// stored, as in a real book.
QByteArray entries(const ZipItems& items)
{
    QList<fuzz::ArchiveEntry> list;
    for (const auto& [name, bytes] : items) {
        const char kind = name.endsWith(u'/') ? 'd' : name == u"mimetype" ? 's' : 'f';
        list.append({ kind, (kind == 'd' ? name.chopped(1) : name).toUtf8(), bytes });
    }
    return fuzz::joinEntries(list);
}

const QStringList chapterBodies = {
    u"<h1>One</h1><p>Plain <em>text</em> &amp; more.</p>"_qs,
    uR"s(<p><a href="ch2.xhtml#n1">next</a> <a href="http://example.com/">out</a> <img src="../images/a.png" srcset="a.png 1x, b.png 2x" alt=""/></p>)s"_qs,
    uR"s(<div style="background: url('../images/bg.png')" onclick="x()"><script>alert(1)</script><p id="n1">note</p></div>)s"_qs,
    uR"s(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="cover.jpg"/><set attributeName="href" to="javascript:x"/><style>a{}</style></svg>)s"_qs,
    uR"s(<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi><annotation-xml encoding="text/html"><p>in</p></annotation-xml></math><table><tr><td>cell</td></tr></table>)s"_qs,
    uR"s(<xmp><b>raw</b></xmp><p/><title/><textarea>&lt;/textarea&gt;</textarea><![CDATA[ a < b ]]><!-- note -->)s"_qs,
};

void writeEpubSeeds()
{
    seed(u"epub"_qs, u"simple.epub"_qs, zipped(simpleBook(chapterBodies)));
    seed(u"epub"_qs, u"simple.entries"_qs, entries(simpleBook(chapterBodies)));
    const QString manifest = item(u"c1"_qs, u"text/ch1.xhtml"_qs)
        + item(u"css"_qs, u"style/book.css"_qs, u"text/css"_qs)
        + item(u"img"_qs, u"images/cover.png"_qs, u"image/png"_qs, u"properties=\"cover-image\""_qs);
    const ZipItems styled = { { u"mimetype"_qs, "application/epub+zip" },
        { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) },
        { u"OEBPS/content.opf"_qs,
            package(
                u"<dc:title>Styled</dc:title><dc:creator>Ann</dc:creator><meta name=\"cover\" content=\"img\"/>"_qs,
                manifest, itemref(u"c1"_qs)) },
        { u"OEBPS/text/ch1.xhtml"_qs,
            chapter(chapterBodies[1],
                u"<title>T</title><link rel=\"stylesheet\" href=\"../style/book.css\"/><style>p{color:red}</style>"_qs) },
        { u"OEBPS/style/book.css"_qs,
            "@import url(other.css); body { background: url(../images/cover.png) }" },
        { u"OEBPS/images/cover.png"_qs, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, '\0') } };
    seed(u"epub"_qs, u"styled.epub"_qs, zipped(styled));
    seed(u"epub"_qs, u"styled.entries"_qs, entries(styled));
    // What the package document may say otherwise: prefixes, an entry path to decode, a chapter
    // left out of the reading order, an SVG page, a chapter without a body and one that is not
    // UTF-8, a cover named by properties only.
    const QString opf
        = uR"s(<?xml version="1.0"?><opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/"><opf:metadata><dc:title>  </dc:title><dc:title>Second <b>title</b></dc:title><dc:creator/></opf:metadata><opf:manifest>%1</opf:manifest><opf:spine>%2</opf:spine></opf:package>)s"_qs
              .arg(item(u"a"_qs, u"Text/ch%201.xhtml"_qs) + item(u"b"_qs, u"notes.xhtml"_qs)
                      + item(u"svg"_qs, u"page.svg"_qs, u"image/svg+xml"_qs)
                      + item(u"raw"_qs, u"raw.xhtml"_qs) + item(u"a"_qs, u"Text/ch 1.xhtml"_qs)
                      + item(u"cov"_qs, u"c.gif"_qs, u"image/gif"_qs, u"properties=\"cover-image nav\""_qs),
                  itemref(u"a"_qs) + itemref(u"b"_qs, u"linear=\"no\""_qs) + itemref(u"svg"_qs)
                      + itemref(u"raw"_qs) + itemref(u"missing"_qs));
    seed(u"epub"_qs, u"varied.entries"_qs,
        fuzz::joinEntries({ { 's', "mimetype", "application/epub+zip" }, { 'd', "META-INF", {} },
            { 'f', "META-INF/container.xml", container(u"pkg/book.opf"_qs) },
            { 'f', "pkg/book.opf", opf.toUtf8() },
            { 'f', "pkg/Text/ch 1.xhtml", chapter(u"<p>one &lt;two&gt; &#39;three&#39;</p>"_qs) },
            { 's', "pkg/notes.xhtml", "<html><p>no body</p></html>" },
            { 'f', "pkg/page.svg",
                R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"><title>hidden</title><text>shown</text></svg>)" },
            { 'f', "pkg/raw.xhtml", "<html><body>caf\xe9</body></html>" },
            { 's', "pkg/c.gif", "GIF89a" + QByteArray(100, '\1') } }));
    // Stored entries written by hand: one climbs out of the book, one is a link.
    seed(u"epub"_qs, u"hostile.epub"_qs,
        storedZip({ { u"mimetype"_qs, "application/epub+zip", {}, {} },
            { u"META-INF/container.xml"_qs, container(u"content.opf"_qs), {}, {} },
            { u"content.opf"_qs,
                package(u"<dc:title>H</dc:title>"_qs, item(u"a"_qs, u"a.xhtml"_qs), itemref(u"a"_qs)), {},
                {} },
            { u"../escape.xhtml"_qs, "out", {}, {} }, { u"link"_qs, "/etc", {}, 0120777u },
            { u"a.xhtml"_qs, chapter(u"<p>a</p>"_qs), {}, {} } }));
    seed(u"epub"_qs, u"hostile.entries"_qs,
        fuzz::joinEntries({ { 'f', "META-INF/container.xml", container(u"content.opf"_qs) },
            { 'f', "content.opf",
                package(u"<dc:title>H</dc:title>"_qs,
                    item(u"a"_qs, u"../a.xhtml"_qs) + item(u"b"_qs, u"/b.xhtml"_qs),
                    itemref(u"a"_qs) + itemref(u"b"_qs)) },
            { 'f', "../a.xhtml", chapter(u"<p>a</p>"_qs) }, { 'l', "b.xhtml", "/etc/passwd" },
            { 'l', "0", "." }, { 'l', "1", "0/.." } }));
}

void writeZipSeeds()
{
    seed(u"zip"_qs, u"deflated.zip"_qs,
        zipped({ { u"folder/"_qs, {} }, { u"folder/a.txt"_qs, QByteArray(2000, 'a') },
            { u"b.txt"_qs, "bee" } }));
    seed(u"zip"_qs, u"stored.zip"_qs,
        storedZip({ { u"a.txt"_qs, "text", {}, {} }, { u"bad-crc"_qs, "data", 1u, {} },
            { u"inside"_qs, "a.txt", {}, 0120777u }, { u"outside"_qs, "../../x", {}, 0120777u } }));
    seed(u"zip"_qs, u"all-kinds.entries"_qs,
        fuzz::joinEntries({ { 'd', "folder", {} }, { 'f', "folder/a.txt", QByteArray(2000, 'a') },
            { 's', "b.txt", "bee" }, { 'f', "empty", {} }, { 'l', "0", "." }, { 'l', "1", "0/.." },
            { 'f', "caf\xe9", "not UTF-8" } }));
}

QByteArray documentXml(const QString& body)
{
    return uR"s(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>%1</w:body></w:document>)s"_qs
        .arg(body)
        .toUtf8();
}

void writeDocxSeeds()
{
    const QByteArray xml = documentXml(
        uR"s(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Intro</w:t></w:r></w:p><w:p><w:r><w:t xml:space="preserve">Some &lt;text&gt; </w:t></w:r><w:r><w:tab/><w:t>more</w:t><w:br/></w:r></w:p><w:p><w:pPr><w:pStyle w:val="heading 3"/></w:pPr><w:r><w:t>Sub</w:t></w:r></w:p>)s"_qs);
    seed(u"docx"_qs, u"document.xml"_qs, xml);
    seed(u"docx"_qs, u"report.docx"_qs,
        zipped({ { u"[Content_Types].xml"_qs, "<Types/>" }, { u"word/document.xml"_qs, xml } }));
    seed(u"docx"_qs, u"stored.docx"_qs, storedZip({ { u"word/document.xml"_qs, xml, {}, {} } }));
    seed(u"docx"_qs, u"report.entries"_qs,
        entries({ { u"[Content_Types].xml"_qs, "<Types/>" }, { u"word/document.xml"_qs, xml } }));
}

void writeFaithfulSeeds()
{
    for (qsizetype i = 0; i < chapterBodies.size(); ++i)
        seed(u"faithful"_qs, u"chapter%1.xhtml"_qs.arg(i + 1), chapter(chapterBodies[i]));
    seed(u"faithful"_qs, u"styles.xhtml"_qs,
        chapter(u"<p style=\"color: red; background-image: image-set('a.png' 1x)\">x</p>"_qs,
            u"<style>@import 'a.css'; @font-face { src: url(f.woff) } p { background: url(\"../../x.png\") }</style>"_qs));
    seed(u"faithful"_qs, u"open-styles.xhtml"_qs,
        chapter(u"<p>x</p>"_qs,
            u"<style>p{content:'a\\</style><style>/* x</style><style>b{content:\"*/ c{background:url(x.png)}\"}</style>"_qs));
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void writeCatalogSeeds()
{
    QJsonObject full { { "key", "/works/OL1W" }, { "title", "Moby Dick" },
        { "author_name", QJsonArray { "Ann", "Bo" } }, { "first_publish_year", 1851 }, { "cover_i", 240 },
        { "ia", QJsonArray { "item1", "item2" } } };
    QJsonObject sparse { { "key", "/works/OL2W" }, { "title", QString(300, u'\u00e9') },
        { "author_name", QJsonValue::Null } };
    seed(u"catalog"_qs, u"search.json"_qs,
        json({ { "numFound", 45 }, { "docs", QJsonArray { full, sparse } } }));
    seed(u"catalog"_qs, u"empty.json"_qs, json({ { "numFound", 0 }, { "docs", QJsonArray {} } }));
}

// The charset the server's content type names, as the fetcher passes it, on the first line; the
// page's bytes after it.
void articleSeed(const QString& name, const QByteArray& charset, const QByteArray& page)
{
    seed(u"article"_qs, name, charset + '\n' + page);
}

void writeArticleSeeds()
{
    const QString words = QString(u"Some words of the story go here. "_qs).repeated(20);
    articleSeed(u"article.html"_qs, "utf-8",
        (u"<!doctype html><html><head><meta charset=\"utf-8\"><title>Story</title><meta property=\"og:site_name\" content=\"News\"><meta property=\"og:image\" content=\"/a.jpg\"></head><body><nav>menu</nav><article><h1>Story</h1><p>"_qs
            + words
            + u"</p><blockquote>quote</blockquote><ul><li>one</li></ul><p><a href=\"/x\" onclick=\"y()\">link</a> <b>bold</b></p><script>x()</script></article></body></html>"_qs)
            .toUtf8());
    articleSeed(u"latin1.html"_qs, {},
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body><div class=\"content\"><p>caf\xe9 "
            + words.toLatin1() + "</p></div></body></html>");
    // A server that names a charset the page does not use, or one no decoder knows.
    articleSeed(u"wrong-charset.html"_qs, "shift_jis",
        "<html><body><article><p>caf\xc3\xa9 " + words.toUtf8() + "</p></article></body></html>");
    articleSeed(u"unknown-charset.html"_qs, "x-no-such\xff", "<html><body><p>caf\xe9</p></body></html>");
    articleSeed(u"empty.html"_qs, {}, "<html><body></body></html>");
    // Pages shaped like the costliest markup, at a size the target takes, so that the fuzzer
    // starts near the parse's bounds rather than growing toward them from a few hundred bytes.
    articleSeed(
        u"formatting-between-tables.html"_qs, {}, QByteArray("<table><b>t<tr>x<td>y").repeated(10'000));
    articleSeed(u"unclosed-divs.html"_qs, {}, QByteArray("<div>").repeated(40'000) + "x");
    QByteArray reopening = "<p>";
    for (int i = 0; i < 500; ++i)
        reopening += "<b class=k" + QByteArray::number(i) + '>';
    articleSeed(
        u"reopened-formatting.html"_qs, {}, reopening + "</p>" + QByteArray("<p>x</p>").repeated(20'000));
}

void writeStateSeeds()
{
    PersistedState state;
    Book book(QUuid::createUuid(), u"Dune \"classic\"\n/ \\ \u00e9"_qs, u"Frank"_qs, BookFormat::epub,
        QDateTime::fromMSecsSinceEpoch(1'750'000'000'321, QTimeZone::utc()), 120, 14, u"dune.epub"_qs,
        QString(64, u'a'));
    state.books.append(
        PersistedBook { book, u"Text with \"quotes\", tabs\t and \U0001F4DA"_qs, u"<p>html</p>"_qs });
    state.books.append(
        PersistedBook { Book(QUuid::createUuid(), u"Web"_qs, std::nullopt, BookFormat::article,
                            QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, QTimeZone::utc()), 3, 0,
                            std::nullopt, std::nullopt, u"https://example.org/a"_qs),
            u"words"_qs, QString() });
    state.completedDays = { QDateTime::fromMSecsSinceEpoch(1'760'000'000'007, QTimeZone::utc()) };
    state.totalSeconds = 600;
    state.schedule.pendingFire = QDateTime::fromMSecsSinceEpoch(1'760'100'000'000, QTimeZone::utc());
    state.goal = ReadingGoal::pages(20);
    state.audioOffsets.insert(Json::uuidString(book.id), 980);
    state.speechRate = 1.1;
    state.speechVoiceID = u"en"_qs;
    seed(u"state"_qs, u"state.json"_qs, StateCodec::encode(state).value());
    // Every field of the schedule set.
    DailySchedule& schedule = state.schedule;
    schedule.exactHour = 21;
    schedule.exactMinute = 45;
    schedule.window = ReadingWindow { 18 * 60, 22 * 60 + 30 };
    schedule.nextOverride = QDateTime::fromMSecsSinceEpoch(1'760'200'000'500, QTimeZone::utc());
    schedule.postponeUsed = true;
    schedule.lastFireDay = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, QTimeZone::utc());
    schedule.frequency = ReadingFrequency::twiceDaily;
    schedule.secondHour = 7;
    schedule.secondMinute = 5;
    schedule.anchorDay = QDateTime::fromMSecsSinceEpoch(1'759'900'000'000, QTimeZone::utc());
    state.goal = ReadingGoal::time(25);
    state.speechVoiceID.reset();
    seed(u"state"_qs, u"full-schedule.json"_qs, StateCodec::encode(state).value());
    seed(u"state"_qs, u"empty.json"_qs, StateCodec::encode(PersistedState {}).value());
    // One library entry on its own, which the target also reads as a whole library of it.
    PersistedState one;
    one.books.append(state.books.first());
    const QByteArray encoded = StateCodec::encode(one).value();
    const qsizetype start = encoded.indexOf('[') + 1;
    seed(u"state"_qs, u"entry.json"_qs, encoded.mid(start, encoded.indexOf("],\"completedDays\"") - start));
}

// The published model's layout in small, as a list to build from and as a compressed tar.
void writeVoiceSeeds()
{
    const QList<fuzz::ArchiveEntry> model = { { 'd', "kokoro", {} }, { 'f', "kokoro/model.onnx", "onnx" },
        { 'f', "kokoro/voices.bin", QByteArray(64, '\x01') }, { 'f', "kokoro/tokens.txt", "a 1\nb 2\n" },
        { 'd', "kokoro/espeak-ng-data", {} }, { 'f', "kokoro/espeak-ng-data/phontab", "phonemes" } };
    seed(u"voice"_qs, u"model.entries"_qs, "z" + fuzz::joinEntries(model));
    seed(u"voice"_qs, u"model.tar.bz2"_qs, fuzz::buildTar(model, true));
    seed(u"voice"_qs, u"hostile.entries"_qs,
        fuzz::joinEntries({ { 'f', "kokoro/../x", "x" }, { 'l', "kokoro/l", "/etc" },
            { 'h', "kokoro/h", "kokoro/l" }, { 'p', "kokoro/sparse", "data" }, { 'o', "kokoro/fifo", {} },
            { 'f', "other/model.onnx", "x" } }));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    root = QDir(QString::fromLocal8Bit(argv[1]));
    root.removeRecursively();
    QDir().mkpath(root.path());
    writeEpubSeeds();
    writeZipSeeds();
    writeDocxSeeds();
    writeFaithfulSeeds();
    writeCatalogSeeds();
    writeArticleSeeds();
    writeStateSeeds();
    writeVoiceSeeds();
    return 0;
}
