#pragma once
// The animation curves the components share.
#include <QEasingCurve>

namespace Easing {

// Cubic Bézier ease-out (0, 0, 0.58, 1).
QEasingCurve easeOut();
// Cubic Bézier ease-in-out (0.42, 0, 0.58, 1).
QEasingCurve easeInOut();

// A damped spring with a response of 0.28 s and a damping fraction of 0.85, as a curve over
// `springDurationMs`: the time after which it stays within 0.1 % of its target.
QEasingCurve spring();
inline constexpr double springResponse = 0.28;
inline constexpr double springDamping = 0.85;
int springDurationMs();
// Position of the spring (0 at rest, 1 at the target) after `seconds`.
double springPosition(double seconds);

} // namespace Easing
