#include "core/documents/EPUBParser.h"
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

class BookFolderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QString bundle() const { return path(u"Library/EPUB-1"_qs); }
    bool exists(const QString& relative) const { return QFileInfo::exists(bundle() + u'/' + relative); }
    // Everything in the library folder, so that leftovers show.
    QStringList libraryListing() const
    {
        QStringList names;
        QDirIterator it(path(u"Library"_qs), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(path(u"Library"_qs)).relativeFilePath(it.next());
        names.sort();
        return names;
    }
    static QList<StoredEntry> stored(const ZipItems& items)
    {
        QList<StoredEntry> entries;
        for (const auto& [name, bytes] : items)
            entries.append({ name, bytes, {}, {} });
        return entries;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(BookFolderTest, UnpacksOnceIntoPlace)
{
    writeZip(path(u"b.epub"_qs),
        simpleBook({ u"<p>One</p>"_qs })
            + ZipItems { { u"OEBPS/css/"_qs, {} }, { u"OEBPS/css/s.css"_qs, "p{}" } });
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"b.epub"_qs), bundle()));
    EXPECT_TRUE(exists(u"OEBPS/ch1.xhtml"_qs));
    EXPECT_TRUE(exists(u"OEBPS/css/s.css"_qs));
    EXPECT_TRUE(EPUBParser::hasSpineContent(bundle()));
    EXPECT_FALSE(libraryListing().join(u' ').contains(u"partial"_qs));

    // Already unpacked: nothing is written, not even a file that has gone.
    QFile::remove(bundle() + u"/OEBPS/css/s.css"_qs);
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"b.epub"_qs), bundle()));
    EXPECT_FALSE(exists(u"OEBPS/css/s.css"_qs));
}

TEST_F(BookFolderTest, HostileEntriesAreSkipped)
{
    QList<StoredEntry> entries = stored(simpleBook({ u"<p>One</p>"_qs }));
    entries += { { u"../evil.txt"_qs, "x", {}, {} }, { u"../EPUB-10/evil.txt"_qs, "x", {}, {} },
        { u"/tmp/tomelio-absolute.txt"_qs, "x", {}, {} }, { u"OEBPS/../back-inside.txt"_qs, "ok", {}, {} },
        { u"OEBPS/a/../../../evil2.txt"_qs, "x", {}, {} }, { u"OEBPS/link"_qs, "ch1.xhtml", {}, 0120777u },
        { u"up"_qs, "../..", {}, 0120777u } };
    writeFile(path(u"h.epub"_qs), storedZip(entries));
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"h.epub"_qs), bundle()));
    EXPECT_TRUE(exists(u"back-inside.txt"_qs));
    EXPECT_FALSE(QFileInfo(bundle() + u"/OEBPS/link"_qs).isSymLink());
    EXPECT_FALSE(QFileInfo(bundle() + u"/up"_qs).exists() || QFileInfo(bundle() + u"/up"_qs).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path(u"Library/evil.txt"_qs)));
    EXPECT_FALSE(QFileInfo::exists(path(u"Library/EPUB-10/evil.txt"_qs)));
    EXPECT_FALSE(
        QFileInfo::exists(path(u"evil2.txt"_qs)) || QFileInfo::exists(path(u"Library/evil2.txt"_qs)));
    EXPECT_FALSE(QFileInfo::exists(u"/tmp/tomelio-absolute.txt"_qs));
}

TEST_F(BookFolderTest, FailuresLeaveNothingAndCanBeRetried)
{
    const ZipItems book = simpleBook({ u"<p>One</p>"_qs });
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
        EXPECT_EQ(libraryListing(), QStringList());
    }
    writeFile(path(u"text.epub"_qs), "not a zip");
    const auto notZip = EPUBParser::extractBundle(path(u"text.epub"_qs), path(u"Other/EPUB-2"_qs));
    EXPECT_EQ(std::get<EPUBError>(notZip.error()), EPUBError::unreadableArchive());
    EXPECT_FALSE(QFileInfo::exists(path(u"Other"_qs)));

    writeZip(path(u"good.epub"_qs), book);
    QDir().mkpath(bundle()); // an empty folder is fine
    ASSERT_TRUE(EPUBParser::extractBundle(path(u"good.epub"_qs), bundle()));
    EXPECT_TRUE(exists(u"OEBPS/ch1.xhtml"_qs));
}

TEST_F(BookFolderTest, ReadsTheManifestFromTheFolder)
{
    auto unpack = [&](const ZipItems& items) {
        QDir(bundle()).removeRecursively();
        writeZip(path(u"m.epub"_qs), items);
        EXPECT_TRUE(EPUBParser::extractBundle(path(u"m.epub"_qs), bundle()));
        return EPUBParser::readManifest(bundle());
    };
    const QString manifest = item(u"a"_qs, u"Text/ch%201.xhtml"_qs)
        + item(u"s"_qs, u"s.css"_qs, u"text/css"_qs) + item(u"n"_qs, u"n.xhtml"_qs)
        + item(u"s"_qs, u"t.css"_qs, u"text/css"_qs);
    const auto read = unpack({ { u"META-INF/container.xml"_qs, container(u"OPS/p.opf"_qs) },
        { u"OPS/p.opf"_qs,
            package({}, manifest,
                itemref(u"a"_qs) + itemref(u"n"_qs, u"linear=\"no\""_qs) + itemref(u"zz"_qs)) } });
    ASSERT_TRUE(read);
    EXPECT_EQ(*read,
        (EPUBParser::EPUBManifest {
            u"OPS"_qs, { u"OPS/Text/ch 1.xhtml"_qs }, { u"OPS/s.css"_qs, u"OPS/t.css"_qs } }));
    EXPECT_FALSE(EPUBParser::hasSpineContent(bundle())); // the chapter file is not there

    EXPECT_EQ(unpack({ { u"x"_qs, "y" } }).error(), EPUBError::containerMissing());
    EXPECT_EQ(unpack({ { u"META-INF/container.xml"_qs, container(u"p%20q.opf"_qs) } }).error(),
        EPUBError::opfMissing(u"p%20q.opf"_qs));
    EXPECT_EQ(unpack({ { u"META-INF/container.xml"_qs, container(u"../../p.opf"_qs) } }).error(),
        EPUBError::opfMissing(u"../../p.opf"_qs));
    EXPECT_EQ(unpack({ { u"META-INF/container.xml"_qs, container(u"p q.opf"_qs) },
                         { u"p q.opf"_qs, package({}, item(u"a"_qs, u"a.xhtml"_qs), itemref(u"b"_qs)) } })
                  .error(),
        EPUBError::noSpineItems());
}

TEST_F(BookFolderTest, FaithfulSectionsOfAnUnpackedBook)
{
    const QString manifest = item(u"c1"_qs, u"Text/ch1.xhtml"_qs) + item(u"c2"_qs, u"Text/A&amp;B.xhtml"_qs)
        + item(u"c3"_qs, u"Text/script.xhtml"_qs) + item(u"c4"_qs, u"../../secret.xhtml"_qs)
        + item(u"c5"_qs, u"Text/blank.xhtml"_qs) + item(u"s1"_qs, u"Styles/book.css"_qs, u"text/css"_qs)
        + item(u"s2"_qs, u"Styles/missing.css"_qs, u"text/css"_qs)
        + item(u"s3"_qs, u"../../../outside.css"_qs, u"text/css"_qs);
    const QString spine
        = itemref(u"c1"_qs) + itemref(u"c2"_qs) + itemref(u"c3"_qs) + itemref(u"c4"_qs) + itemref(u"c5"_qs);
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
    const QString root = QUrl::fromLocalFile(bundle()).toString(QUrl::FullyEncoded);
    EXPECT_EQ(sections->body,
        u"<span data-spine=\"OEBPS/Text/ch1.xhtml\"></span><p>One <img src=\"%1/OEBPS/Images/a.png\"></p>\n"
        "<span data-spine=\"OEBPS/Text/A&amp;B.xhtml\"></span><p>Two</p>"_qs.arg(root));
    EXPECT_EQ(sections->inlineCSS, u"h1 {}\np {}\nem {}"_qs);
    EXPECT_EQ(
        sections->cssFileURLs, QList<QUrl> { QUrl::fromLocalFile(bundle() + u"/OEBPS/Styles/book.css"_qs) });

    // A click on the chapter yields the marker's path.
    const auto target = ReaderHTML::internalLinkTarget(
        QUrl::fromLocalFile(bundle() + u"/OEBPS/Text/../Text/ch1.xhtml"_qs), QUrl::fromLocalFile(bundle()));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->spine, u"OEBPS/Text/ch1.xhtml"_qs);
}
