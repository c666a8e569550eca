#include "VoiceArchiveFuzz.h"

#include "speech/ModelArchive.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// An entry's path as it was archived (up to a zero byte) in parts, the empty and "." ones left
// out.
QStringList partsOf(const QByteArray& name)
{
    QStringList parts;
    for (const QString& part : QString::fromUtf8(name.constData()).split(u'/', Qt::SkipEmptyParts)) {
        if (part != u".") parts << part;
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const bool raw = fuzz::isRawArchive(input);
    const QList<fuzz::ArchiveEntry> entries = raw ? QList<fuzz::ArchiveEntry>() : fuzz::tarEntries(input);
    const QByteArray bytes = raw ? input : fuzz::buildTar(entries, input.startsWith('z'));
    if (bytes.isEmpty()) return 0;

    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString archive = fuzz::writeFile(dir.filePath(u"in.tar"_qs), bytes);
    const QString out = dir.filePath(u"out"_qs);
    FUZZ_CHECK(QDir().mkpath(out));
    ModelArchive::Limits limits;
    limits.maxEntries = 200;
    limits.maxBytes = 1 << 20;
    const auto unpacked = ModelArchive::unpack(archive, out, u"kokoro"_qs, limits);

    // Nothing lands beside the target folder, and no link is ever made.
    FUZZ_CHECK(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        == (QStringList { u"in.tar"_qs, u"out"_qs }));
    qint64 total = 0;
    for (const QString& made : fuzz::everythingBelow(out)) {
        const QFileInfo info(made);
        FUZZ_CHECK(!info.isSymLink() && (info.isDir() || info.isFile()));
        if (!info.isFile()) continue;
        // A hard link would give one file two names.
        struct stat status;
        FUZZ_CHECK(::lstat(QFile::encodeName(made).constData(), &status) == 0 && status.st_nlink == 1);
        total += info.size();
    }
    FUZZ_CHECK(total <= limits.maxBytes);
    if (!unpacked || raw) return 0;

    // A whole unpack of a known list: every entry was read, all below the one top folder, and each
    // file written is exactly the bytes of an entry of its path. A link or special file may only
    // come through as what the tar holds in its place: a hard link without a target is written as
    // an empty plain file.
    for (const fuzz::ArchiveEntry& e : entries) {
        const QStringList parts = partsOf(e.name);
        FUZZ_CHECK(!parts.isEmpty() && parts.first() == u"kokoro");
    }
    for (const QString& made : fuzz::everythingBelow(out)) {
        if (!QFileInfo(made).isFile()) continue;
        const QStringList parts = QStringList { u"kokoro"_qs } + QDir(out).relativeFilePath(made).split(u'/');
        QFile file(made);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // A sparse file is whole only with its hole written out; a hard link's target is written up
        // to a zero byte, and one left empty is an empty file.
        FUZZ_CHECK(std::ranges::any_of(entries, [&](const fuzz::ArchiveEntry& e) {
            if (partsOf(e.name) != parts) return false;
            switch (e.kind) {
            case 'p':
                return content.size() == e.data.size() + 4096 && content.startsWith(e.data);
            case 'h':
                return content.isEmpty() && qstrlen(e.data.constData()) == 0;
            default:
                return content == e.data;
            }
        }));
    }
    return 0;
}
