#pragma once
// The keys that move a view by the page, for a scroll area whose focus stays on a control.
class QScrollBar;

namespace ScrollKeys {

// Moves `bar` as `key` would a view: Page Up and Down, Home and End, and, with `arrows`, Up and Down
// by a line. Whether the key is one of them.
bool scroll(QScrollBar* bar, int key, bool arrows);

} // namespace ScrollKeys
