#pragma once
// Where a reader is, and what its last move brought into view. A move of up to about a screen shows
// every page between where it left and where it lands; a longer one (a link, Home or End, a long drag)
// shows only where it lands, passing over the rest unseen.
#include <QtGlobal>

#include <optional>

struct ReadingPlace {
    // The page shown; none before the first.
    std::optional<qint64> page;

    // Moves to `to`, by a move of more than about a screen or not; answers the page the pages
    // brought into view start from (`to` itself when only `to` is shown).
    qint64 moveTo(qint64 to, bool beyondScreen)
    {
        const qint64 from = beyondScreen || !page ? to : *page;
        page = to;
        return from;
    }
};
