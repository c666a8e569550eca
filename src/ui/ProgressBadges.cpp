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

void ProgressBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const ColorScheme scheme = Appearance::scheme(this);
    const QRectF ring(0, 0, ringSize, ringSize);

    QPen track(Appearance::withOpacity(Appearance::secondary(scheme), 0.2), lineWidth, Qt::SolidLine,
        Qt::FlatCap, Qt::MiterJoin);
    track.setMiterLimit(10);
    painter.setPen(track);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);

    if (m_fraction > 0) {
        QPen arc = track;
        arc.setColor(Appearance::accent(palette()));
        painter.setPen(arc);
        // Qt angles run counter-clockwise from 3 o'clock in 1/16 degree.
        painter.drawArc(ring, 90 * 16, -qRound(m_fraction * 360 * 16));
    }

    QFont font = FontTokens::body(m_textSize);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Appearance::primary(scheme));
    painter.drawText(ring, Qt::AlignCenter, m_text);
}
