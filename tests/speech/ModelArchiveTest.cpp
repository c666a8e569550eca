#include "ModelTarball.h"

#include "speech/ModelArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

const QString top = QStringLiteral("kokoro-multi-lang-v1_0");

TarEntry file(const QString& path, const QByteArray& data)
{
    return { path, data, TarEntry::Type::file, {}, 0 };
}
TarEntry folder(const QString& path)
{
    return { path, {}, TarEntry::Type::folder, {}, 0 };
}

// A tar of one old-style GNU sparse file whose header declares `size` bytes and lists no data at
// all: the whole file is one hole.
QByteArray allHoleTar(const QByteArray& path, qint64 size)
{
    QByteArray header(512, '\0');
    const auto put = [&](int at, const QByteArray& field) { header.replace(at, field.size(), field); };
    put(0, path);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, "00000000000"); // no data blocks
    put(136, "00000000000");
    put(156, "S");
    put(257, "ustar  ");
    put(483, QByteArray::number(size, 8).rightJustified(11, '0')); // the file's real size
    put(148, "        ");
    int sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
    return header + QByteArray(1024, '\0');
}

struct Unpack {
    QTemporaryDir dir;
    QString target() const { return dir.filePath("target"); }

    std::expected<void, QString> run(
        const QList<TarEntry>& entries, const std::atomic<bool>* cancelled = nullptr)
    {
        return runOn(tarball::build(entries), cancelled);
    }
    std::expected<void, QString> runOn(const QByteArray& bytes, const std::atomic<bool>* cancelled = nullptr)
    {
        QFile archive(dir.filePath("model.tar.bz2"));
        if (bytes.isEmpty() || !archive.open(QIODevice::WriteOnly) || archive.write(bytes) != bytes.size())
            return std::unexpected(QStringLiteral("the test archive could not be made"));
        archive.close();
        QDir().mkpath(target());
        return ModelArchive::unpack(archive.fileName(), target(), top, ModelArchive::Limits(), cancelled);
    }
    QStringList written() const
    {
        QStringList found;
        QDirIterator it(target(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(target()).relativeFilePath(it.next());
        found.sort();
        return found;
    }
};

TEST(ModelArchive, OnlyTheExpectedTopFolderAndWholeFilesAreUnpacked)
{
    using Type = TarEntry::Type;
    const struct {
        const char* name;
        QList<TarEntry> entries;
        const char* error; // empty: unpacks into `files`
        QStringList files;
    } cases[] = {
        { "the expected folder", { folder(top + "/"), file(top + "/model.onnx", "onnx") }, "",
            { "model.onnx" } },
        { "two top folders merging",
            { file(top + "/model.onnx", "onnx"), file("other/voices.bin", "voices") }, "outside its folder",
            {} },
        { "a top folder of another name", { file("kokoro-en-v0_19/model.onnx", "onnx") },
            "outside its folder", {} },
        // A hole after data is read back as zeros.
        { "a file that ends in a hole", { { top + "/voices.bin", "data", Type::sparse, {}, 4096 } }, "",
            { "voices.bin" } },
        // Read back as a folder that declares 4096 bytes, whose zeros would be read as the end of
        // the archive, so that the rest would go unread.
        { "a file named as a folder",
            { file(top + "/x/", QByteArray(4096, '\0')), file(top + "/model.onnx", "onnx"),
                file("other/voices.bin", "voices") },
            "damaged", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unpack u;
        const auto result = u.run(c.entries);
        if (*c.error == '\0') {
            ASSERT_TRUE(result) << result.error().toStdString();
            EXPECT_EQ(u.written(), c.files);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().contains(c.error)) << result.error().toStdString();
        }
    }

    // A file that is nothing but hole would come out empty.
    Unpack u;
    const auto result = u.runOn(allHoleTar((top + "/voices.bin").toUtf8(), qint64(1) << 30));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().contains("damaged")) << result.error().toStdString();
}

TEST(ModelArchive, AFailedWriteNamesTheSystemsReason)
{
    Unpack u;
    const QByteArray bytes = tarball::build({ file(top + "/model.onnx", QByteArray(300 * 1024, 'm')) });
    QFile archive(u.dir.filePath("model.tar.bz2"));
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly) && archive.write(bytes) == bytes.size());
    archive.close();
    ASSERT_TRUE(QDir().mkpath(u.target()));

    // A file size limit fails the write part-way, as a full disk does.
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = ModelArchive::unpack(archive.fileName(), u.target(), top, {});
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
        QStringLiteral("The voice model could not be written: %1")
            .arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
}

TEST(ModelArchive, AStoppedUnpackEndsWithoutWriting)
{
    Unpack u;
    const std::atomic<bool> stopped { true };
    const auto result = u.run(tarball::modelLayout(), &stopped);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().contains("stopped")) << result.error().toStdString();
    EXPECT_TRUE(u.written().isEmpty());
}

} // namespace
