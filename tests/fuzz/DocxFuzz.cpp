#include "FuzzArchive.h"

#include "core/documents/DOCXParser.h"
#include "core/reader/ReaderHTML.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // An archive or a list of entries goes through the whole reader; anything else is read as
    // document.xml, which reaches the XML reading without the archive around it.
    if (!input.startsWith("PK") && !input.startsWith("==")) {
        if (const auto blocks = DOCXParser::collectParagraphs(input)) (void)ReaderHTML::docxHTML(*blocks);
        return 0;
    }
    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path = fuzz::writeFile(dir.filePath(u"in.docx"_qs), fuzz::archiveFrom(input));
    if (auto document = DOCXParser::parse(path)) FUZZ_CHECK(!document->text.isEmpty());
    return 0;
}
