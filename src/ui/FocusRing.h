#pragma once
// The keyboard focus ring every screen shares: an outline in the accent colour around the control
// that has the keyboard focus, drawn over its window so that it looks the same on every control and
// is never hidden by the control's own painting. It shows once the focus moves by keyboard (Tab,
// Backtab, a shortcut) and goes when a click moves the focus; a control the keyboard focuses is
// scrolled into view, and kept there while the layout around it changes. Its colour is picked
// from what lies around it, so that it shows on a light surface and on a filled button alike.
#include <QColor>
#include <QList>

class QWidget;

namespace FocusRing {

// A corner radius that follows the control's shorter side: a capsule or a circle.
inline constexpr qreal capsule = 1e6;
// The radius of controls that name none.
inline constexpr qreal defaultRadius = 6;
// How far the ring reaches beyond the control's edge, and into it.
inline constexpr int outside = 2;
inline constexpr int inside = 1;

// The contrast the ring keeps with the surface around the control and with the control's own edge.
inline constexpr qreal minimumContrast = 3;

// The ring's colour next to `neighbours` (opaque colours): the accent when it stands out from every
// one of them by a little more than `minimumContrast`, otherwise the accent made darker or lighter
// by as little as that takes; the most distinct shade when none does.
QColor ringColor(const QColor& accent, const QList<QColor>& neighbours);

// Rings every control inside `root` (a screen or a dialog) while it has the keyboard focus; Return
// and Enter press a focused button from then on (ButtonKeys).
void install(QWidget* root);
// Gives `control` the focus as its screen opens, and shows the ring round it from the first frame,
// as though the keyboard had put it there: the screen shows where the keys go before any is
// pressed. A click takes the ring away as it always does.
void giveOnOpen(QWidget* control);
// The corner radius of the ring around `control`, the same as the control's own shape.
void setRadius(QWidget* control, qreal radius);
// Rings `frame`, the field that `control` sits in, rather than the bare control.
void setFrame(QWidget* control, QWidget* frame);

// The ring is the only sign of the focus on `control` (a spin box, a time or a framed field):
// the style draws its frame as it does without the focus, rather than outlining it in the accent
// colour right inside the ring.
void replaceStyleSign(QWidget* control);

// The control the ring is drawn around now; none while no ring shows.
QWidget* ringed();

} // namespace FocusRing
