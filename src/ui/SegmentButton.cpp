#include "ui/SegmentButton.h"

#include "ui/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

SegmentButton::SegmentButton(const QString& text, QWidget* parent)
    : SegmentButton(QIcon(), text, parent)
{
}

SegmentButton::SegmentButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent)
{
    setCheckable(true);
    connect(this, &QAbstractButton::toggled, this, &SegmentButton::recolour);
}

void SegmentButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // What it lies on has another palette: the fill is picked again against it.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !m_recolouring)
        recolour();
}

namespace {

// The symbol in the label's colour: as the theme draws it (dark, say, on a dark segment) it may
// not show.
void tintIcon(QStyleOptionButton& option, qreal devicePixelRatio)
{
    if (option.icon.isNull()) return;
    QPixmap glyph = option.icon.pixmap(option.iconSize, devicePixelRatio);
    QPainter tint(&glyph);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(glyph.rect(), option.palette.color(QPalette::ButtonText));
    tint.end();
    option.icon = QIcon(glyph);
}

} // namespace

void SegmentButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!isChecked()) {
        tintIcon(option, devicePixelRatioF());
        painter.drawControl(QStyle::CE_PushButton, option);
        return;
    }
    // The segment as the others look, with the fill inset on it: the focus ring round the
    // segment lies next to the same colours as round any other.
    option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
    option.state |= QStyle::State_Raised;
    option.palette = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    painter.drawPrimitive(QStyle::PE_PanelButtonCommand, option);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? m_fill.darker(115) : m_fill);
    const QRectF thumb = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    painter.drawRoundedRect(thumb, 3, 3);
    option.palette = palette();
    tintIcon(option, devicePixelRatioF());
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void SegmentButton::recolour()
{
    m_recolouring = true;
    if (!isChecked()) {
        // The style's own look, in the palette of what it lies on.
        setPalette(QPalette());
    } else {
        const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
        // A little over 3:1 from the other segments, whose shading the style takes from these.
        m_fill = Appearance::withContrast(Appearance::accent(around),
            { around.color(QPalette::Button), around.color(QPalette::Light), around.color(QPalette::Midlight),
                around.color(QPalette::Window) },
            Appearance::largeTextContrast + 0.3);
        QPalette own;
        own.setColor(QPalette::ButtonText,
            Appearance::withContrast(around.color(QPalette::HighlightedText), { m_fill, m_fill.darker(115) },
                Appearance::textContrast));
        setPalette(own);
    }
    m_recolouring = false;
    update();
}
