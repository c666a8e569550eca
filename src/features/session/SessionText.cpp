/*
 * Supplies the text and tint pieces that the session cards share. font() starts from the body font
 * token and sets a weight; secondaryLabel() builds a dimmed plain-text label; paintTint() fills a
 * widget's whole rect with a rounded translucent colour taken from that same palette role.
 */
#include "features/session/SessionText.h"

#include "ui/Appearance.h"
#include "ui/DesignTokens.h"

#include <QLabel>
#include <QPainter>

namespace SessionText {

QFont font(int px, QFont::Weight weight)
{
    QFont f = FontTokens::body(px);
    f.setWeight(weight);
    return f;
}

QLabel* secondaryLabel(const QString& text, int px, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so characters in titles that look like markup are shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(px));
    // A role rather than a fixed colour, so the label follows the appearance setting.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

void paintTint(QWidget* widget, qreal radius)
{
    // Meant to be called from the widget's own paintEvent, the only place a QPainter may open on a
    // widget.
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::withOpacity(widget->palette().color(QPalette::PlaceholderText), 0.08));
    painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

} // namespace SessionText
