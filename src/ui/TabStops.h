#pragma once
// Tab and Shift+Tab step over a region as one stop: coming in, the region itself takes the focus
// (not its first or last inner control); from anywhere inside it they go straight to the next (or
// previous) control outside it. For a reader whose page holds any number of links, so that the
// controls around the page stay a few presses away and the page does not scroll to a link.
class QWidget;

namespace TabStops {

void passOver(QWidget* region);

} // namespace TabStops
