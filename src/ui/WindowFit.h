#pragma once
// Keeps a top-level window within the available area of its screen, so that a small or scaled
// display never opens it with controls beyond the screen's edge: each time it shows, and when it
// moves to another screen, its size and minimum size are held to that area less the window's frame,
// and its frame is moved inside the area. What the window holds scrolls or reflows into the room.
#include <QSize>

class QWidget;

namespace WindowFit {

// Starts keeping `window` (a top-level widget) within its screen.
void install(QWidget* window);
// The minimum size `window` asks for, held to its screen's available area.
void setMinimumSize(QWidget* window, QSize minimum);
// Resizes `window` to `size`, held to its screen's available area.
void resize(QWidget* window, QSize size);
// Holds `window` to its screen's available area now.
void fit(QWidget* window);

} // namespace WindowFit
