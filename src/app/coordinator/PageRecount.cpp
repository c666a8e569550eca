#include "app/coordinator/PageRecount.h"

#include "core/documents/EPUBParser.h"
#include "core/documents/PlainText.h"

#include <QDir>
#include <QFileInfo>
#include <QtNumeric>

namespace {

// The pages the import would count for this book now, where what it counts from is still there.
std::optional<qint64> pagesNow(const PersistedBook& entry, const QString& libraryFolder)
{
    const Book& book = entry.book;
    switch (book.format) {
    case BookFormat::pdf:
        // A PDF keeps its own page count, which no rule has changed.
        return std::nullopt;
    case BookFormat::epub: {
        // Pictures leave nothing in the stored text: the book is read again from its copy.
        const QString name = book.fileName.value_or(QString());
        if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
            return std::nullopt;
        const QString path = QDir(libraryFolder).filePath(name);
        if (!QFileInfo(path).isFile()) return std::nullopt;
        const auto epub = EPUBParser::parse(path);
        if (!epub || !BookPages::validate(epub->text, epub->wordCount, epub->picturePages))
            return std::nullopt;
        return BookPages::totalPages(epub->wordCount, epub->picturePages, BookFormat::epub);
    }
    case BookFormat::docx:
    case BookFormat::article: {
        // Their stored text is the text their words were counted in.
        const auto text = entry.text.read();
        if (!text || text->trimmed().isEmpty()) return std::nullopt;
        return BookPages::totalPages(PlainText::wordCount(*text), book.format);
    }
    }
    return std::nullopt;
}

} // namespace

namespace PageRecount {

qint64 samePlace(qint64 current, qint64 oldTotal, qint64 newTotal)
{
    newTotal = std::max<qint64>(newTotal, 1);
    if (current <= 0 || oldTotal <= 0) return 0;
    if (current >= oldTotal) return newTotal;
    qint64 product = 0;
    const qint64 scaled = qMulOverflow(current, newTotal, &product)
        ? qint64(double(current) / double(oldTotal) * double(newTotal))
        : product / oldTotal;
    return std::min(scaled, newTotal - 1);
}

bool bringUpToDate(PersistedState& state, const QString& libraryFolder)
{
    // A newer rule's counts are kept as they are.
    if (state.pageCountRule >= BookPages::countRule) return false;
    for (PersistedBook& entry : state.books) {
        const auto pages = pagesNow(entry, libraryFolder);
        Book& book = entry.book;
        if (!pages || *pages == book.totalPages) continue;
        book.currentPage = samePlace(book.currentPage, book.totalPages, *pages);
        book.totalPages = std::max<qint64>(*pages, 1);
    }
    // A book whose count could not be made again keeps the one it has.
    state.pageCountRule = BookPages::countRule;
    return true;
}

} // namespace PageRecount
