#include "ui/ProgressBadges.h"

#include "core/model/SessionProgress.h"
#include "ui/AccessibleRoles.h"
#include "ui/Appearance.h"
#include "ui/DesignTokens.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace {

// Ten million seconds is months of reading: more than any goal, small enough for any integer.
constexpr double maxSeconds = 1e7;

// A badge to assistive technology: a progress bar named by its spoken text, with the page or the
// seconds as its value.
class BadgeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BadgeAccessible(ProgressBadge* badge)
        : QAccessibleWidget(badge, QAccessible::ProgressBar)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return badge()->text();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return badge()->value(); }
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return badge()->maximum(); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    ProgressBadge* badge() const { return static_cast<ProgressBadge*>(widget()); }
};

QAccessibleInterface* badgeAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("ProgressBadge") && object->isWidgetType())
        return new BadgeAccessible(static_cast<ProgressBadge*>(object));
    return nullptr;
}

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

namespace {

// Whether the badge or a widget it lies in moving, showing or changing its look may change what
// lies beneath the badge.
bool changesWhatLiesBeneath(QEvent::Type type)
{
    switch (type) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ZOrderChange:
        return true;
    default:
        return false;
    }
}

} // namespace

ProgressBadge::ProgressBadge(QWidget* parent)
    : QWidget(parent)
{
    [[maybe_unused]] static const bool accessible = [] {
        QAccessible::installFactory(badgeAccessible);
        return true;
    }();
    setFixedSize(ringSize, ringSize);
    // Opaque, it is drawn alone: Qt would otherwise draw every widget under it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    watchAncestors();
}

void ProgressBadge::setIndicator(const PageIndicator& indicator)
{
    setAccessibleName(indicator.accessibilityLabel());
    setValues(indicator.fraction(), indicator.text(), 9, false, double(indicator.shownPage()),
        double(std::max(indicator.total, 0)));
}

void ProgressBadge::setIndicator(const TimeIndicator& indicator)
{
    setAccessibleName(indicator.accessibilityText());
    setValues(indicator.fraction(), indicator.text(), 8, true, double(indicator.remainingSeconds()),
        indicator.total > 0 ? std::min(indicator.total, maxSeconds) : 0.0);
}

void ProgressBadge::setValues(
    double fraction, const QString& text, int textSize, bool time, double value, double maximum)
{
    const double before = m_value;
    const bool wasTime = m_time;
    m_maximum = maximum;
    m_value = std::clamp(value, 0.0, maximum);
    // Every page is announced; a countdown only as its whole minutes change, so that a screen
    // reader never speaks over the book every second.
    const bool announced
        = time ? !wasTime || std::ceil(before / 60) != std::ceil(m_value / 60) : wasTime || before != m_value;
    if (announced) AccessibleRoles::announceValue(this, m_value);
    // The rail sets the same values whenever anything on the screen changes.
    if (fraction == m_fraction && text == m_text && textSize == m_textSize && time == m_time) return;
    m_fraction = fraction;
    m_text = text;
    m_textSize = textSize;
    m_time = time;
    m_askedToPaint = true;
    update();
}

void ProgressBadge::watchAncestors()
{
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors))
        if (ancestor) ancestor->removeEventFilter(this);
    m_ancestors.clear();
    for (QWidget* w = isWindow() ? nullptr : parentWidget(); w;
         w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        m_ancestors.append(w);
    }
    m_beneathChanged = true;
}

bool ProgressBadge::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        watchAncestors();
    else if (changesWhatLiesBeneath(event->type()))
        m_beneathChanged = true;
    return QWidget::event(event);
}

bool ProgressBadge::eventFilter(QObject* watched, QEvent* event)
{
    if (changesWhatLiesBeneath(event->type())) m_beneathChanged = true;
    switch (event->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        break;
    case QEvent::Paint:
        // A widget it lies in drew around it: what lies under it may have been drawn anew too
        // (Qt leaves the badge's own square out of what its parents draw).
        if (!m_renderingBeneath) {
            auto* ancestor = static_cast<QWidget*>(watched);
            const QRect area(mapTo(ancestor, QPoint(0, 0)), size());
            const QRect drawn = static_cast<QPaintEvent*>(event)->region().boundingRect();
            if (drawn.adjusted(-1, -1, 1, 1).intersects(area)) m_beneathChanged = true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QImage ProgressBadge::renderBeneath(qreal ratio)
{
    QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // From the window down to the badge: each widget on the way without its children, then those
    // of its children stacked under the next one on the way, whole.
    QList<QWidget*> path;
    for (QWidget* w = this; w; w = w->isWindow() ? nullptr : w->parentWidget())
        path.prepend(w);
    QWidget* top = path.first();
    const QPoint origin = mapTo(top, QPoint(0, 0));
    QPainter painter(&image);
    m_renderingBeneath = true;
    const auto draw = [&](QWidget* w, QWidget::RenderFlags flags) {
        // The badge's square in w's own coordinates.
        const QPoint at = w == top ? origin : origin - w->mapTo(top, QPoint(0, 0));
        const QRect area = QRect(at, size()) & w->rect();
        if (!area.isEmpty()) w->render(&painter, area.topLeft() - at, QRegion(area), flags);
    };
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        draw(path[i], i == 0 ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        for (QObject* child : path[i]->children()) {
            if (child == path[i + 1]) break;
            auto* under = qobject_cast<QWidget*>(child);
            if (under && !under->isWindow() && under->isVisible()) draw(under, QWidget::DrawChildren);
        }
    }
    m_renderingBeneath = false;
    return image;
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
    const qreal deviceRatio = devicePixelRatioF();
    // Drawn for anything but a new value of its own, it may be that something beneath changed.
    if (m_beneathChanged || !m_askedToPaint || m_beneath.isNull()
        || m_beneath.devicePixelRatio() != deviceRatio) {
        m_beneath = renderBeneath(deviceRatio);
        m_beneathChanged = false;
    }
    m_askedToPaint = false;
    QPainter painter(this);
    // Every pixel, as the widgets under it would have left it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), m_beneath);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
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
