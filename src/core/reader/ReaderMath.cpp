#include "core/reader/ReaderMath.h"

#include <algorithm>
#include <cmath>

namespace ReaderMath {

qint64 page(double fraction, qint64 pageCount)
{
    // A page's start, k / pageCount, times pageCount may come out a hair below k: it is page k.
    const double product = fraction * double(pageCount) + 1e-9;
    const qint64 last = std::max<qint64>(pageCount - 1, 0);
    if (std::isnan(product)) return 0;
    if (product >= double(last)) return last;
    if (product <= 0) return 0;
    return std::clamp<qint64>(qint64(std::trunc(product)), 0, last);
}

} // namespace ReaderMath
