/*
 * Checks how EPUBParser unpacks an EPUB archive into a book folder and reads it back from there.
 * extractBundle writes the entries under Library/EPUB-1 of a temporary directory, and readManifest
 * and hasSpineContent read the package from that folder. faithfulSections joins the spine chapters
 * into one body that ReaderHTML wraps and resolves links in. Archives come from the fixtures
 * helpers: writeZip takes name/bytes items, storedZip takes raw entries with two extra fields. The
 * expected values fix the rules: entries reaching outside the folder are dropped, failures leave
 * nothing behind, and addresses in chapters are rewritten relative to the book folder.
 */
#include "core/documents/EPUBParser.h"
#include "core/html/HtmlDocument.h"
#include "core/reader/ReaderHTML.h"

#include "EpubFixtures.h"
#include "QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Each test gets a fresh temporary directory and path helpers into it; the bundle is always
// Library/EPUB-1, so a sibling such as Library/EPUB-10 shares its name as a prefix.
class BookFolderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QString bundle() const { return path(u"Library/EPUB-1"_qs); }
    // Joins with a plain slash, so relative is taken as written: "OEBPS/css/s.css" checks
    // <bundle>/OEBPS/css/s.css.
    bool exists(const QString& relative) const { return QFileInfo::exists(bundle() + u'/' + relative); }
    // Everything in the library folder, so that leftovers show.
    QStringList libraryListing() const
    {
        QStringList names;
        // Walks Library recursively, hidden entries included, and keeps paths relative to Library;
        // if Library is missing the iterator yields nothing, so an empty list means nothing at all
        // is left there.
        QDirIterator it(path(u"Library"_qs), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(path(u"Library"_qs)).relativeFilePath(it.next());
        // Sorted so listings compare equal whatever order the file system returns entries in.
        names.sort();
        return names;
    }
    // Turns name/bytes pairs into StoredEntry values with both extra fields left default, so they
    // can be mixed with entries that set those fields.
    static QList<StoredEntry> stored(const ZipItems& items)
    {
        QList<StoredEntry> entries;
        for (const auto& [name, bytes] : items)
            entries.append({ name, bytes, {}, {} });
        return entries;
    }
    // Removed with its contents when the fixture is destroyed, so no state passes between tests.
    QTemporaryDir dir;
};

} // namespace

TEST_F(BookFolderTest, UnpacksOnceIntoPlace)
{
    // A directory entry, OEBPS/css/, sits beside files; extraction must create it and the file
    // inside it.
    writeZip(path(u"b.epub"_qs),
        simpleBook({ u"<p>One</p>"_qs })
            + ZipItems { { u"OEBPS/css/"_qs, {} }, { u"OEBPS/css/s.css"_qs, "p{}" } });
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"b.epub"_qs), bundle()));
    EXPECT_TRUE(exists(u"OEBPS/ch1.xhtml"_qs));
    EXPECT_TRUE(exists(u"OEBPS/css/s.css"_qs));
    EXPECT_TRUE(EPUBParser::hasSpineContent(bundle()));
    // After success, no entry with "partial" in its name remains anywhere under Library.
    EXPECT_FALSE(libraryListing().join(u' ').contains(u"partial"_qs));

    // Already unpacked: nothing is written, not even a file that has gone.
    QFile::remove(bundle() + u"/OEBPS/css/s.css"_qs);
    // Succeeds without restoring the removed file, so the check for an existing bundle does not
    // compare the folder with the archive.
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"b.epub"_qs), bundle()));
    EXPECT_FALSE(exists(u"OEBPS/css/s.css"_qs));
}

TEST_F(BookFolderTest, HostileEntriesAreSkipped)
{
    // Starts from a valid book so that extraction still succeeds; each added entry tests one way a
    // name or a link could reach outside the bundle.
    QList<StoredEntry> entries = stored(simpleBook({ u"<p>One</p>"_qs }));
    // OEBPS/../back-inside.txt folds to back-inside.txt inside the bundle and is kept; every other
    // added name climbs above the bundle or is absolute and must not be written.
    entries += { { u"../evil.txt"_qs, "x", {}, {} }, { u"../EPUB-10/evil.txt"_qs, "x", {}, {} },
        { u"/tmp/tomelio-absolute.txt"_qs, "x", {}, {} }, { u"OEBPS/../back-inside.txt"_qs, "ok", {}, {} },
        { u"OEBPS/a/../../../evil2.txt"_qs, "x", {}, {} }, { u"OEBPS/link"_qs, "ch1.xhtml", {}, 0120777u },
        { u"up"_qs, "../..", {}, 0120777u } };
    writeFile(path(u"h.epub"_qs), storedZip(entries));
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"h.epub"_qs), bundle()));
    EXPECT_TRUE(exists(u"back-inside.txt"_qs));
    // Neither link entry becomes a symbolic link, whether its target lies inside the bundle
    // (ch1.xhtml) or above it (../..).
    EXPECT_FALSE(QFileInfo(bundle() + u"/OEBPS/link"_qs).isSymLink());
    EXPECT_FALSE(QFileInfo(bundle() + u"/up"_qs).exists() || QFileInfo(bundle() + u"/up"_qs).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path(u"Library/evil.txt"_qs)));
    // EPUB-10 starts with the bundle's own name EPUB-1, so this catches a containment test done on
    // raw string prefixes.
    EXPECT_FALSE(QFileInfo::exists(path(u"Library/EPUB-10/evil.txt"_qs)));
    EXPECT_FALSE(
        QFileInfo::exists(path(u"evil2.txt"_qs)) || QFileInfo::exists(path(u"Library/evil2.txt"_qs)));
    EXPECT_FALSE(QFileInfo::exists(u"/tmp/tomelio-absolute.txt"_qs));
}

// Each archive below is readable as a zip but refused partway through; the test expects a ZipError
// and an empty Library, so nothing written before the failure may remain.
TEST_F(BookFolderTest, FailuresLeaveNothingAndCanBeRetried)
{
    const ZipItems book = simpleBook({ u"<p>One</p>"_qs });
    // A table of named failing archives; SCOPED_TRACE below tags each failure with its name.
    const struct {
        const char* name;
        QByteArray archive;
    } failing[] = {
        { "duplicate names",
            storedZip(stored(book) + QList<StoredEntry> { { u"OEBPS/ch1.xhtml"_qs, "again", {}, {} } }) },
        { "damaged chapter",
            storedZip(stored(book) + QList<StoredEntry> { { u"OEBPS/x.png"_qs, "png", 9u, {} } }) },
        { "file where a folder goes",
            storedZip(QList<StoredEntry> { { u"OEBPS"_qs, "file", {}, {} } } + stored(book)) },
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        writeFile(path(u"bad.epub"_qs), c.archive);
        const auto result = EPUBParser::extractBundle(path(u"bad.epub"_qs), bundle());
        ASSERT_FALSE(result);
        EXPECT_TRUE(std::holds_alternative<ZipError>(result.error()));
        // Nothing at all under Library, not even an empty EPUB-1.
        EXPECT_EQ(libraryListing(), QStringList());
    }
    // Not a zip at all, so the error is an EPUBError rather than a ZipError, and the target's
    // parent folder Other is never created.
    writeFile(path(u"text.epub"_qs), "not a zip");
    const auto notZip = EPUBParser::extractBundle(path(u"text.epub"_qs), path(u"Other/EPUB-2"_qs));
    EXPECT_EQ(std::get<EPUBError>(notZip.error()), EPUBError::unreadableArchive());
    EXPECT_FALSE(QFileInfo::exists(path(u"Other"_qs)));

    writeZip(path(u"good.epub"_qs), book);
    // Retrying into an existing but empty folder succeeds, unlike the folder in the first test
    // that already held a book.
    QDir().mkpath(bundle()); // an empty folder is fine
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"good.epub"_qs), bundle()));
    EXPECT_TRUE(exists(u"OEBPS/ch1.xhtml"_qs));
}

TEST_F(BookFolderTest, ReadsTheManifestFromTheFolder)
{
    // Clears the bundle first, since extractBundle leaves an unpacked folder as it is, as the
    // first test shows.
    auto unpack = [&](const ZipItems& items) {
        QDir(bundle()).removeRecursively();
        writeZip(path(u"m.epub"_qs), items);
        EXPECT_TRUE(EPUBParser::extractBundle(path(u"m.epub"_qs), bundle()));
        return EPUBParser::readManifest(bundle());
    };
    // Two items share the id s, the spine names an id zz that has no item, and n is marked
    // non-linear; the expected value shows how each is handled.
    const QString manifest = item(u"a"_qs, u"Text/ch%201.xhtml"_qs)
        + item(u"s"_qs, u"s.css"_qs, u"text/css"_qs) + item(u"n"_qs, u"n.xhtml"_qs)
        + item(u"s"_qs, u"t.css"_qs, u"text/css"_qs);
    const auto read = unpack({ { u"META-INF/container.xml"_qs, container(u"OPS/p.opf"_qs) },
        { u"OPS/p.opf"_qs,
            package({}, manifest,
                itemref(u"a"_qs) + itemref(u"n"_qs, u"linear=\"no\""_qs) + itemref(u"zz"_qs)) } });
    ASSERT_TRUE(read);
    // Expected: base folder OPS, the one chapter with %20 decoded to a space, both stylesheets in
    // manifest order despite the shared id, and one media type and one false flag per chapter; n
    // and zz do not appear as chapters.
    EXPECT_EQ(*read,
        (EPUBParser::EPUBManifest { u"OPS"_qs, { u"OPS/Text/ch 1.xhtml"_qs },
            { u"OPS/s.css"_qs, u"OPS/t.css"_qs }, { u"application/xhtml+xml"_qs }, { false }, false, {} }));
    EXPECT_FALSE(EPUBParser::hasSpineContent(bundle())); // the chapter file is not there

    // Without META-INF/container.xml the error is containerMissing.
    EXPECT_EQ(unpack({ { u"x"_qs, "y" } }).error(), EPUBError::containerMissing());
    // The error keeps the package path exactly as written in container.xml, %20 included.
    EXPECT_EQ(unpack({ { u"META-INF/container.xml"_qs, container(u"p%20q.opf"_qs) } }).error(),
        EPUBError::opfMissing(u"p%20q.opf"_qs));
    // A package path climbing above the folder is reported as missing, not read from outside.
    EXPECT_EQ(unpack({ { u"META-INF/container.xml"_qs, container(u"../../p.opf"_qs) } }).error(),
        EPUBError::opfMissing(u"../../p.opf"_qs));
    // The package is found under a name with a real space, but the spine's only reference b
    // matches no item.
    EXPECT_EQ(unpack({ { u"META-INF/container.xml"_qs, container(u"p q.opf"_qs) },
                         { u"p q.opf"_qs, package({}, item(u"a"_qs, u"a.xhtml"_qs), itemref(u"b"_qs)) } })
                  .error(),
        EPUBError::noSpineItems());
}

TEST_F(BookFolderTest, FaithfulSectionsOfAnUnpackedBook)
{
    // Five chapters: a plain one with an image and a style, one with an escaped & in its href, one
    // with a script, one pointing above OEBPS, and one holding only white space; three
    // stylesheets: present, absent and outside.
    const QString manifest = item(u"c1"_qs, u"Text/ch1.xhtml"_qs) + item(u"c2"_qs, u"Text/A&amp;B.xhtml"_qs)
        + item(u"c3"_qs, u"Text/script.xhtml"_qs) + item(u"c4"_qs, u"../../secret.xhtml"_qs)
        + item(u"c5"_qs, u"Text/blank.xhtml"_qs) + item(u"s1"_qs, u"Styles/book.css"_qs, u"text/css"_qs)
        + item(u"s2"_qs, u"Styles/missing.css"_qs, u"text/css"_qs)
        + item(u"s3"_qs, u"../../../outside.css"_qs, u"text/css"_qs);
    const QString spine
        = itemref(u"c1"_qs) + itemref(u"c2"_qs) + itemref(u"c3"_qs) + itemref(u"c4"_qs) + itemref(u"c5"_qs);
    // Files placed outside the bundle; nothing from them may appear in the sections.
    writeFile(path(u"secret.xhtml"_qs), chapter(u"<p>secret</p>"_qs));
    writeFile(path(u"outside.css"_qs), "p{}");
    writeZip(path(u"f.epub"_qs),
        { { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) },
            { u"OEBPS/content.opf"_qs, package({}, manifest, spine) },
            { u"OEBPS/Text/ch1.xhtml"_qs,
                chapter(u"<p>One <img src=\"../Images/a.png\"/></p>"_qs, u"<style> h1 {} </style>"_qs) },
            { u"OEBPS/Text/A&B.xhtml"_qs,
                chapter(u"<p>Two</p>"_qs, u"<style>p {}</style><style> </style>"_qs) },
            { u"OEBPS/Text/script.xhtml"_qs,
                chapter(u"<script>x()</script>"_qs, u"<style>em {}</style>"_qs) },
            { u"OEBPS/Text/blank.xhtml"_qs, " \n " }, { u"OEBPS/Styles/book.css"_qs, "body{}" } });
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"f.epub"_qs), bundle()));
    const auto sections = EPUBParser::faithfulSections(bundle());
    ASSERT_TRUE(sections);
    // Only ch1 and A&B remain. Each opens with a marker span naming its path, ../Images/a.png
    // becomes OEBPS/Images/a.png, the self-closing img loses its slash, and the chapters are
    // joined by a newline.
    EXPECT_EQ(sections->body,
        u"<span data-spine=\"OEBPS/Text/ch1.xhtml\"></span><p>One <img src=\"OEBPS/Images/a.png\"></p>\n"
        "<span data-spine=\"OEBPS/Text/A&amp;B.xhtml\"></span><p>Two</p>"_qs);
    // Offsets into body where each kept chapter's marker begins, the first at 0.
    EXPECT_EQ(sections->chapterStarts,
        (QList<qsizetype> {
            0, sections->body.indexOf(u"<span data-spine=\"OEBPS/Text/A&amp;B.xhtml\""_qs) }));
    // Style blocks are trimmed, the blank one is dropped, and the rest are joined by newlines in
    // spine order, including em {} from the script chapter whose body was left out.
    EXPECT_EQ(sections->inlineCSS, u"h1 {}\np {}\nem {}"_qs);
    // Only the stylesheet that exists inside the bundle is listed, as a bundle-relative address.
    EXPECT_EQ(sections->cssFileURLs, QList<QUrl> { QUrl(u"OEBPS/Styles/book.css"_qs) });

    // A click on the chapter yields the marker's path.
    const auto target = ReaderHTML::internalLinkTarget(
        QUrl::fromLocalFile(bundle() + u"/OEBPS/Text/../Text/ch1.xhtml"_qs), QUrl::fromLocalFile(bundle()));
    ASSERT_TRUE(target);
    // The /../Text/ step is folded away, so the target equals the marker's path.
    EXPECT_EQ(target->spine, u"OEBPS/Text/ch1.xhtml"_qs);
}

// EPUB allows chapters in UTF-16; a chapter with a byte that does not decode is shown all the same.
TEST_F(BookFolderTest, ChaptersInUtf16AndWithAStrayByteAreShown)
{
    // Chapter a is UTF-16LE; chapter b holds a lone byte 0xE9 that is not valid UTF-8.
    writeZip(path(u"e.epub"_qs),
        { { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) },
            { u"OEBPS/content.opf"_qs,
                package({}, item(u"a"_qs, u"a.xhtml"_qs) + item(u"b"_qs, u"b.xhtml"_qs),
                    itemref(u"a"_qs) + itemref(u"b"_qs)) },
            { u"OEBPS/a.xhtml"_qs, utf16Chapter(u"<p>\u00c9t\u00e9</p>"_qs, QStringConverter::Utf16LE) },
            { u"OEBPS/b.xhtml"_qs, "<html><body><p>caf\xe9</p></body></html>" } });
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"e.epub"_qs), bundle()));
    const auto sections = EPUBParser::faithfulSections(bundle());
    ASSERT_TRUE(sections);
    // Chapter a comes through intact, and in b the stray byte becomes U+FFFD.
    EXPECT_EQ(sections->body,
        u"<span data-spine=\"OEBPS/a.xhtml\"></span><p>\u00c9t\u00e9</p>\n"
        "<span data-spine=\"OEBPS/b.xhtml\"></span><p>caf\ufffd</p>"_qs);
}

TEST_F(BookFolderTest, ReferencesOfChaptersInNestedFoldersResolveFromTheBookFolder)
{
    // The package sits two folders down in book/OPS, and chapters sit one or two folders below
    // Text, with spaces written as %20 in hrefs.
    const QString manifest = item(u"c1"_qs, u"Text/Part%201/ch1.xhtml"_qs)
        + item(u"c2"_qs, u"Text/Part%202/Deep/ch2.xhtml"_qs) + item(u"tp"_qs, u"titlepage.xhtml"_qs)
        + item(u"s"_qs, u"Styles/s.css"_qs, u"text/css"_qs);
    writeZip(path(u"n.epub"_qs),
        { { u"META-INF/container.xml"_qs, container(u"book/OPS/content.opf"_qs) },
            { u"book/OPS/content.opf"_qs,
                package({}, manifest, itemref(u"tp"_qs) + itemref(u"c1"_qs) + itemref(u"c2"_qs)) },
            { u"book/OPS/titlepage.xhtml"_qs, chapter(u"<h1 id=\"top\">Title</h1>"_qs) },
            { u"book/OPS/Text/Part 1/ch1.xhtml"_qs,
                chapter(u"<a href=\"../Part%202/Deep/ch2.xhtml#s2\">next</a><a "
                        u"href=\"../../titlepage.xhtml\">t</a>"
                        "<img src=\"../../Images/i.png\"/><audio src=\"../../Audio/a.mp3\">"
                        "<track src=\"../../Audio/a.vtt\"/></audio>"_qs,
                    u"<style>p{background:url(../../Images/i.png)}</style>"_qs) },
            { u"book/OPS/Text/Part 2/Deep/ch2.xhtml"_qs,
                chapter(u"<h2 id=\"s2\">Two</h2><a href=\"../../Part%201/ch1.xhtml\">back</a>"
                        "<video poster=\"../../../Images/i.png\" src=\"../../../Audio/v.mp4\"></video>"_qs) },
            { u"book/OPS/Styles/s.css"_qs, "p{}" }, { u"book/OPS/Images/i.png"_qs, "png" },
            { u"book/OPS/Audio/a.mp3"_qs, "mp3" }, { u"book/OPS/Audio/a.vtt"_qs, "WEBVTT" },
            { u"book/OPS/Audio/v.mp4"_qs, "mp4" } });
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"n.epub"_qs), bundle()));
    const auto sections = EPUBParser::faithfulSections(bundle());
    ASSERT_TRUE(sections);

    // Addresses are read from the reader document, which lives at the top of the book folder.
    const QUrl folder = QUrl::fromLocalFile(bundle());
    const QUrl combined = QUrl::fromLocalFile(bundle() + u"/combined.html"_qs);
    // Wraps the body as the reader would, with the value 1.0, the stylesheet addresses and the
    // inline CSS, then parses it so every address can be checked from combined.html at the top of
    // the bundle.
    const QString html = ReaderHTML::wrap(sections->body, 1.0, sections->cssFileURLs, sections->inlineCSS);
    auto doc = HtmlDocument::parse(html);
    ASSERT_TRUE(doc);
    const auto select = [&](const QString& selector) { return (*doc)->select(selector).value(); };
    QStringList markers;
    const QList<HtmlElement*> spans = select(u"span[data-spine]"_qs);
    for (const HtmlElement* marker : spans)
        markers << marker->attr(u"data-spine"_qs);
    // Markers follow spine order: title page, then Part 1, then Part 2, with %20 decoded.
    EXPECT_EQ(markers,
        (QStringList { u"book/OPS/titlepage.xhtml"_qs, u"book/OPS/Text/Part 1/ch1.xhtml"_qs,
            u"book/OPS/Text/Part 2/Deep/ch2.xhtml"_qs }));

    QList<ReaderHTML::LinkTarget> links;
    const QList<HtmlElement*> anchors = select(u"a[href]"_qs);
    for (const HtmlElement* a : anchors) {
        // Each href is resolved against combined.html and mapped back to a spine path plus an
        // optional fragment, which must name one of the markers.
        const auto target
            = ReaderHTML::internalLinkTarget(combined.resolved(QUrl(a->attr(u"href"_qs))), folder);
        ASSERT_TRUE(target) << a->attr(u"href"_qs).toStdString();
        EXPECT_TRUE(markers.contains(target->spine)) << target->spine.toStdString();
        links << *target;
    }
    // In document order: the link to ch2 with fragment s2, the title page link without a fragment,
    // then the link back to ch1.
    EXPECT_EQ(links,
        (QList<ReaderHTML::LinkTarget> { { u"book/OPS/Text/Part 2/Deep/ch2.xhtml"_qs, u"s2"_qs },
            { u"book/OPS/titlepage.xhtml"_qs, std::nullopt },
            { u"book/OPS/Text/Part 1/ch1.xhtml"_qs, std::nullopt } }));

    QStringList media;
    const QList<HtmlElement*> loaded
        = select(u"img[src], audio[src], track[src], video[src], video[poster], link[href]"_qs);
    const QStringList attributes = { u"src"_qs, u"poster"_qs, u"href"_qs };
    for (const HtmlElement* e : loaded) {
        for (const QString& name : attributes) {
            if (!e->hasAttr(name)) continue;
            const QUrl url = combined.resolved(QUrl(e->attr(name)));
            // Every rewritten address must name a file that exists once resolved from
            // combined.html.
            EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << e->attr(name).toStdString();
            media << ReaderHTML::relativePath(url, folder).value_or(QString());
        }
    }
    // Document order, and within an element the attribute order src, poster, href, so the video
    // gives v.mp4 before its poster i.png.
    EXPECT_EQ(media,
        (QStringList { u"book/OPS/Styles/s.css"_qs, u"book/OPS/Images/i.png"_qs, u"book/OPS/Audio/a.mp3"_qs,
            u"book/OPS/Audio/a.vtt"_qs, u"book/OPS/Audio/v.mp4"_qs, u"book/OPS/Images/i.png"_qs }));
    // url() inside inline CSS is rewritten too, and quoted: ../../Images/i.png from Text/Part 1
    // becomes book/OPS/Images/i.png.
    EXPECT_EQ(sections->inlineCSS, u"p{background:url(\"book/OPS/Images/i.png\")}"_qs);
}
