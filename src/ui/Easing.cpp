#include "ui/Easing.h"

#include <QPointF>
#include <cmath>
#include <numbers>

namespace Easing {
namespace {

QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

double omega()
{
    return 2 * std::numbers::pi / springResponse;
}

qreal springCurve(qreal progress)
{
    if (progress >= 1) return 1;
    return springPosition(progress * springDurationMs() / 1000.0);
}

} // namespace

QEasingCurve easeOut()
{
    return bezier(0, 0, 0.58, 1);
}
QEasingCurve easeInOut()
{
    return bezier(0.42, 0, 0.58, 1);
}

double springPosition(double seconds)
{
    if (seconds <= 0) return 0;
    const double w = omega();
    const double wd = w * std::sqrt(1 - springDamping * springDamping);
    const double envelope = std::exp(-springDamping * w * seconds);
    return 1 - envelope * (std::cos(wd * seconds) + springDamping * w / wd * std::sin(wd * seconds));
}

int springDurationMs()
{
    // The envelope bounds the deviation; 0.1 % of the travel is below a pixel for any row jump.
    static const int ms = int(std::ceil(std::log(1000.0) / (springDamping * omega()) * 1000));
    return ms;
}

QEasingCurve spring()
{
    QEasingCurve curve;
    curve.setCustomType(springCurve);
    return curve;
}

} // namespace Easing
