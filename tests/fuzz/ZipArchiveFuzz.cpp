#include "FuzzSupport.h"

#include "core/zip/ZipArchive.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path = fuzz::writeFile(dir.filePath(u"in.zip"_qs), fuzz::bytes(data, size));
    ZipLimits limits;
    limits.maxEntrySize = 1 << 20;
    limits.maxTotalSize = 4 << 20;
    auto archive = ZipArchive::open(path, limits);
    if (!archive) return 0;
    const QString out = dir.filePath(u"out"_qs);
    FUZZ_CHECK(QDir().mkpath(out));
    int n = 0;
    for (const ZipArchive::Entry& entry : archive->entries()) {
        FUZZ_CHECK(archive->find(entry.path).has_value());
        if (auto content = archive->read(entry)) FUZZ_CHECK(content->size() <= limits.maxEntrySize);
        // A link may only be made where its destination stays in the folder.
        (void)archive->extract(entry, QDir(out).filePath(QString::number(n++)));
        FUZZ_CHECK(archive->totalBytesRead() <= limits.maxTotalSize);
    }
    for (const QString& made : fuzz::everythingBelow(out))
        FUZZ_CHECK(fuzz::staysInside(made, out));
    return 0;
}
