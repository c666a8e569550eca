#pragma once
// The text and tile looks the session screen's cards share.
#include <QFont>

class QLabel;
class QWidget;

namespace SessionText {

// The system font at a pixel size and weight.
QFont font(int px, QFont::Weight weight = QFont::Normal);
// A plain-text label in the dimmed colour of whichever look it is shown in, following a change.
QLabel* secondaryLabel(const QString& text, int px, QWidget* parent);
// The rounded fill of tiles and rows: the dimmed text colour at 8 %.
void paintTint(QWidget* widget, qreal radius);

} // namespace SessionText
