#pragma once
// How many pages a book has, and whether imported text is readable at all.
#include "core/model/Book.h"

#include <expected>

enum class BookImportError { unreadable };

namespace BookPages {
// The rule pages are counted by, raised whenever counting changes: a library stored by an older one
// is counted again by this one.
inline constexpr qint64 countRule = 1;
// The words a page holds.
constexpr qint64 wordsPerPage = 400;
// One page per 400 words, rounded up, at least one page; the format does not change it.
qint64 totalPages(qint64 wordCount, BookFormat format);
// A book of text and pictures: its text's pages, where it has words, and a page for each picture;
// at least one page.
qint64 totalPages(qint64 wordCount, qint64 picturePages, BookFormat format);
// A PDF keeps its own page count, at least one.
qint64 totalPagesForPdf(qint64 pdfPageCount, BookFormat format);
// A book is readable with text or, lacking any, with pictures.
std::expected<void, BookImportError> validate(const QString& text, qint64 wordCount, qint64 picturePages = 0);
} // namespace BookPages
