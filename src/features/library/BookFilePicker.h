#pragma once
// The desktop's file dialog for book files, window-modal over its parent.
#include <QStringList>
#include <functional>

class QFileDialog;
class QWidget;

namespace BookFilePicker {
// "Books (*.[eE][pP][uU][bB] …)": the three book extensions in any letter case.
QString nameFilter();
// The dialog, set up for book files: titled, filtered, its accept button always "Add".
QFileDialog* make(QWidget* parent, bool multiple);
// Opens the dialog and reports the chosen files (none when cancelled).
void open(QWidget* parent, bool multiple, std::function<void(QStringList)> done);
} // namespace BookFilePicker
