#pragma once
// The application's design vocabulary: named colours, the fixed fallback palette, fonts and spacing.
#include "ui/Appearance.h"

#include <QColor>
#include <QFont>
#include <QString>

// One named colour with its light and dark values.
struct NamedColor {
    QColor light;
    QColor dark;

    QColor resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    bool operator==(const NamedColor&) const = default;
};

namespace SharedResources {

// Root of the compiled-in resources of the interface library.
QString bundle();
// The colour asset of that name; both values invalid (drawing black) when the name is unknown.
NamedColor colorAsset(const QString& name);

} // namespace SharedResources

namespace ColorTokens {

const NamedColor& paper();
const NamedColor& card();
const NamedColor& ink();
const NamedColor& muted();
const NamedColor& accent();
// There is no separate success colour: it is the accent asset.
const NamedColor& success();

namespace Fallback {
QColor paperLight();
QColor cardLight();
QColor inkLight();
QColor mutedLight();
QColor accentLight();
QColor paperDark();
QColor cardDark();
QColor accentDark();
} // namespace Fallback

} // namespace ColorTokens

namespace FontTokens {

// Georgia, then the serif faces Debian ships, then any serif; `size` in pixels.
QFont header(qreal size, QFont::Weight weight = QFont::Normal);
// The system font at that pixel size, regular weight.
QFont body(qreal size);
QFont caption(qreal size);
// Letter spacing of a header of that size, in pixels (negative tightens).
qreal headerTracking(qreal size);

} // namespace FontTokens

namespace SpacingTokens {
inline constexpr qreal xxs = 4;
inline constexpr qreal xs = 8;
inline constexpr qreal sm = 12;
inline constexpr qreal md = 16;
inline constexpr qreal lg = 24;
inline constexpr qreal xl = 32;
inline constexpr qreal cardRadius = 20;
inline constexpr qreal pillRadius = 999;
inline constexpr qreal railWidth = 44;
inline constexpr qreal cardMaxWidth = 720;
inline constexpr qreal articleCardMaxWidth = 1152;
inline constexpr qreal readingMeasure = 520;
} // namespace SpacingTokens
