/*
 * Turns word, picture and PDF page counts into a book's page total, and decides whether imported
 * text can be read.
 */
#include "core/model/BookPages.h"

namespace BookPages {

qint64 totalPages(qint64 wordCount, BookFormat)
{
    if (wordCount <= 0) return 1;
    // Rounds up: 400 words make 1 page, 401 make 2.
    return wordCount / wordsPerPage + (wordCount % wordsPerPage ? 1 : 0);
}

qint64 totalPages(qint64 wordCount, qint64 picturePages, BookFormat format)
{
    if (picturePages <= 0) return totalPages(wordCount, format);
    // Without words only the pictures count, so 0 words and 3 pictures give 3 pages, not 4.
    return (wordCount > 0 ? totalPages(wordCount, format) : 0) + picturePages;
}

qint64 totalPagesForPdf(qint64 pdfPageCount, BookFormat)
{
    return std::max<qint64>(1, pdfPageCount);
}

std::expected<void, BookImportError> validate(const QString& text, qint64 wordCount, qint64 picturePages)
{
    if (picturePages > 0) return {};
    if (text.trimmed().isEmpty() || wordCount < 1) return std::unexpected(BookImportError::unreadable);
    return {};
}

} // namespace BookPages
