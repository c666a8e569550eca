#include "features/session/BackdropBlur.h"

#include "core/ProcessMemory.h"
#include "ui/Appearance.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QThreadPool>
#include <QWindow>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The snapshot is blurred small and scaled up again, which softens it further and stays cheap.
constexpr int shrink = 4;
// Three box blurs in a row come close to a Gaussian one.
constexpr int boxRadius = 3;
constexpr int boxPasses = 3;
// The window's property that keeps what lay behind it when it appeared.
constexpr char behindWindowKey[] = "tomelio.behindWindow";
// The same, taken by whoever made the window before it was made.
constexpr char givenBehindKey[] = "tomelio.givenBehindWindow";
// The window's property that keeps the last blurred picture made in it, and the one that says
// what it is a picture of.
constexpr char sharedPictureKey[] = "tomelio.sharedBlur";
constexpr char sharedPictureOfKey[] = "tomelio.sharedBlurOf";

using Pixel = std::array<int, 4>; // premultiplied blue, green, red, alpha

Pixel unpack(QRgb p)
{
    return { qBlue(p), qGreen(p), qRed(p), qAlpha(p) };
}

QRgb pack(const Pixel& p)
{
    return qRgba(p[2], p[1], p[0], p[3]);
}

// `image` made `size` large by averaging the pixels each new one covers.
QImage shrunk(const QImage& image, QSize size)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    const bool direct
        = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const bool opaque = image.format() == QImage::Format_RGB32;
    for (int y = 0; y < size.height(); ++y) {
        const int y0 = y * image.height() / size.height();
        const int y1 = std::max(y0 + 1, (y + 1) * image.height() / size.height());
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int x0 = x * image.width() / size.width();
            const int x1 = std::max(x0 + 1, (x + 1) * image.width() / size.width());
            Pixel sum {};
            for (int sy = y0; sy < y1; ++sy) {
                const auto* source = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
                for (int sx = x0; sx < x1; ++sx) {
                    QRgb p = direct ? source[sx] : qPremultiply(image.pixel(sx, sy));
                    if (opaque) p |= 0xff000000;
                    const Pixel c = unpack(p);
                    for (int i = 0; i < 4; ++i)
                        sum[i] += c[i];
                }
            }
            const int count = (y1 - y0) * (x1 - x0);
            for (int& channel : sum)
                channel /= count;
            line[x] = pack(sum);
        }
    }
    return out;
}

// One box blur along a row or column of `count` pixels `stride` apart, edges repeated.
void boxBlur(QRgb* first, int count, int stride, std::vector<Pixel>& scratch)
{
    scratch.resize(count);
    for (int i = 0; i < count; ++i)
        scratch[i] = unpack(first[i * stride]);
    const int width = 2 * boxRadius + 1;
    Pixel sum {};
    for (int k = -boxRadius; k <= boxRadius; ++k)
        for (int c = 0; c < 4; ++c)
            sum[c] += scratch[std::clamp(k, 0, count - 1)][c];
    for (int i = 0; i < count; ++i) {
        Pixel p;
        for (int c = 0; c < 4; ++c)
            p[c] = sum[c] / width;
        first[i * stride] = pack(p);
        const Pixel& leaving = scratch[std::clamp(i - boxRadius, 0, count - 1)];
        const Pixel& entering = scratch[std::clamp(i + boxRadius + 1, 0, count - 1)];
        for (int c = 0; c < 4; ++c)
            sum[c] += entering[c] - leaving[c];
    }
}

void blur(QImage& image)
{
    std::vector<Pixel> scratch;
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    const int stride = int(image.bytesPerLine() / sizeof(QRgb));
    for (int pass = 0; pass < boxPasses; ++pass) {
        for (int y = 0; y < image.height(); ++y)
            boxBlur(bits + y * stride, image.width(), 1, scratch);
        for (int x = 0; x < image.width(); ++x)
            boxBlur(bits + x, image.height(), stride, scratch);
    }
}

// The tint laid over every pixel, as painting it on top would.
void tintOver(QImage& image, QColor tint)
{
    const QRgb over = qPremultiply(tint.rgba());
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = Appearance::over(over, line[x]);
    }
}

// `image` scaled up to `size`, bilinear.
QImage enlarged(const QImage& image, QSize size)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    struct Tap {
        int from;
        int to;
        int weight; // of `to`, in 1/256
    };
    const auto taps = [](int source, int target) {
        std::vector<Tap> out(target);
        for (int i = 0; i < target; ++i) {
            const double at = std::clamp((i + 0.5) * source / target - 0.5, 0.0, double(source - 1));
            const int from = int(at);
            out[i] = { from, std::min(from + 1, source - 1), int((at - from) * 256) };
        }
        return out;
    };
    const std::vector<Tap> columns = taps(image.width(), size.width());
    const std::vector<Tap> rows = taps(image.height(), size.height());
    for (int y = 0; y < size.height(); ++y) {
        const auto* top = reinterpret_cast<const QRgb*>(image.constScanLine(rows[y].from));
        const auto* bottom = reinterpret_cast<const QRgb*>(image.constScanLine(rows[y].to));
        const int wy = rows[y].weight;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const Tap& t = columns[x];
            const Pixel a = unpack(top[t.from]);
            const Pixel b = unpack(top[t.to]);
            const Pixel c = unpack(bottom[t.from]);
            const Pixel d = unpack(bottom[t.to]);
            Pixel p;
            for (int k = 0; k < 4; ++k) {
                const int upper = a[k] * (256 - t.weight) + b[k] * t.weight;
                const int lower = c[k] * (256 - t.weight) + d[k] * t.weight;
                p[k] = (upper * (256 - wy) + lower * wy) >> 16;
            }
            line[x] = pack(p);
        }
    }
    return out;
}

QColor materialTint(BackdropBlur::Material material, bool dark)
{
    const int alpha = material == BackdropBlur::Material::hudWindow ? 200 : 150;
    return dark ? QColor(40, 40, 44, alpha) : QColor(246, 246, 248, alpha);
}

// The mask's alpha at `t` down the height.
double maskAlpha(const QGradientStops& stops, double t)
{
    if (stops.isEmpty()) return 1;
    if (t <= stops.first().first) return stops.first().second.alphaF();
    for (qsizetype i = 1; i < stops.size(); ++i) {
        if (t > stops[i].first) continue;
        const double span = stops[i].first - stops[i - 1].first;
        const double f = span > 0 ? (t - stops[i - 1].first) / span : 1;
        return stops[i - 1].second.alphaF() * (1 - f) + stops[i].second.alphaF() * f;
    }
    return stops.last().second.alphaF();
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
    if (material == m_material) return;
    m_material = material;
    forgetPicture();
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

void BackdropBlur::setMask(std::optional<QGradientStops> mask)
{
    m_mask = std::move(mask);
    update();
}

QImage BackdropBlur::compose(const QImage& behind, QSize size, QColor tint)
{
    ProcessMemory::reachThisThread();
    if (size.isEmpty()) return {};
    if (behind.isNull()) {
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(qPremultiply(tint.rgba()));
        return out;
    }
    QImage small = shrunk(behind, (size / shrink).expandedTo(QSize(1, 1)));
    blur(small);
    // The tint is the same everywhere: laid on the small picture it costs a sixteenth.
    tintOver(small, tint);
    QImage out = enlarged(small, size);
    // Opaque, it is copied to the screen as it is rather than blended.
    if (tint.alpha() == 255 || !behind.hasAlphaChannel()) out.reinterpretAsFormat(QImage::Format_RGB32);
    return out;
}

namespace {

// Apart from the global pool, whose threads Qt's own drawing on the GUI thread waits for.
QThreadPool& composeThreads()
{
    static ProcessMemory::TrackedPool pool;
    return pool;
}

} // namespace

QPixmap BackdropBlur::grabBehind(QScreen* screen)
{
    if (!screen) return {};
    return screen->grabWindow(0, 0, 0, screen->geometry().width(), screen->geometry().height());
}

void BackdropBlur::setPictureBehind(QWidget* window, const QPixmap& picture)
{
    window->setProperty(givenBehindKey, picture);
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

void BackdropBlur::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // A new look (the appearance switched) is made in the background: a full screen's blur
        // takes the GUI thread a good part of a second on a busy processor. The old look shows
        // until it is there.
        QImage previous = m_tinted.isNull() ? m_previous : m_tinted;
        forgetPicture();
        if (!previous.isNull() && !m_behind.isNull() && isVisible()) {
            m_previous = std::move(previous);
            composeInBackground();
        }
    }
}

void BackdropBlur::captureBackdrop()
{
    forgetPicture();
    // What lies behind the window; a platform that cannot show it leaves the material alone.
    QScreen* screen = this->screen();
    QWidget* top = window();
    if (!screen || width() <= 0 || height() <= 0) return;
    // Once the window is on screen a grab shows the window itself (after a book switch, the
    // session before); what lies behind it is what was there when it first appeared.
    const bool onScreen = top->windowHandle() && top->windowHandle()->isExposed();
    const QPixmap given = top->property(givenBehindKey).value<QPixmap>();
    QPixmap behind = given.isNull() ? top->property(behindWindowKey).value<QPixmap>() : given;
    if (given.isNull() && (behind.isNull() || !onScreen)) {
        const QPoint origin = top->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
        behind = screen->grabWindow(0, origin.x(), origin.y(), top->width(), top->height());
        if (!onScreen && !behind.isNull()) top->setProperty(behindWindowKey, behind);
    }
    if (behind.isNull()) {
        m_behind = QImage();
        m_behindKey.clear();
        return;
    }
    const QRect area(
        mapTo(top, QPoint(0, 0)) * behind.devicePixelRatio(), size() * behind.devicePixelRatio());
    // A blur that fills its window, as a session's do, is made from the picture itself: a copy of a
    // full screen's pixels costs the GUI thread a good part of 100 ms where fresh memory is slow.
    m_behind = area == behind.rect() ? behind.toImage() : behind.copy(area).toImage();
    m_behindKey = QStringLiteral("%1 %2,%3 %4x%5")
                      .arg(behind.cacheKey())
                      .arg(area.x())
                      .arg(area.y())
                      .arg(area.width())
                      .arg(area.height());
    if (const QImage shared = sharedPicture(); !shared.isNull()) {
        m_tinted = shared;
        return;
    }
    // A session's panel shows its first frames while the wipe's blur is made: a full screen's
    // takes some 30 ms, and every panel's first frame comes in one turn of the GUI thread.
    if (m_inBackground && !given.isNull()) composeInBackground();
}

QString BackdropBlur::pictureKey() const
{
    if (m_behindKey.isEmpty()) return {};
    const QSize pixels = size() * devicePixelRatioF();
    return QStringLiteral("%1 %2x%3 %4")
        .arg(m_behindKey)
        .arg(pixels.width())
        .arg(pixels.height())
        .arg(tint().rgba(), 8, 16, QLatin1Char('0'));
}

QImage BackdropBlur::sharedPicture() const
{
    const QString key = pictureKey();
    const QWidget* top = window();
    if (key.isEmpty() || top->property(sharedPictureOfKey).toString() != key) return {};
    return top->property(sharedPictureKey).value<QImage>();
}

void BackdropBlur::share(const QImage& picture) const
{
    const QString key = pictureKey();
    if (key.isEmpty() || picture.isNull()) return;
    QWidget* top = window();
    top->setProperty(sharedPictureKey, picture);
    top->setProperty(sharedPictureOfKey, key);
}

void BackdropBlur::forgetPicture()
{
    m_tinted = QImage();
    m_previous = QImage();
    ++m_composition;
    m_composing = false;
}

void BackdropBlur::composeInBackground()
{
    const qreal ratio = devicePixelRatioF();
    const int composition = m_composition;
    m_composing = true;
    QtConcurrent::run(&composeThreads(), &BackdropBlur::compose, m_behind, size() * ratio, tint())
        .then(this, [this, composition, ratio](QImage picture) {
            if (composition != m_composition) return;
            m_composing = false;
            m_previous = QImage();
            // One asked for meanwhile, and made at once, stays.
            if (!m_tinted.isNull()) return;
            m_tinted = std::move(picture);
            m_tinted.setDevicePixelRatio(ratio);
            share(m_tinted);
            update();
        });
}

QColor BackdropBlur::tint() const
{
    return materialTint(m_material, palette().color(QPalette::Window).lightness() < 128);
}

const QImage& BackdropBlur::composed()
{
    if (m_tinted.isNull()) m_tinted = sharedPicture();
    if (m_tinted.isNull()) {
        const qreal ratio = devicePixelRatioF();
        m_tinted = compose(m_behind, size() * ratio, tint());
        m_tinted.setDevicePixelRatio(ratio);
        share(m_tinted);
    }
    return m_tinted;
}

void BackdropBlur::paintEvent(QPaintEvent* event)
{
    const double alpha = alphaValue();
    if (alpha <= 0) return;
    if (m_tinted.isNull()) m_tinted = sharedPicture();
    // A picture of what lies behind is never blurred on the GUI thread: a full screen's takes it
    // the best part of a second on a busy processor. Until it is made, the look before shows, or
    // with none the material's plain colour (for a blur that comes in faint, what lies under).
    if (m_tinted.isNull() && !m_behind.isNull() && !m_composing) composeInBackground();
    const bool waiting = m_composing && m_tinted.isNull();
    // A translucent fill of that size Qt would spread over its global pool and wait for.
    if (waiting && m_previous.isNull() && (m_inBackground || alpha < 1 || m_mask)) return;
    const bool plain = waiting && m_previous.isNull();
    const QImage& image = waiting ? m_previous : composed();
    if (image.isNull() && !plain) return;
    const qreal ratio = image.devicePixelRatio();
    QColor plainColor = tint();
    plainColor.setAlpha(255);
    const auto copy = [&](QPainter& painter, const QRect& rect, double opacity) {
        painter.setOpacity(opacity);
        if (plain)
            painter.fillRect(rect, plainColor);
        else
            painter.drawImage(
                rect, image, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
    };
    QPainter painter(this);
    for (const QRect& rect : event->region()) {
        // One rectangle at a time: through a clip of several, Qt blends on its thread pool.
        painter.setClipRect(rect);
        if (!m_mask) {
            copy(painter, rect, alpha);
            continue;
        }
        // Rows of the same mask alpha together, each copied at its alpha.
        const auto rowAlpha
            = [&](int y) { return qRound(maskAlpha(*m_mask, (y + 0.5) / std::max(1, height())) * 255); };
        for (int y = rect.top(); y <= rect.bottom();) {
            const int a = rowAlpha(y);
            int end = y + 1;
            while (end <= rect.bottom() && rowAlpha(end) == a)
                ++end;
            if (a > 0) copy(painter, QRect(rect.left(), y, rect.width(), end - y), alpha * a / 255.0);
            y = end;
        }
    }
}
