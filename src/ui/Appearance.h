#pragma once
// Light or dark look of a widget, and the system colours the components draw with.
#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>

class QWidget;

enum class ColorScheme { light, dark };

namespace Appearance {

// Qt 6.4 has no colour-scheme API: a dark window background means the dark scheme. The app's own
// appearance setting applies by setting a palette, so following the palette follows the setting too.
ColorScheme scheme(const QPalette& palette);
ColorScheme scheme(const QWidget* widget);

// The platform's accent colour (the palette's highlight).
QColor accent(const QPalette& palette);
// Standard text colours of a scheme: primary is the label colour, secondary the dimmed one.
QColor primary(ColorScheme scheme);
QColor secondary(ColorScheme scheme);
// The system green of the completed step bar.
QColor systemGreen();

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

// The relative luminance of an opaque colour (0 for black, 1 for white), and the contrast ratio
// of two opaque colours (1 to 21), as accessibility guidelines define them.
qreal relativeLuminance(const QColor& color);
qreal contrastRatio(const QColor& a, const QColor& b);

// `color` (made opaque) when it stands `minimum`:1 from every one of `neighbours` (opaque colours),
// otherwise made darker or lighter by as little as that takes; the most distinct shade when none does.
QColor withContrast(const QColor& color, const QList<QColor>& neighbours, qreal minimum);

// The contrast `text`, in `color` and `font`, shows on the opaque `surface` as the screen draws it
// at `ratio` device pixels a pixel: the strokes of small type are smoothed into the surface and
// show fainter than their colour. Measured on the cores of the strokes: the tenth of the pixels
// drawn that stand out most.
qreal drawnContrast(
    const QString& text, const QColor& color, const QFont& font, qreal ratio, const QColor& surface);
// `color` (made opaque) when `text` drawn in it stands `minimum`:1 from `surface`, otherwise made
// darker or lighter by as little as that takes.
QColor withDrawnContrast(const QString& text, const QColor& color, const QFont& font, qreal ratio,
    const QColor& surface, qreal minimum);

// The contrast secondary text keeps with the surfaces it sits on, and large text or a chip's label.
inline constexpr qreal textContrast = 4.5;
inline constexpr qreal largeTextContrast = 3;

// The palette's secondary text colour (its placeholder text, as the screens draw dimmed text) laid
// over the window background and made to stand `textContrast`:1 from the window, the fields' base
// and a card's tinted surface.
QColor readableSecondary(const QPalette& palette);
// Keeps the secondary text of `root` and everything in it readable in whatever palette it gets.
// Called again once widgets built elsewhere (and styled there) have joined it, they follow too.
void keepSecondaryReadable(QWidget* root);

// The system red of an error message, made to stand `textContrast`:1 from the window and the
// fields' base of `palette`.
QColor errorText(const QPalette& palette);
// Draws `widget`'s text in `errorText`, following the scheme of whatever palette it gets.
void showAsError(QWidget* widget);

// `top` painted over the opaque `below`: the opaque colour that shows.
QColor opaqueOver(const QColor& top, const QColor& below);

// Premultiplied `top` laid over premultiplied `below`, as painting it on top would.
inline QRgb over(QRgb top, QRgb below)
{
    const int keep = 255 - qAlpha(top);
    return qRgba(qRed(top) + qRed(below) * keep / 255, qGreen(top) + qGreen(below) * keep / 255,
        qBlue(top) + qBlue(below) * keep / 255, qAlpha(top) + qAlpha(below) * keep / 255);
}

} // namespace Appearance
