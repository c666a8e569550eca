#pragma once
// The desktop's file dialog for book files, window-modal over its parent.
#include <QStringList>
#include <functional>

class QWidget;

namespace BookFilePicker {
// "Books (*.[eE][pP][uU][bB] …)": the three book extensions in any letter case.
QString nameFilter();
// Opens the dialog and reports the chosen files (none when cancelled).
void open(QWidget* parent, bool multiple, std::function<void(QStringList)> done);
} // namespace BookFilePicker
