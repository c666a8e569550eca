#pragma once
// A menu that the keyboard opens (Space or Return on its button, the menu key) starts with its
// first item highlighted, so that the arrow keys and Return act from there; one that the pointer
// opens shows no highlight until the pointer moves over an item.
class QMenu;

namespace KeyboardMenu {

void highlightFirstWhenKeyed(QMenu* menu);

} // namespace KeyboardMenu
