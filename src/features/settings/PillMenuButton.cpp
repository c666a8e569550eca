/*
 * Draws a QToolButton as a capsule. It has a window-coloured fill whose corner radius is half its
 * height, the text left-aligned, and a tinted up-down chevron against the right padding. sizeHint
 * measures the text, a gap and the chevron, then adds the padding. The fixed size policy holds the
 * button to exactly that size, and InstantPopup opens the menu on any press.
 */
#include "features/settings/PillMenuButton.h"

#include "features/session/SessionText.h"
#include "ui/FocusRing.h"
#include "ui/SymbolIcons.h"

#include <QPainter>

namespace {
constexpr int chevronSize = 12;
constexpr int spacing = 8;
const QMargins padding(16, 8, 16, 8);
} // namespace

PillMenuButton::PillMenuButton(QWidget* parent)
    : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setFont(SessionText::font(15, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::setRadius(this, FocusRing::capsule);
}

QSize PillMenuButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text()) + spacing + chevronSize;
    const int height = std::max(metrics.height(), chevronSize);
    // For example, text 100 px wide in a font 18 px high gives 120 × 18, and 152 × 34 with the
    // padding.
    return QSize(width, height).grownBy(padding);
}

void PillMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    // The half-pixel inset keeps the antialiased edge inside the widget instead of clipping it.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);

    const QRect inner = rect().marginsRemoved(padding);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(
        inner.adjusted(0, 0, -(spacing + chevronSize), 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    const QPixmap chevron = SymbolIcons::tinted(QStringLiteral("chevron.up.chevron.down"), chevronSize,
        palette().color(QPalette::PlaceholderText), devicePixelRatioF());
    // QRect::right() is one less than left plus width, hence the + 1 that puts the chevron flush
    // with the inner edge.
    painter.drawPixmap(
        QPoint(inner.right() + 1 - chevronSize, inner.center().y() - chevronSize / 2 + 1), chevron);
}
