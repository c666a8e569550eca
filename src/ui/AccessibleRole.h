#pragma once
// The role assistive technology is told a widget plays, where Qt would call it a plain container
// (a "filler"): a window of our own, a tool bar, a line of text, a region that scrolls.
#include <QAccessible>

class QWidget;

namespace AccessibleRole {

// Takes effect for a widget not yet seen by assistive technology, which naming it already counts
// as: set it as the widget is made, before its name.
void set(QWidget* widget, QAccessible::Role role);

} // namespace AccessibleRole
