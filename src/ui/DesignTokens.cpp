/*
 * Reads the colour assets from colors.json in the compiled-in resources once, and serves each
 * named colour as a cached light/dark pair. It also provides a fixed fallback palette and font
 * factories whose pixel sizes are clamped to 1..4096. Header fonts prefer a serif family list,
 * while body and caption fonts start from the system font.
 */
#include "ui/DesignTokens.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace SharedResources {
namespace {

QJsonObject loadAssets()
{
    QFile file(bundle() + QStringLiteral("/colors.json"));
    // A missing or unreadable file gives an empty object, so every asset lookup yields invalid
    // colours. Malformed JSON also ends in an empty object.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

QString bundle()
{
    return QStringLiteral(":/tomelio/ui");
}

NamedColor colorAsset(const QString& name)
{
    // The file is read only on the first call; later calls reuse the same object.
    static const QJsonObject assets = loadAssets();
    const QJsonObject entry = assets.value(name).toObject();
    // A missing light or dark key leaves only that side invalid.
    return { QColor::fromString(entry.value(QStringLiteral("light")).toString()),
        QColor::fromString(entry.value(QStringLiteral("dark")).toString()) };
}

} // namespace SharedResources

namespace ColorTokens {

// Function-local statics: created once on first read, safe under concurrent first reads.
const NamedColor& paper()
{
    static const NamedColor c = SharedResources::colorAsset(QStringLiteral("TomelioPaper"));
    return c;
}
const NamedColor& card()
{
    static const NamedColor c = SharedResources::colorAsset(QStringLiteral("TomelioCard"));
    return c;
}
const NamedColor& ink()
{
    static const NamedColor c = SharedResources::colorAsset(QStringLiteral("TomelioInk"));
    return c;
}
const NamedColor& muted()
{
    static const NamedColor c = SharedResources::colorAsset(QStringLiteral("TomelioMuted"));
    return c;
}
const NamedColor& accent()
{
    static const NamedColor c = SharedResources::colorAsset(QStringLiteral("TomelioAccent"));
    return c;
}
const NamedColor& success()
{
    // This returns the same object as accent(), not a copy.
    return accent();
}

namespace Fallback {
QColor paperLight()
{
    return QColor::fromRgbF(0.98f, 0.973f, 0.961f);
}
QColor cardLight()
{
    return QColor(Qt::white);
}
QColor inkLight()
{
    return QColor::fromRgbF(0.11f, 0.098f, 0.09f);
}
QColor mutedLight()
{
    return QColor::fromRgbF(0.471f, 0.443f, 0.424f);
}
QColor accentLight()
{
    return QColor::fromRgbF(0.059f, 0.322f, 0.341f);
}
QColor paperDark()
{
    // Dark paper reuses the light ink colour.
    return inkLight();
}
QColor cardDark()
{
    return QColor::fromRgbF(0.161f, 0.145f, 0.137f);
}
QColor accentDark()
{
    return QColor::fromRgbF(0.369f, 0.769f, 0.714f);
}
} // namespace Fallback

} // namespace ColorTokens

namespace FontTokens {
namespace {

// Whole pixels, at least 1; a size that is not a finite number never reaches the integer conversion.
int pixelSize(qreal size)
{
    // Positive infinity gives 4096. Negative infinity and NaN give 1, since NaN > 0 is false.
    if (!std::isfinite(size)) return size > 0 ? 4096 : 1;
    // For example, 12.6 rounds to 13, and 0.3 rounds to 0, which is clamped up to 1.
    return int(std::clamp(std::round(size), 1.0, 4096.0));
}

} // namespace

QFont header(qreal size, QFont::Weight weight)
{
    QFont font;
    font.setFamilies({ QStringLiteral("Georgia"), QStringLiteral("DejaVu Serif"),
        QStringLiteral("Liberation Serif"), QStringLiteral("serif") });
    // The style hint lets font matching fall back to some serif face when none of the listed
    // families is installed.
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize(size));
    font.setWeight(weight);
    return font;
}

QFont body(qreal size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize(size));
    font.setWeight(QFont::Normal);
    return font;
}

QFont caption(qreal size)
{
    return body(size);
}

qreal headerTracking(qreal size)
{
    // For example, a 30-pixel header gets −0.6 pixels of spacing.
    return size * -0.02;
}

} // namespace FontTokens
