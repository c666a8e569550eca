/*
 * Provides the colours and padding of the button styles, and StyledButton, a QAbstractButton that
 * draws whichever style its variant holds. Each button owns a PressFeedback whose scale shrinks
 * the drawing while pressed; applyStyle replaces it whenever the style changes. sizeHint adds the
 * label size, contents margins and the style's padding. paintEvent applies the opacity and the
 * press scale, draws the style's background, then the symbol and text centred. Colours are looked
 * up from the current scheme and palette on every paint.
 */
#include "ui/ButtonStyles.h"

#include "ui/FocusRing.h"
#include "ui/SymbolIcons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// This gap between symbol and text is used in both labelSize and paintEvent, so the measured size
// and the drawn layout agree.
constexpr int symbolSpacing = 6;

// Overloaded merges lambdas into one visitor for std::visit. Every alternative of ButtonStyle
// needs a matching lambda, or the visit does not compile.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
// Clang before 17 deduces no aggregate's arguments without it (the fuzzing build uses clang).
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

QColor PrimaryButtonStyle::labelColor(ColorScheme scheme) const
{
    return scheme == ColorScheme::dark ? QColor(Qt::black) : QColor(Qt::white);
}

QColor PrimaryButtonStyle::fillColor(ColorScheme scheme) const
{
    return scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
}

QMarginsF PrimaryButtonStyle::padding() const
{
    // A small primary button adds 14 pixels left and right and 6 top and bottom. A large one adds
    // nothing.
    return large ? QMarginsF() : QMarginsF(14, 6, 14, 6);
}

QColor BorderedButtonStyle::fillColor(ColorScheme scheme) const
{
    // The secondary colour at 16 % opacity forms the tinted capsule.
    return Appearance::withOpacity(Appearance::secondary(scheme), 0.16);
}

QColor BorderedButtonStyle::labelColor(ColorScheme scheme) const
{
    return Appearance::primary(scheme);
}

StyledButton::StyledButton(ButtonStyle style, const QString& text, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(text);
    setAttribute(Qt::WA_Hover);
    FocusRing::setRadius(this, FocusRing::capsule);
    applyStyle();
    // These lambdas read m_feedback when the signal fires, so they reach whichever PressFeedback
    // applyStyle created most recently.
    connect(this, &QAbstractButton::pressed, this, [this] { m_feedback->setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { m_feedback->setPressed(false); });
}

void StyledButton::setButtonStyle(const ButtonStyle& style)
{
    m_style = style;
    applyStyle();
    updateGeometry();
    update();
}

void StyledButton::applyStyle()
{
    const bool icon = std::holds_alternative<PressScaleStyle>(m_style);
    // Deleting the old feedback also drops its scaleChanged connection, since Qt disconnects a
    // deleted QObject's connections.
    delete m_feedback;
    // Only PressScaleStyle gets the icon scale and duration; the other styles get the standard
    // ones.
    m_feedback = icon
        ? new PressFeedback(PressFeedback::iconScale, PressFeedback::iconDurationMs, this)
        : new PressFeedback(PressFeedback::standardScale, PressFeedback::standardDurationMs, this);
    connect(m_feedback, &PressFeedback::scaleChanged, this, [this] { update(); });
    // Per-widget cursor: it can never be left pushed when the button goes away under the pointer.
    if (icon)
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
}

void StyledButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

qreal StyledButton::drawOpacity() const
{
    // Outline and press-scale buttons keep full opacity even when disabled.
    if (std::holds_alternative<PrimaryButtonStyle>(m_style)) return PrimaryButtonStyle::opacity(isEnabled());
    if (std::holds_alternative<BorderedButtonStyle>(m_style))
        return BorderedButtonStyle::opacity(isEnabled());
    return 1.0;
}

QColor StyledButton::labelColor() const
{
    // The scheme is read on each call, so a switch between light and dark appearance shows on the
    // next paint.
    const ColorScheme scheme = Appearance::scheme(this);
    return std::visit(Overloaded {
                          [&](const PrimaryButtonStyle& s) { return s.labelColor(scheme); },
                          // The accent, as dark or light as text on the window needs.
                          [&](const OutlineButtonStyle&) {
                              return Appearance::withContrast(Appearance::accent(palette()),
                                  { palette().color(QPalette::Window) }, Appearance::textContrast);
                          },
                          [&](const PressScaleStyle&) { return palette().color(QPalette::WindowText); },
                          [&](const BorderedButtonStyle& s) { return s.labelColor(scheme); },
                      },
        m_style);
}

QSizeF StyledButton::labelSize() const
{
    const QFontMetricsF metrics(font());
    // An empty text adds no width or height, so a symbol-only button is just the symbol's square.
    qreal width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    qreal height = text().isEmpty() ? 0 : metrics.height();
    if (!m_symbol.isEmpty()) {
        const qreal side = metrics.height();
        // For example, text 40 wide and 16 high with a symbol gives 40 + 16 + 6 = 62 by 16.
        width += side + (text().isEmpty() ? 0 : symbolSpacing);
        height = qMax(height, side);
    }
    return { width, height };
}

QSize StyledButton::sizeHint() const
{
    QSizeF size = labelSize();
    const QMargins margins = contentsMargins();
    size += QSizeF(margins.left() + margins.right(), margins.top() + margins.bottom());
    // Primary uses its own padding, and Bordered borrows a small primary's 14/6 padding. Outline
    // and press-scale buttons get only margins and the label. For example, a 62×16 label in a
    // small primary button with no margins gives 90×28.
    if (const auto* primary = std::get_if<PrimaryButtonStyle>(&m_style)) {
        const QMarginsF pad = primary->padding();
        size += QSizeF(pad.left() + pad.right(), pad.top() + pad.bottom());
    } else if (std::holds_alternative<BorderedButtonStyle>(m_style)) {
        const QMarginsF pad = PrimaryButtonStyle { .large = false }.padding();
        size += QSizeF(pad.left() + pad.right(), pad.top() + pad.bottom());
    }
    // Rounding up keeps the label from being cut by a fraction of a pixel.
    return QSize(qCeil(size.width()), qCeil(size.height()));
}

void StyledButton::changeEvent(QEvent* event)
{
    // The colours depend on the enabled state and the palette, so those changes repaint. A font
    // change alters labelSize, so the layout is asked to re-query the size.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) update();
    if (event->type() == QEvent::FontChange) updateGeometry();
    QAbstractButton::changeEvent(event);
}

void StyledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawOpacity());
    // Translating to the centre, scaling and translating back shrinks the button toward its middle
    // rather than toward its top-left corner. At scale 1 nothing moves.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(m_feedback->scale(), m_feedback->scale());
    painter.translate(-centre);

    const QRectF frame = rect();
    // Half the height as the radius makes both ends semicircles.
    const qreal radius = frame.height() / 2;
    const ColorScheme scheme = Appearance::scheme(this);
    if (const auto* primary = std::get_if<PrimaryButtonStyle>(&m_style)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary->fillColor(scheme));
        painter.drawRoundedRect(frame, radius, radius);
    } else if (const auto* outline = std::get_if<OutlineButtonStyle>(&m_style)) {
        // Inset by half the line so the widget's bounds do not cut the outer half of the stroke.
        const qreal half = outline->lineWidth / 2;
        // For example, a line width of 2 on a 100×30 frame gives a capsule at (1, 1) sized 98×28.
        const QRectF capsule = frame.adjusted(half, half, -half, -half);
        // Softer than the solid accent of the focus ring, so that the button at rest is not taken
        // for a focused one.
        const QColor accent = Appearance::accent(palette());
        painter.setPen(QPen(Appearance::withOpacity(accent, 0.45), outline->lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    } else if (const auto* bordered = std::get_if<BorderedButtonStyle>(&m_style)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(bordered->fillColor(scheme));
        painter.drawRoundedRect(frame, radius, radius);
    }

    // The label, centred in the frame.
    const QSizeF label = labelSize();
    QPointF origin(frame.center().x() - label.width() / 2, frame.center().y() - label.height() / 2);
    const QColor color = labelColor();
    const QFontMetricsF metrics(font());
    if (!m_symbol.isEmpty()) {
        // The symbol's side is rounded to whole pixels for the pixmap. The painter's device pixel
        // ratio is passed along with it.
        const int side = qRound(metrics.height());
        const QPixmap pixmap
            = SymbolIcons::tinted(m_symbol, side, color, painter.device()->devicePixelRatioF());
        // The symbol is centred vertically on the frame by itself, not aligned to the label's top.
        painter.drawPixmap(QPointF(origin.x(), frame.center().y() - side / 2.0), pixmap);
        origin.rx() += side + (text().isEmpty() ? 0 : symbolSpacing);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        // The text rectangle runs from after the symbol to the frame's right edge. Left alignment
        // and a single line keep the text right beside the symbol.
        painter.drawText(QRectF(origin, QSizeF(frame.right() - origin.x(), label.height())),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}
