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

struct Unpack {
    QTemporaryDir dir;
    QString target() const { return dir.filePath("target"); }

    std::expected<void, QString> run(
        const QList<TarEntry>& entries, const std::atomic<bool>* cancelled = nullptr)
    {
        const QByteArray bytes = tarball::build(entries);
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
        // A hole after data is read back as zeros; a file that is nothing but hole is not.
        { "a file that ends in a hole", { { top + "/voices.bin", "data", Type::sparse, {}, 4096 } }, "",
            { "voices.bin" } },
        { "a file all hole", { { top + "/voices.bin", {}, Type::sparse, {}, 1 << 30 } }, "damaged", {} },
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
