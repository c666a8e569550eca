#pragma once
// Page numbers from the reader's scroll position.
#include <QtGlobal>

namespace ReaderMath {

// The 0-based page shown at a scrolled fraction (0 to 1) of a book of pageCount pages.
qint64 page(double fraction, qint64 pageCount);

} // namespace ReaderMath
