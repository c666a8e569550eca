#include "core/model/ReadOnPlace.h"

#include <algorithm>
#include <optional>

namespace {

bool holds(qint64 first, qint64 reach, qint64 page)
{
    return first <= page && page <= reach;
}

} // namespace

ReadOnPlace::ReadOnPlace(qint64 start)
    : m_start(start)
{
    m_stretches.push_back({ start, start, false, true });
}

void ReadOnPlace::show(qint64 from, qint64 to, qint64 end)
{
    const qint64 first = std::min(from, to);
    const qint64 reach = std::max({ from, to, end });
    // A move that showed the way it went goes on from the stretch the view was in; so does one
    // within the pages that stretch spans.
    std::optional<std::size_t> into;
    const Stretch& view = m_stretches[m_view];
    if (from != to) {
        if (holds(view.first, view.reach, from)) {
            into = m_view;
        } else {
            for (std::size_t i = 0; i < m_stretches.size() && !into; ++i)
                if (holds(m_stretches[i].first, m_stretches[i].reach, from)) into = i;
        }
    } else if (first <= view.reach && reach >= view.first) {
        into = m_view;
    }
    if (into) {
        Stretch& s = m_stretches[*into];
        if (reach > s.reach) s.readOn = true;
        s.first = std::min(s.first, first);
        s.reach = std::max(s.reach, reach);
        m_view = *into;
    } else {
        m_stretches.push_back({ first, reach });
        m_view = m_stretches.size() - 1;
    }
    join(m_view);
    Stretch& now = m_stretches[m_view];
    if (now.readOn || holdsStart(now)) {
        for (Stretch& s : m_stretches)
            s.thread = false;
        now.thread = true;
    }
}

void ReadOnPlace::join(std::size_t& at)
{
    // Two stretches run on without a gap when the later one starts on a page the earlier showed
    // wholly; starting on the same page, when each shows the rest of it.
    const auto unbroken = [](const Stretch& a, const Stretch& b) {
        const Stretch& early = a.first < b.first || (a.first == b.first && a.reach >= b.reach) ? a : b;
        const Stretch& late = &early == &a ? b : a;
        return late.first < early.reach && (early.first < late.first || late.reach > late.first);
    };
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < m_stretches.size(); ++i) {
            if (i == at || !unbroken(m_stretches[at], m_stretches[i])) continue;
            Stretch& s = m_stretches[at];
            const Stretch& other = m_stretches[i];
            s.first = std::min(s.first, other.first);
            s.reach = std::max(s.reach, other.reach);
            s.readOn = s.readOn || other.readOn;
            s.thread = s.thread || other.thread;
            m_stretches.erase(m_stretches.begin() + qsizetype(i));
            if (i < at) --at;
            merged = true;
            break;
        }
    }
}

qint64 ReadOnPlace::place() const
{
    for (const Stretch& s : m_stretches)
        if (s.thread) return std::max(m_start, s.reach);
    return m_start;
}
