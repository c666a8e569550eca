#pragma once
// Tomelio's own question whether reading sessions may hold the keyboard. The answer is stored
// by AccessibilityTrust and announced with a permissions refresh.
class QMessageBox;

namespace AccessibilityPrompt {

// Shows the question without waiting for it; raises it when it is already up.
void show();

// The question while it is up (tests answer it).
QMessageBox* current();

} // namespace AccessibilityPrompt
