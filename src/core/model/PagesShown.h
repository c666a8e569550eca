#pragma once
// The pages of a book a session has shown, each counted once however often it comes back into view.
// A move of up to about a screen brings every page between where it left and where it lands into
// view; a longer one (a link, Home or End) shows only where it lands.
#include <QtGlobal>

#include <map>

class PagesShown {
public:
    // Pages `from` to `to` (either way round) came into view by one move; `from` == `to` for a move
    // that shows only where it lands.
    void show(qint64 from, qint64 to);

    qint64 count() const { return m_count; }
    bool contains(qint64 page) const;

private:
    // Runs of shown pages, first to last, neither overlapping nor touching.
    std::map<qint64, qint64> m_runs;
    qint64 m_count = 0;
};
