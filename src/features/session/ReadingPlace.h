#pragma once
// Where a reader is, and what its last move brought into view. A move of up to about a screen shows
// every page between where it left and where it lands; a longer one (a link, Home or End, a long drag)
// shows only where it lands, passing over the rest unseen.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// What begins a reader's screen, for listening to start there: the view's place as a share of the
// book (0 to 1, as its pages count it) and the text from the first line wholly in view on.
struct ScreenStart {
    // About this many characters of the text are taken: enough to find it in the book.
    static constexpr int textLength = 160;

    double share = 0;
    QString text;
};
// Asks a reader what begins its screen; the answer comes later, on the GUI thread, none while the
// reader cannot tell.
using ScreenStartQuery = std::function<void(std::function<void(std::optional<ScreenStart>)> answer)>;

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
