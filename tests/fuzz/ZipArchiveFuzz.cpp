#include "FuzzArchive.h"

#include "core/zip/ZipArchive.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // A built archive is known entry by entry, so what is read can be checked against it.
    QList<fuzz::ArchiveEntry> added;
    const bool built = !input.startsWith("PK");
    const QByteArray bytes = built ? fuzz::buildArchive(fuzz::splitEntries(input), &added) : input;

    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path = fuzz::writeFile(dir.filePath(u"in.zip"_qs), bytes);
    ZipLimits limits;
    limits.maxEntrySize = 1 << 20;
    limits.maxTotalSize = 4 << 20;
    auto archive = ZipArchive::open(path, limits);
    if (!archive) return 0;
    const QList<ZipArchive::Entry> entries = archive->entries();
    if (built) FUZZ_CHECK(entries.size() == added.size());
    const QString out = dir.filePath(u"out"_qs);
    FUZZ_CHECK(QDir().mkpath(out));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipArchive::Entry& entry = entries[i];
        const auto found = archive->find(entry.path);
        FUZZ_CHECK(found.has_value());
        // libzip refuses a repeated name, so each built entry is found as itself.
        if (built) FUZZ_CHECK(found->index == entry.index);
        const auto content = archive->read(entry);
        if (content) FUZZ_CHECK(content->size() <= limits.maxEntrySize);
        if (built && added[i].kind != 'd') {
            FUZZ_CHECK(entry.kind
                    == (added[i].kind == 'l' ? ZipArchive::EntryKind::SymbolicLink
                                             : ZipArchive::EntryKind::File)
                || entry.path.endsWith(u'/'));
            FUZZ_CHECK(content && *content == added[i].data);
        }
        const auto extracted = archive->extract(entry, QDir(out).filePath(QString::number(i)));
        if (entry.kind == ZipArchive::EntryKind::SymbolicLink)
            FUZZ_CHECK(!extracted && extracted.error().kind == ZipError::Kind::UnsafeLink);
        FUZZ_CHECK(archive->totalBytesRead() <= limits.maxTotalSize);
    }
    // No link is ever made, so nothing can lead out of the folder.
    for (const QString& made : fuzz::everythingBelow(out))
        FUZZ_CHECK(!QFileInfo(made).isSymLink());
    return 0;
}
