/*
 * Checks ZipArchive against archives written two ways: by libzip through writeZip, and byte by
 * byte through storedZip for what libzip would not produce, such as wrong checksums, Unix link
 * modes and names that are not UTF-8. Tests open an archive, look entries up by exact path, then
 * read them into memory or extract them to disk. They check both the results and the kind of error
 * reported, including the size and count limits given to open.
 */
#include "core/zip/ZipArchive.h"

#include "QtPrinters.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using fixtures::StoredEntry;

namespace {

class ZipArchiveTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    ZipArchive openStored(const QList<StoredEntry>& entries, ZipLimits limits = {})
    {
        fixtures::writeFile(path(u"a.zip"_qs), fixtures::storedZip(entries));
        auto zip = ZipArchive::open(path(u"a.zip"_qs), limits);
        EXPECT_TRUE(zip.has_value());
        return std::move(*zip);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ZipArchiveTest, FindsReadsAndListsEntries)
{
    const QByteArray big(100000, 'x'); // several chunks
    fixtures::writeZip(path(u"a.zip"_qs),
        { { u"META-INF/"_qs, {} }, { u"META-INF/container.xml"_qs, "<c/>" },
            { u"OEBPS/chapter 1.xhtml"_qs, big }, { u"empty"_qs, {} } });
    auto zip = ZipArchive::open(path(u"a.zip"_qs));
    ASSERT_TRUE(zip);
    // Entries are listed in the order written, and a trailing slash marks a directory.
    const QList<ZipArchive::Entry> entries = zip->entries();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].path, u"META-INF/"_qs);
    EXPECT_EQ(entries[0].kind, ZipArchive::EntryKind::Directory);
    EXPECT_EQ(entries[2].kind, ZipArchive::EntryKind::File);

    auto chapter = zip->find(u"OEBPS/chapter 1.xhtml"_qs);
    ASSERT_TRUE(chapter);
    EXPECT_EQ(zip->read(*chapter).value(), big);
    EXPECT_EQ(zip->read(*zip->find(u"empty"_qs)).value(), QByteArray());
    EXPECT_FALSE(zip->find(u"oebps/chapter 1.xhtml"_qs)); // exact match only
    // Paths are compared as stored, with no percent-decoding.
    EXPECT_FALSE(zip->find(u"OEBPS/chapter%201.xhtml"_qs));
}

TEST_F(ZipArchiveTest, RefusesWhatIsNotAWholeArchive)
{
    // Plain text, an empty file, an archive cut in half and a missing file all fail at open with
    // the same kind.
    fixtures::writeFile(path(u"text.zip"_qs), "just some text, not an archive");
    fixtures::writeFile(path(u"empty.zip"_qs), {});
    const QByteArray whole = fixtures::storedZip({ { u"a.txt"_qs, QByteArray(1000, 'a'), {}, {} } });
    fixtures::writeFile(path(u"cut.zip"_qs), whole.left(whole.size() / 2));
    for (const QString& name : { u"text.zip"_qs, u"empty.zip"_qs, u"cut.zip"_qs, u"missing.zip"_qs }) {
        auto zip = ZipArchive::open(path(name));
        ASSERT_FALSE(zip) << name.toStdString();
        EXPECT_EQ(zip.error().kind, ZipError::Kind::OpenFailed);
    }
}

TEST_F(ZipArchiveTest, ChecksumMismatchIsAnError)
{
    // The checksum given replaces the computed one, so the mismatch shows only when the bytes are
    // read.
    ZipArchive zip = openStored({ { u"bad.txt"_qs, "hello", 0x12345678u, {} } });
    auto bad = zip.read(*zip.find(u"bad.txt"_qs));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ZipError::Kind::ChecksumMismatch);

    const QString target = path(u"bad.txt"_qs);
    // Extraction checks the checksum too, and must remove what it wrote so no partial file is
    // left.
    auto extracted = zip.extract(*zip.find(u"bad.txt"_qs), target);
    ASSERT_FALSE(extracted);
    EXPECT_FALSE(QFileInfo::exists(target)); // the half-written file is gone
}

TEST_F(ZipArchiveTest, SizeLimitsStopHostileArchives)
{
    const QList<StoredEntry> entries = { { u"a"_qs, QByteArray(3000, 'a'), {}, {} },
        { u"b"_qs, QByteArray(3000, 'b'), {}, {} }, { u"c"_qs, QByteArray(10, 'c'), {}, {} } };
    // Here the first limit caps one entry: 3000 bytes pass 2000, while 10 bytes read.
    ZipArchive perEntry = openStored(entries, ZipLimits { 2000, 1 << 20, 10 });
    EXPECT_EQ(perEntry.read(*perEntry.find(u"a"_qs)).error().kind, ZipError::Kind::TooLarge);
    EXPECT_TRUE(perEntry.read(*perEntry.find(u"c"_qs)));

    // The second limit caps the bytes read from the archive in all: a's 3000 fit in 5000, but b
    // would bring the sum to 6000.
    ZipArchive total = openStored(entries, ZipLimits { 1 << 20, 5000, 10 });
    EXPECT_TRUE(total.read(*total.find(u"a"_qs)));
    EXPECT_EQ(total.read(*total.find(u"b"_qs)).error().kind, ZipError::Kind::TooLarge);

    fixtures::writeFile(path(u"many.zip"_qs), fixtures::storedZip(entries));
    // The third limit caps the entry count and is checked at open: three entries against a limit
    // of 2.
    auto many = ZipArchive::open(path(u"many.zip"_qs), ZipLimits { 1 << 20, 1 << 20, 2 });
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().kind, ZipError::Kind::TooManyEntries);
}

TEST_F(ZipArchiveTest, ReadReservesNoMoreThanTheCapWhateverTheEntryClaims)
{
    ZipArchive zip = openStored({ { u"content.opf"_qs, "<package/>", {}, {} } });
    ZipArchive::Entry entry = *zip.find(u"content.opf"_qs);
    // The size is raised to 587 MiB after lookup; read still returns the 10 real bytes and
    // reserves no more than maxReservation, so a size claimed in the archive can't force a large
    // allocation.
    entry.size = qint64(587) << 20;
    const auto content = zip.read(entry);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "<package/>");
    EXPECT_LE(content->capacity(), ZipArchive::maxReservation);
}

TEST_F(ZipArchiveTest, ExtractsFilesAndFoldersButNoLinks)
{
    ZipArchive zip = openStored({ { u"f.txt"_qs, "data", {}, {} }, { u"d/"_qs, "", {}, {} } });
    const ZipArchive::Entry file = *zip.find(u"f.txt"_qs);
    QDir(dir.path()).mkpath(u"x"_qs);
    ASSERT_TRUE(zip.extract(file, path(u"x/f.txt"_qs)));
    EXPECT_EQ(QFile(path(u"x/f.txt"_qs)).size(), 4);
    // Extracting onto an existing file is refused instead of overwriting it.
    auto again = zip.extract(file, path(u"x/f.txt"_qs));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ZipError::Kind::DestinationExists);

    const ZipArchive::Entry folder = *zip.find(u"d/"_qs);
    ASSERT_EQ(folder.kind, ZipArchive::EntryKind::Directory);
    ASSERT_TRUE(zip.extract(folder, path(u"x/d"_qs)));
    EXPECT_TRUE(QFileInfo(path(u"x/d"_qs)).isDir());

    // Each link's text stays in the folder, but "1" made after "0" would lead out of it.
    ZipArchive links = openStored({ { u"in"_qs, "f.txt", {}, 0120777u }, { u"0"_qs, ".", {}, 0120777u },
        { u"1"_qs, "0/..", {}, 0120777u }, { u"out"_qs, "../../etc/passwd", {}, 0120777u },
        { u"abs"_qs, "/etc/passwd", {}, 0120777u } });
    // Mode 0120777 marks each entry as a Unix symbolic link; every one is refused, even those
    // whose text points inside the folder, and nothing is left at the target.
    for (const ZipArchive::Entry& link : links.entries()) {
        EXPECT_EQ(link.kind, ZipArchive::EntryKind::SymbolicLink) << link.path.toStdString();
        const QString target = path(u"x/"_qs + link.path);
        const auto made = links.extract(link, target);
        ASSERT_FALSE(made) << link.path.toStdString();
        EXPECT_EQ(made.error().kind, ZipError::Kind::UnsafeLink);
        EXPECT_FALSE(QFileInfo(target).isSymLink() || QFileInfo::exists(target)) << link.path.toStdString();
    }
}

TEST_F(ZipArchiveTest, NamesThatAreNotUtf8AreFoundByTheirListedPath)
{
    // Each name's bytes are also its entry's content, so reading an entry shows which raw name it
    // came from.
    const QList<QByteArray> names = {
        "caf\xC3\xA9", // valid UTF-8
        "caf\xE9", // Latin-1
        "\xF4\x9D\x9A\x9A", // past U+10FFFF
        "\xED\xA0\x80", // a surrogate
        "a\xC0\xAF"
        "b", // an overlong '/'
        "\xEF\xBF\xBD", // the replacement character itself
        "\xFF",
        "\xFE",
        "dir\x80/x.txt",
    };
    fixtures::writeFile(path(u"names.zip"_qs), fixtures::storedZipOfNames(names));
    auto opened = ZipArchive::open(path(u"names.zip"_qs));
    ASSERT_TRUE(opened);
    ZipArchive& zip = *opened;
    const QList<ZipArchive::Entry> entries = zip.entries();
    ASSERT_EQ(entries.size(), names.size());
    QSet<QString> paths;
    for (const ZipArchive::Entry& entry : entries) {
        paths.insert(entry.path);
        const auto found = zip.find(entry.path);
        ASSERT_TRUE(found) << entry.index;
        EXPECT_EQ(found->index, entry.index);
        EXPECT_EQ(zip.read(*found).value(), names[entry.index]);
    }
    // Decoded paths must stay distinct even where several names hold bytes that are not valid
    // UTF-8.
    EXPECT_EQ(paths.size(), names.size()) << "different names stay different";
    EXPECT_EQ(entries[0].path, u"caf\u00e9"_qs);
    // The real replacement character keeps its path, so invalid bytes must decode to something
    // else.
    EXPECT_EQ(entries[5].path, u"\ufffd"_qs);
    // A byte that is not text never becomes a path separator.
    EXPECT_EQ(entries[4].path.count(u'/'), 0);
    EXPECT_EQ(entries[8].path.section(u'/', 1), u"x.txt"_qs);
    // Neither the Latin-1 name read with a replacement character nor a lone surrogate finds an
    // entry.
    EXPECT_FALSE(zip.find(u"caf\ufffd"_qs));
    EXPECT_FALSE(zip.find(QString(QChar(0xD800))));
}
