#pragma once
// Tab and Shift+Tab step over a region as one stop: from anywhere inside it they go straight to
// the next (or previous) control outside it. For a reader whose page holds any number of links,
// so that the controls around the page stay a few presses away.
class QWidget;

namespace TabStops {

void passOver(QWidget* region);

} // namespace TabStops
