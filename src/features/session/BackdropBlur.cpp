#include "features/session/VisualEffectBlur.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace {

// The snapshot is blurred small and drawn scaled up, which softens it further and stays cheap.
constexpr int shrink = 4;
constexpr qreal blurRadius = 10;

QImage blurred(const QPixmap& snapshot)
{
    const QPixmap small
        = snapshot.scaled(snapshot.size() / shrink, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QGraphicsScene scene;
    auto* item = scene.addPixmap(small);
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(blurRadius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    QImage out(small.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), small.size()));
    return out;
}

QColor tint(VisualEffectBlur::Material material, bool dark)
{
    const int alpha = material == VisualEffectBlur::Material::hudWindow ? 200 : 150;
    return dark ? QColor(40, 40, 44, alpha) : QColor(246, 246, 248, alpha);
}

} // namespace

VisualEffectBlur::VisualEffectBlur(Material material, double opacity, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
    , m_opacity(opacity)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void VisualEffectBlur::setMaterial(Material material)
{
    m_material = material;
    update();
}

void VisualEffectBlur::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

double VisualEffectBlur::alphaValue() const
{
    return std::isnan(m_opacity) ? 0.0 : std::clamp(m_opacity, 0.0, 1.0);
}

void VisualEffectBlur::setMask(std::optional<QLinearGradient> mask)
{
    m_mask = std::move(mask);
    update();
}

void VisualEffectBlur::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    captureBackdrop();
}

void VisualEffectBlur::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible()) captureBackdrop();
}

void VisualEffectBlur::captureBackdrop()
{
    // What lies behind the window; a platform that cannot show it leaves the material alone.
    QScreen* screen = this->screen();
    if (!screen || width() <= 0 || height() <= 0) return;
    const QPoint origin = mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    const QPixmap snapshot = screen->grabWindow(0, origin.x(), origin.y(), width(), height());
    m_backdrop = snapshot.isNull() ? QPixmap() : QPixmap::fromImage(blurred(snapshot));
}

void VisualEffectBlur::paintEvent(QPaintEvent*)
{
    const double alpha = alphaValue();
    if (alpha <= 0) return;
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_backdrop.isNull()) p.drawPixmap(rect(), m_backdrop);
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        p.fillRect(rect(), tint(m_material, dark));
        if (m_mask) {
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(rect(), *m_mask);
        }
    }
    QPainter painter(this);
    painter.setOpacity(alpha);
    painter.drawImage(QPoint(0, 0), layer);
}
