#pragma once
// Where a reader is, and how far its jumps have carried it past what was read. A jump (a link
// followed, Home or End, the scroll bar dragged) lands without reading: the pages between where it
// left and where it lands are skipped, so the page reading has got to stays where it was, and
// reading on from the landing place counts page by page from there.
#include <QtGlobal>

#include <optional>

struct ReadingPlace {
    // The page shown; none before the first.
    std::optional<qint64> page;
    // The pages the jumps have passed over, counted forwards (negative after jumps back).
    qint64 skipped = 0;

    // Moves to `to`: by a jump, or else by reading the way there.
    void moveTo(qint64 to, bool jumped)
    {
        if (jumped && page) skipped += to - *page;
        page = to;
    }
};
