#include "ui/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace Appearance {

ColorScheme scheme(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme scheme(const QWidget* widget)
{
    return scheme(widget->palette());
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor primary(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor secondary(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 150);
}

QColor systemGreen()
{
    return QColor(52, 199, 89);
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

qreal relativeLuminance(const QColor& color)
{
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

qreal contrastRatio(const QColor& a, const QColor& b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withContrast(const QColor& color, const QList<QColor>& neighbours, qreal minimum)
{
    const auto weakest = [&](const QColor& candidate) {
        qreal least = 21;
        for (const QColor& neighbour : neighbours)
            least = std::min(least, contrastRatio(candidate, neighbour));
        return least;
    };
    const QColor hsl = color.toHsl();
    QColor best = color.toRgb();
    best.setAlpha(255);
    qreal bestContrast = weakest(best);
    for (int step = 1; bestContrast < minimum && step <= 100; ++step)
        for (const int sign : { -1, 1 }) {
            const qreal lightness = hsl.lightnessF() + sign * step / 100.0;
            if (lightness < 0 || lightness > 1) continue;
            const QColor shade
                = QColor::fromHslF(std::max<float>(0, hsl.hslHueF()), hsl.hslSaturationF(), lightness);
            const qreal contrast = weakest(shade);
            if (contrast > bestContrast) {
                best = shade.toRgb();
                bestContrast = contrast;
            }
            if (bestContrast >= minimum) break;
        }
    return best;
}

// A pixel that shows any of a text's colour at all.
constexpr qreal inkContrast = 1.1;

qreal drawnContrast(
    const QString& text, const QColor& color, const QFont& font, qreal ratio, const QColor& surface)
{
    const QColor ink = opaqueOver(color, surface);
    const QRect bounds = QFontMetrics(font).boundingRect(text).adjusted(-2, -2, 2, 2);
    QImage image((QSizeF(bounds.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(surface);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(-bounds.topLeft(), text);
    }
    // The cores of the strokes: as far as the tenth of the drawn pixels that stand out most reach.
    QList<qreal> drawn;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (const qreal contrast = contrastRatio(QColor::fromRgb(line[x]), surface);
                contrast >= inkContrast)
                drawn << contrast;
    }
    if (drawn.isEmpty()) return contrastRatio(ink, surface);
    std::sort(drawn.begin(), drawn.end(), std::greater<>());
    return drawn.at(drawn.size() / 10);
}

QColor withDrawnContrast(const QString& text, const QColor& color, const QFont& font, qreal ratio,
    const QColor& surface, qreal minimum)
{
    QColor shade = opaqueOver(color, surface);
    // Asked for a little more of the colour at a time, until the strokes as drawn reach the minimum.
    for (qreal asked = minimum; asked <= 21; asked += 0.25) {
        shade = withContrast(opaqueOver(color, surface), { surface }, asked);
        if (drawnContrast(text, shade, font, ratio, surface) >= minimum) break;
    }
    return shade;
}

QColor opaqueOver(const QColor& top, const QColor& below)
{
    // Rounded as painting rounds, so that a tint measures as it shows.
    const QRgb t = qPremultiply(top.rgba());
    const int keep = 255 - qAlpha(t);
    const auto channel = [keep](int upper, int lower) { return upper + (lower * keep + 127) / 255; };
    return QColor(
        channel(qRed(t), below.red()), channel(qGreen(t), below.green()), channel(qBlue(t), below.blue()));
}

namespace {

constexpr const char* keeperName = "secondaryTextKeeper";

// The palette's link colour made to stand `textContrast`:1 from the window and the fields' base.
QColor readableLink(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    return withContrast(opaqueOver(palette.color(QPalette::Link), window),
        { window, opaqueOver(palette.color(QPalette::Base), window) }, textContrast);
}

// Keeps the application palette's secondary text and links readable, so that every widget starts
// from them, also one whose style sheet took a copy of its palette when it was styled.
class ApplicationSecondary final : public QObject {
public:
    static void ensure()
    {
        static QPointer<ApplicationSecondary> self;
        if (!self) {
            self = new ApplicationSecondary(qApp);
            qApp->installEventFilter(self);
        }
        self->apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) apply();
        return false;
    }

private:
    using QObject::QObject;

    void apply()
    {
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        bool changed = false;
        for (Kept& kept : m_kept) {
            // The colour set here stays in the palette until another one arrives: start again
            // from the one it replaced.
            const QColor current = before.color(QPalette::Active, kept.role);
            const QColor source = current == kept.applied ? kept.source : current;
            QPalette measured = before;
            measured.setColor(kept.role, source);
            const QColor readable = kept.readable(measured);
            if (current == readable && before.color(QPalette::Inactive, kept.role) == readable) continue;
            kept.source = source;
            kept.applied = readable;
            palette.setColor(kept.role, source);
            for (const auto group : { QPalette::Active, QPalette::Inactive })
                palette.setColor(group, kept.role, readable);
            changed = true;
        }
        if (changed) QApplication::setPalette(palette);
    }

    struct Kept {
        QPalette::ColorRole role;
        QColor (*readable)(const QPalette&);
        QColor source;
        QColor applied;
    };
    Kept m_kept[2] { { QPalette::PlaceholderText, readableSecondary, {}, {} },
        { QPalette::Link, readableLink, {}, {} } };
};

class SecondaryKeeper final : public QObject {
public:
    explicit SecondaryKeeper(QWidget* root)
        : QObject(root)
        , m_root(root)
    {
        root->installEventFilter(this);
        setObjectName(QLatin1String(keeperName));
        ApplicationSecondary::ensure();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_root) return false;
        // Once the widgets have taken the palette that arrives.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ParentChange
            || event->type() == QEvent::PaletteChange)
            QMetaObject::invokeMethod(this, &SecondaryKeeper::restyle, Qt::QueuedConnection);
        return false;
    }

    void restyle()
    {
        ApplicationSecondary::ensure();
        // A style sheet fixes the palette of its widget when it is applied: applied again, it
        // starts from the palette that has arrived.
        // Not around a text field: applied again, it would take the style the field was given.
        for (QWidget* w : m_root->findChildren<QWidget*>())
            if (!w->styleSheet().isEmpty() && !qobject_cast<QLineEdit*>(w) && !w->findChild<QLineEdit*>())
                w->setStyleSheet(w->styleSheet());
    }

private:
    QWidget* m_root;
};

} // namespace

QColor readableSecondary(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    // The light tints that cards, rows and badges lay over the window.
    const QColor card = opaqueOver(withOpacity(secondary(scheme(palette)), 0.08), window);
    const QColor badge = opaqueOver(QColor(128, 128, 128, 31), window);
    // The grey of the search and link fields their placeholder is drawn on.
    const QColor field = opaqueOver(QColor(128, 128, 128, 40), window);
    return withContrast(opaqueOver(palette.color(QPalette::PlaceholderText), window),
        { window, opaqueOver(palette.color(QPalette::Base), window), card, badge, field }, textContrast);
}

QColor errorText(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor red
        = scheme(palette) == ColorScheme::dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    return withContrast(red, { window, opaqueOver(palette.color(QPalette::Base), window) }, textContrast);
}

namespace {

class ErrorColour final : public QObject {
public:
    explicit ErrorColour(QWidget* widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once the parent has taken the palette that arrives.
        if (watched == m_widget
            && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange
                || event->type() == QEvent::ParentChange))
            QMetaObject::invokeMethod(this, &ErrorColour::apply, Qt::QueuedConnection);
        return false;
    }

private:
    void apply()
    {
        const QWidget* parent = m_widget->parentWidget();
        const QColor red = errorText(parent ? parent->palette() : QApplication::palette(m_widget));
        QPalette own = m_widget->palette();
        if (own.color(QPalette::Active, QPalette::WindowText) == red
            && own.color(QPalette::Inactive, QPalette::WindowText) == red)
            return;
        for (const auto group : { QPalette::Active, QPalette::Inactive })
            own.setColor(group, QPalette::WindowText, red);
        m_widget->setPalette(own);
    }

    QWidget* m_widget;
};

} // namespace

void showAsError(QWidget* widget)
{
    new ErrorColour(widget);
}

void keepSecondaryReadable(QWidget* root)
{
    if (QObject* keeper = root->findChild<QObject*>(QLatin1String(keeperName), Qt::FindDirectChildrenOnly))
        QMetaObject::invokeMethod(
            static_cast<SecondaryKeeper*>(keeper), &SecondaryKeeper::restyle, Qt::QueuedConnection);
    else
        new SecondaryKeeper(root);
}

} // namespace Appearance
