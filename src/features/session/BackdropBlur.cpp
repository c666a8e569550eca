#include "features/session/BackdropBlur.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// The snapshot is blurred small and scaled up again, which softens it further and stays cheap.
constexpr int shrink = 4;
constexpr qreal blurRadius = 10;
// The window's property that keeps what lay behind it when it appeared.
constexpr char behindWindowKey[] = "tomelio.behindWindow";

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

QColor tint(BackdropBlur::Material material, bool dark)
{
    const int alpha = material == BackdropBlur::Material::hudWindow ? 200 : 150;
    return dark ? QColor(40, 40, 44, alpha) : QColor(246, 246, 248, alpha);
}

} // namespace

BackdropBlur::BackdropBlur(Material material, double opacity, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
    , m_opacity(opacity)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void BackdropBlur::setMaterial(Material material)
{
    m_material = material;
    update();
}

void BackdropBlur::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

double BackdropBlur::alphaValue() const
{
    return std::isnan(m_opacity) ? 0.0 : std::clamp(m_opacity, 0.0, 1.0);
}

void BackdropBlur::setMask(std::optional<QLinearGradient> mask)
{
    m_mask = std::move(mask);
    update();
}

void BackdropBlur::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    captureBackdrop();
}

void BackdropBlur::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible()) captureBackdrop();
}

void BackdropBlur::captureBackdrop()
{
    // What lies behind the window; a platform that cannot show it leaves the material alone.
    QScreen* screen = this->screen();
    QWidget* top = window();
    if (!screen || width() <= 0 || height() <= 0) return;
    // Once the window is on screen a grab shows the window itself (after a book switch, the
    // session before); what lies behind it is what was there when it first appeared.
    const bool onScreen = top->windowHandle() && top->windowHandle()->isExposed();
    QPixmap behind = top->property(behindWindowKey).value<QPixmap>();
    if (behind.isNull() || !onScreen) {
        const QPoint origin = top->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
        behind = screen->grabWindow(0, origin.x(), origin.y(), top->width(), top->height());
        if (!onScreen && !behind.isNull()) top->setProperty(behindWindowKey, behind);
    }
    const QRect area(
        mapTo(top, QPoint(0, 0)) * behind.devicePixelRatio(), size() * behind.devicePixelRatio());
    if (behind.isNull()) {
        m_backdrop = QPixmap();
        return;
    }
    // Scaled back up once here: painting then only copies it. Smooth scaling runs on the global
    // thread pool, and a paint that waits for busy workers freezes the window.
    m_backdrop = QPixmap::fromImage(
        blurred(behind.copy(area)).scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_backdrop.setDevicePixelRatio(behind.devicePixelRatio());
}

void BackdropBlur::paintEvent(QPaintEvent*)
{
    const double alpha = alphaValue();
    if (alpha <= 0) return;
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        if (!m_backdrop.isNull()) p.drawPixmap(QPoint(0, 0), m_backdrop);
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
