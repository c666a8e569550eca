/*
 * Builds a label fixed to plain text, overriding only its font's pixel size and weight.
 */
#include "ui/PlainLabel.h"

#include <QLabel>

QLabel* plainLabel(const QString& text, int pixels, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}
