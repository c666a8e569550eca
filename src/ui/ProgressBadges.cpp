#include "ui/ProgressBadges.h"

#include "core/model/SessionProgress.h"
#include "ui/Appearance.h"
#include "ui/DesignTokens.h"

#include <QPainter>
#include <cmath>

namespace {

// Ten million seconds is months of reading: more than any goal, small enough for any integer.
constexpr double maxSeconds = 1e7;

} // namespace

qint64 PageIndicator::shownPage() const
{
    const qint64 limit = std::max(total, 0);
    return std::clamp<qint64>(qint64(page) + 1, 0, limit);
}

double PageIndicator::fraction() const
{
    return total >= 1 ? double(shownPage()) / total : 0;
}

QString PageIndicator::text() const
{
    return QStringLiteral("%1/%2").arg(shownPage()).arg(total);
}

QString PageIndicator::accessibilityLabel() const
{
    return QStringLiteral("Page %1 of %2").arg(shownPage()).arg(total);
}

qint64 TimeIndicator::remainingSeconds() const
{
    if (!(remaining > 0)) return 0; // also catches not-a-number
    return qint64(std::ceil(std::min(remaining, maxSeconds)));
}

double TimeIndicator::fraction() const
{
    if (!(total > 0)) return 0;
    const double ratio = remaining / total;
    if (std::isnan(ratio)) return 0;
    return std::clamp(ratio, 0.0, 1.0);
}

// The same whole seconds as the spoken text, so the two never disagree.
QString TimeIndicator::text() const
{
    return GoalTime::format(double(remainingSeconds()));
}

QString TimeIndicator::accessibilityText() const
{
    const qint64 s = remainingSeconds();
    return QStringLiteral("%1 minutes %2 seconds remaining").arg(s / 60).arg(s % 60);
}

ProgressBadge::ProgressBadge(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(ringSize, ringSize);
}

void ProgressBadge::setIndicator(const PageIndicator& indicator)
{
    m_fraction = indicator.fraction();
    m_text = indicator.text();
    m_textSize = 9;
    m_time = false;
    setAccessibleName(indicator.accessibilityLabel());
    update();
}

void ProgressBadge::setIndicator(const TimeIndicator& indicator)
{
    m_fraction = indicator.fraction();
    m_text = indicator.text();
    m_textSize = 8;
    m_time = true;
    setAccessibleName(indicator.accessibilityText());
    update();
}

// The ring is worked out pixel by pixel rather than stroked: Qt's raster engine hands a stroke
// this fine to its worker threads, which would wake them each second the time badge counts down.
QImage ProgressBadge::ringImage(qreal ratio, QColor track, QColor arc, double fraction)
{
    const int side = qRound(ringSize * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    const qreal radius = ringSize / 2.0 * ratio;
    const qreal halfWidth = lineWidth / 2 * ratio;
    constexpr double turn = 2 * M_PI;
    const double sweep = std::clamp(fraction, 0.0, 1.0) * turn;
    const QRgb trackColour = qPremultiply(track.rgba());
    const QRgb arcColour = qPremultiply(arc.rgba());
    const auto scaled = [](QRgb c, double by) {
        return qRgba(
            qRound(qRed(c) * by), qRound(qGreen(c) * by), qRound(qBlue(c) * by), qRound(qAlpha(c) * by));
    };
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const qreal dx = x + 0.5 - radius;
            const qreal dy = y + 0.5 - radius;
            const qreal distance = std::hypot(dx, dy);
            // Area covered, approximated by the distance of the pixel's centre to the line's edges.
            const double ring = std::clamp(halfWidth - std::abs(distance - radius) + 0.5, 0.0, 1.0);
            if (ring <= 0) {
                line[x] = 0;
                continue;
            }
            // From 12 o'clock clockwise; the arc's square ends are softened over one pixel too.
            double along = 0;
            if (sweep >= turn) {
                along = 1;
            } else if (sweep > 0) {
                const double angle = std::atan2(dx, -dy);
                for (const double a : { angle, angle + turn, angle - turn }) {
                    const double inside = std::min(a, sweep - a) * distance;
                    along = std::max(along, std::clamp(inside + 0.5, 0.0, 1.0));
                }
            }
            const double arcCover = ring * along;
            line[x] = Appearance::over(scaled(arcColour, arcCover), scaled(trackColour, ring));
        }
    }
    return image;
}

void ProgressBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const ColorScheme scheme = Appearance::scheme(this);
    const QRectF ring(0, 0, ringSize, ringSize);

    const QColor track = Appearance::withOpacity(Appearance::secondary(scheme), 0.2);
    const QColor arc = Appearance::accent(palette());
    const qreal ratio = painter.device()->devicePixelRatioF();
    const double shown = m_fraction > 0 ? m_fraction : 0;
    if (m_ring.isNull() || m_ringTrack != track || m_ringArc != arc || m_ringFraction != shown
        || m_ring.devicePixelRatio() != ratio) {
        m_ring = ringImage(ratio, track, arc, shown);
        m_ringTrack = track;
        m_ringArc = arc;
        m_ringFraction = shown;
    }
    painter.drawImage(ring.topLeft(), m_ring);

    QFont font = FontTokens::body(m_textSize);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Appearance::primary(scheme));
    painter.drawText(ring, Qt::AlignCenter, m_text);
}
