#pragma once
// Where a session's reading can go on from without skipping a word. The view shows stretches of
// the book, each unbroken from its first page to its reach (the first page not wholly shown in it);
// the place is the reach of the last stretch the view was in that goes on from the session's start
// or that reading went on forward in (from where a link or a jump landed, say). A stretch only
// looked at (the ending peeked at, pages read backwards from a jump) never carries the place over
// the pages between.
#include <QtGlobal>

#include <cstddef>
#include <vector>

class ReadOnPlace {
public:
    explicit ReadOnPlace(qint64 start);

    // The view's first page went from `from` to `to`, showing all between, or with `from` == `to`
    // only where it landed (or it stayed within its page); the view now shows up to `end`, the first
    // page it does not show wholly (`to` or further).
    void show(qint64 from, qint64 to, qint64 end);

    // Never before the start.
    qint64 place() const;

private:
    struct Stretch {
        qint64 first;
        qint64 reach;
        // Reading went on forward in it.
        bool readOn = false;
        // The last stretch the view was in that holds the start or that reading went on in.
        bool thread = false;
    };
    bool holdsStart(const Stretch& s) const { return s.first <= m_start && m_start <= s.reach; }
    // Merges into stretch `at` every stretch that runs on from it without a gap.
    void join(std::size_t& at);

    std::vector<Stretch> m_stretches;
    std::size_t m_view = 0;
    qint64 m_start;
};
