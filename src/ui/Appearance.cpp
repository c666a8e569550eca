#include "ui/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>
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

QColor opaqueOver(const QColor& top, const QColor& below)
{
    return QColor::fromRgba(over(qPremultiply(top.rgba()), qPremultiply(below.rgb())));
}

namespace {

constexpr const char* keeperName = "secondaryTextKeeper";

class SecondaryKeeper final : public QObject {
public:
    explicit SecondaryKeeper(QWidget* root)
        : QObject(root)
        , m_root(root)
    {
        root->installEventFilter(this);
        setObjectName(QLatin1String(keeperName));
        apply();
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
        // A style sheet fixes the palette of its widget when it is applied: applied again, it
        // starts from the palette that has arrived.
        // Not around a text field: applied again, it would take the style the field was given.
        for (QWidget* w : m_root->findChildren<QWidget*>())
            if (!w->styleSheet().isEmpty() && !qobject_cast<QLineEdit*>(w) && !w->findChild<QLineEdit*>())
                w->setStyleSheet(w->styleSheet());
        apply();
    }

private:
    void apply()
    {
        // From what the root inherits: its own palette holds the colour set last time.
        const QColor readable = readableSecondary(
            m_root->parentWidget() ? m_root->parentWidget()->palette() : QApplication::palette(m_root));
        QPalette own = m_root->palette();
        if (own.color(QPalette::Active, QPalette::PlaceholderText) == readable
            && own.color(QPalette::Inactive, QPalette::PlaceholderText) == readable)
            return;
        for (const auto group : { QPalette::Active, QPalette::Inactive })
            own.setColor(group, QPalette::PlaceholderText, readable);
        m_root->setPalette(own);
    }

    QWidget* m_root;
};

} // namespace

QColor readableSecondary(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    // The light tints that cards, rows and badges lay over the window.
    const QColor card = opaqueOver(withOpacity(secondary(scheme(palette)), 0.08), window);
    const QColor badge = opaqueOver(QColor(128, 128, 128, 31), window);
    return withContrast(opaqueOver(palette.color(QPalette::PlaceholderText), window),
        { window, opaqueOver(palette.color(QPalette::Base), window), card, badge }, textContrast);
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
