#include "core/zip/ZipArchive.h"

#include "QtPrinters.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    EXPECT_FALSE(zip->find(u"OEBPS/chapter%201.xhtml"_qs));
}

TEST_F(ZipArchiveTest, RefusesWhatIsNotAWholeArchive)
{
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
    ZipArchive zip = openStored({ { u"bad.txt"_qs, "hello", 0x12345678u, {} } });
    auto bad = zip.read(*zip.find(u"bad.txt"_qs));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ZipError::Kind::ChecksumMismatch);

    const QString target = path(u"bad.txt"_qs);
    auto extracted = zip.extract(*zip.find(u"bad.txt"_qs), target);
    ASSERT_FALSE(extracted);
    EXPECT_FALSE(QFileInfo::exists(target)); // the half-written file is gone
}

TEST_F(ZipArchiveTest, SizeLimitsStopHostileArchives)
{
    const QList<StoredEntry> entries = { { u"a"_qs, QByteArray(3000, 'a'), {}, {} },
        { u"b"_qs, QByteArray(3000, 'b'), {}, {} }, { u"c"_qs, QByteArray(10, 'c'), {}, {} } };
    ZipArchive perEntry = openStored(entries, ZipLimits { 2000, 1 << 20, 10 });
    EXPECT_EQ(perEntry.read(*perEntry.find(u"a"_qs)).error().kind, ZipError::Kind::TooLarge);
    EXPECT_TRUE(perEntry.read(*perEntry.find(u"c"_qs)));

    ZipArchive total = openStored(entries, ZipLimits { 1 << 20, 5000, 10 });
    EXPECT_TRUE(total.read(*total.find(u"a"_qs)));
    EXPECT_EQ(total.read(*total.find(u"b"_qs)).error().kind, ZipError::Kind::TooLarge);

    fixtures::writeFile(path(u"many.zip"_qs), fixtures::storedZip(entries));
    auto many = ZipArchive::open(path(u"many.zip"_qs), ZipLimits { 1 << 20, 1 << 20, 2 });
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().kind, ZipError::Kind::TooManyEntries);
}

TEST_F(ZipArchiveTest, ExtractsFilesAndOnlyContainedLinks)
{
    ZipArchive zip = openStored({ { u"f.txt"_qs, "data", {}, {} }, { u"in"_qs, "f.txt", {}, 0120777u },
        { u"out"_qs, "../../etc/passwd", {}, 0120777u }, { u"abs"_qs, "/etc/passwd", {}, 0120777u } });
    const QList<ZipArchive::Entry> entries = zip.entries();
    EXPECT_EQ(entries[1].kind, ZipArchive::EntryKind::SymbolicLink);
    QDir(dir.path()).mkpath(u"x"_qs);
    ASSERT_TRUE(zip.extract(entries[0], path(u"x/f.txt"_qs)));
    EXPECT_EQ(QFile(path(u"x/f.txt"_qs)).size(), 4);

    auto again = zip.extract(entries[0], path(u"x/f.txt"_qs));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ZipError::Kind::DestinationExists);

    ASSERT_TRUE(zip.extract(entries[1], path(u"x/in"_qs)));
    EXPECT_EQ(QFileInfo(path(u"x/in"_qs)).symLinkTarget(), QFileInfo(path(u"x/f.txt"_qs)).absoluteFilePath());
    EXPECT_EQ(zip.extract(entries[2], path(u"x/out"_qs)).error().kind, ZipError::Kind::UnsafeLink);
    EXPECT_EQ(zip.extract(entries[3], path(u"x/abs"_qs)).error().kind, ZipError::Kind::UnsafeLink);
    EXPECT_FALSE(QFileInfo(path(u"x/out"_qs)).isSymLink());
}
