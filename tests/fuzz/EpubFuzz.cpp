#include "FuzzArchive.h"

#include "core/documents/EPUBParser.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path
        = fuzz::writeFile(dir.filePath(u"book.epub"_qs), fuzz::archiveFrom(fuzz::bytes(data, size)));
    if (auto book = EPUBParser::parse(path)) FUZZ_CHECK(!book->title.isEmpty());
    (void)EPUBParser::coverData(path);

    const QString bundle = dir.filePath(u"book"_qs);
    const auto unpacked = EPUBParser::extractBundle(path, bundle);
    // Nothing lands beside the book folder, not even a half-unpacked one, and no link is made.
    for (const QString& made : fuzz::everythingBelow(dir.path())) {
        FUZZ_CHECK(made == path || made == bundle || made.startsWith(bundle + u'/'));
        FUZZ_CHECK(!QFileInfo(made).isSymLink());
    }
    if (!unpacked) {
        FUZZ_CHECK(!QFileInfo::exists(bundle));
        return 0;
    }
    (void)EPUBParser::hasSpineContent(bundle);
    (void)EPUBParser::readManifest(bundle);
    if (auto sections = EPUBParser::faithfulSections(bundle)) {
        // Style sheets are named relative to the book folder and stay in it.
        for (const QUrl& css : sections->cssFileURLs) {
            const QUrl at = QUrl::fromLocalFile(bundle + u'/').resolved(css);
            FUZZ_CHECK(at.isLocalFile() && QDir::cleanPath(at.toLocalFile()).startsWith(bundle + u'/'));
        }
    }
    return 0;
}
