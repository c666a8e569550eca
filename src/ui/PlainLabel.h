#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A label that shows its text as written (never as rich text) in a font of the given pixel size.
QLabel* plainLabel(const QString& text, int pixels, QFont::Weight weight, QWidget* parent);
