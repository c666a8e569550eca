/*
 * Records shown pages as a map of runs keyed by first page, with runs that neither overlap nor
 * touch. count is kept in step: each run merged away is subtracted and the merged run is added.
 * contains looks at the last run starting at or before the page.
 */
#include "core/model/PagesShown.h"

#include <algorithm>
#include <limits>

namespace {

// Pages in first..last, saturating: a report is outside input.
qint64 span(qint64 first, qint64 last)
{
    qint64 width = 0;
    // A width of max would overflow when 1 is added.
    if (qSubOverflow(last, first, &width) || width == std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    return width + 1;
}

} // namespace

void PagesShown::show(qint64 from, qint64 to)
{
    qint64 first = std::min(from, to);
    qint64 last = std::max(from, to);
    // Merge with every run that overlaps or touches first..last.
    auto it = m_runs.upper_bound(first);
    if (it != m_runs.begin()) {
        auto before = std::prev(it);
        // The run 3..5 with show(6,8) touches it and merges into 3..8.
        if (before->second >= first || before->second + 1 == first) it = before;
    }
    while (it != m_runs.end() && (it->first <= last || it->first - 1 == last)) {
        first = std::min(first, it->first);
        last = std::max(last, it->second);
        m_count -= span(it->first, it->second);
        it = m_runs.erase(it);
    }
    m_runs.emplace(first, last);
    // The count saturates at max instead of wrapping.
    if (qAddOverflow(m_count, span(first, last), &m_count)) m_count = std::numeric_limits<qint64>::max();
}

bool PagesShown::contains(qint64 page) const
{
    auto it = m_runs.upper_bound(page);
    // With the run 3..8, page 8 is found and page 9 is not.
    return it != m_runs.begin() && std::prev(it)->second >= page;
}
