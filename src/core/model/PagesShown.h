#pragma once
// The pages of a book a session has shown, each counted once however often it comes back into view,
// and where reading stopped. A move of up to about a screen brings every page between where it left
// and where it lands into view; a longer one (a link, Home or End) shows only where it lands.
#include <QtGlobal>

#include <map>
#include <optional>

class PagesShown {
public:
    // Pages `from` to `to` (either way round) came into view by one move; `from` == `to` for a move
    // that shows only where it lands. `to` is where the view now rests.
    void show(qint64 from, qint64 to);

    qint64 count() const { return m_count; }
    bool contains(qint64 page) const;
    // Where reading stopped: where the last move of up to a screen left the view (a jump away
    // afterwards, to a note or the end, leaves it), or none before any such move.
    std::optional<qint64> stop() const { return m_stop; }

private:
    // Runs of shown pages, first to last, neither overlapping nor touching.
    std::map<qint64, qint64> m_runs;
    qint64 m_count = 0;
    std::optional<qint64> m_stop;
};
