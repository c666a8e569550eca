/*
 * Pins the app's design tokens: the fallback colour palette, resource-backed named colours,
 * secondary-text contrast, font sizes and families, spacing values, themed symbol icons and easing
 * curves. Colour tests check each token against Appearance's contrast helpers, on the token
 * surfaces and on typical desktop window greys. One test changes the application palette and
 * watches widgets under keepSecondaryReadable adapt, then puts the old palette back so later tests
 * see it unchanged. Icon tests need the installed icon theme and read rendered pixels rather than
 * trusting the lookup alone.
 */
#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/Easing.h"
#include "ui/SymbolIcons.h"

#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// One fallback colour with its expected red, green and blue as 0–1 fractions; name labels
// failures.
struct FallbackCase {
    const char* name;
    QColor color;
    float r, g, b;
};

TEST(ColorTokens, FallbackPaletteComponents)
{
    using namespace ColorTokens::Fallback;
    // Expected components are compared to three decimals, so e.g. 0.973 accepts any green channel
    // within 0.001 of it.
    const FallbackCase cases[] = {
        { "paperLight", paperLight(), 0.98f, 0.973f, 0.961f },
        { "cardLight", cardLight(), 1, 1, 1 },
        { "inkLight", inkLight(), 0.11f, 0.098f, 0.09f },
        { "mutedLight", mutedLight(), 0.471f, 0.443f, 0.424f },
        { "accentLight", accentLight(), 0.059f, 0.322f, 0.341f },
        { "paperDark", paperDark(), 0.11f, 0.098f, 0.09f },
        { "cardDark", cardDark(), 0.161f, 0.145f, 0.137f },
        { "accentDark", accentDark(), 0.369f, 0.769f, 0.714f },
    };
    for (const auto& c : cases) {
        // Tags every failure inside the loop with the token's name, since the EXPECTs themselves
        // don't show which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.color.redF(), c.r, 1e-3);
        EXPECT_NEAR(c.color.greenF(), c.g, 1e-3);
        EXPECT_NEAR(c.color.blueF(), c.b, 1e-3);
        // Fallback colours are fully opaque, so alpha is compared exactly rather than within a
        // tolerance.
        EXPECT_EQ(c.color.alphaF(), 1.0f);
    }
    // Light mode's ink and dark mode's paper are one shared colour, not merely close ones.
    EXPECT_EQ(inkLight(), paperDark());
}

TEST(ColorTokens, NamedColoursComeFromCompiledInResources)
{
    // A leading ':' marks a Qt resource path, so the colours are read from data compiled into the
    // binary, not from disk.
    EXPECT_TRUE(SharedResources::bundle().startsWith(QLatin1Char(':')));
    // The five core tokens must each carry valid colours for both schemes.
    for (const NamedColor* c : { &ColorTokens::paper(), &ColorTokens::card(), &ColorTokens::ink(),
             &ColorTokens::muted(), &ColorTokens::accent() }) {
        EXPECT_TRUE(c->light.isValid());
        EXPECT_TRUE(c->dark.isValid());
    }
    EXPECT_EQ(ColorTokens::success(), ColorTokens::accent());
    // Comparing addresses shows paper() returns one shared object on every call rather than
    // building a new one.
    EXPECT_EQ(&ColorTokens::paper(), &ColorTokens::paper()); // made once
    // resolve picks the variant for the scheme asked for; dark here must give exactly the stored
    // dark colour.
    EXPECT_EQ(ColorTokens::paper().resolve(ColorScheme::dark), ColorTokens::paper().dark);
    // An unknown asset name yields a colour whose light variant is invalid instead of failing or
    // substituting another colour.
    EXPECT_FALSE(SharedResources::colorAsset(QStringLiteral("NoSuchColour")).light.isValid());
}

TEST(ColorTokens, SecondaryTextReadsOnEverySurface)
{
    // The dimmed colour of each scheme, laid over the surfaces it is drawn on.
    struct Case {
        ColorScheme scheme;
        QColor surface;
    };
    // Each scheme is checked against its own paper and card plus a typical desktop window grey,
    // since dimmed text is also drawn straight on plain windows.
    const Case cases[] = {
        { ColorScheme::light, ColorTokens::paper().light }, { ColorScheme::light, ColorTokens::card().light },
        { ColorScheme::light, QColor(0xEF, 0xEF, 0xEF) }, // a desktop's light window
        { ColorScheme::dark, ColorTokens::paper().dark }, { ColorScheme::dark, ColorTokens::card().dark },
        { ColorScheme::dark, QColor(0x2B, 0x2B, 0x2D) }, // a desktop's dark window
    };
    for (const Case& c : cases) {
        // Secondary text may be translucent, so it is first flattened onto the surface; contrast
        // is then measured on the colour actually seen.
        const QColor text = Appearance::opaqueOver(Appearance::secondary(c.scheme), c.surface);
        EXPECT_GE(Appearance::contrastRatio(text, c.surface), Appearance::textContrast)
            << c.surface.name().toStdString();
    }
}

TEST(ColorTokens, ThePalettesSecondaryTextIsMadeReadable)
{
    struct Case {
        const char* name;
        QColor window, base, placeholder;
    };
    // Four placeholders: one translucent, two too faint for their background, and one already
    // readable that must come back unchanged.
    const Case cases[] = {
        { "half-transparent black on grey", QColor(0xEF, 0xEF, 0xEF), Qt::white, QColor(0, 0, 0, 128) },
        { "pale grey on white", Qt::white, Qt::white, QColor(0xC0, 0xC0, 0xC0) },
        { "dark grey on dark", QColor(0x2B, 0x2B, 0x2D), QColor(0x1E, 0x1E, 0x20), QColor(0x60, 0x60, 0x66) },
        { "already readable", Qt::white, Qt::white, QColor(0x50, 0x50, 0x50) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::Base, c.base);
        palette.setColor(QPalette::PlaceholderText, c.placeholder);
        const QColor text = Appearance::readableSecondary(palette);
        EXPECT_GE(Appearance::contrastRatio(text, c.window), Appearance::textContrast);
        EXPECT_GE(Appearance::contrastRatio(text, c.base), Appearance::textContrast);
        // Only an opaque placeholder that already reaches 4.5:1 on the window must be returned
        // untouched; the others just need to reach textContrast.
        if (c.placeholder.alpha() == 255 && Appearance::contrastRatio(c.placeholder, c.window) >= 4.5) {
            EXPECT_EQ(text, c.placeholder) << "changed a colour that was readable";
        }
    }

    // A screen follows the palette it gets, light to dark and back; so does a link-styled button,
    // whose palette's link colour (a blue of the platform's) need not read on either.
    const QPalette before = QApplication::palette();
    // root owns the label and button, so both are deleted with it at the end of the test.
    QWidget root;
    auto* label = new QLabel(QStringLiteral("dimmed"), &root);
    // The label draws its text in the palette's placeholder role, the one keepSecondaryReadable is
    // expected to adjust.
    label->setForegroundRole(QPalette::PlaceholderText);
    auto* link = new QPushButton(QStringLiteral("Skip for now"), &root);
    // The button takes its text colour from the palette's link role, which the loop sets to a
    // fixed blue.
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); }"));
    // Installed once before the loop; every later palette switch must be picked up without calling
    // it again.
    Appearance::keepSecondaryReadable(&root);
    // Dark window first, then light, so the adjustment is tested in both directions.
    for (const QColor& window : { QColor(0x2B, 0x2B, 0x2D), QColor(0xEF, 0xEF, 0xEF) }) {
        QPalette app = before;
        app.setColor(QPalette::Window, window);
        app.setColor(QPalette::Base, window);
        // A placeholder of white or black at 35% opacity, chosen opposite the window's lightness,
        // imitates a faint platform grey.
        app.setColor(QPalette::PlaceholderText,
            Appearance::withOpacity(window.lightnessF() < 0.5 ? Qt::white : Qt::black, 0.35));
        app.setColor(QPalette::Link, QColor(0x30, 0x8C, 0xC6));
        // Changes the application palette, which widgets learn of through events rather than at
        // once.
        QApplication::setPalette(app);
        // Pending events are processed before reading the widgets, so the palette change has
        // reached them.
        QApplication::processEvents();
        QApplication::processEvents();
        const QColor shown = label->palette().color(QPalette::PlaceholderText);
        EXPECT_GE(Appearance::contrastRatio(Appearance::opaqueOver(shown, window), window),
            Appearance::textContrast)
            << window.name().toStdString();
        // Stylesheet text colour shows up in the button's ButtonText role, so that role is read to
        // see what the link draws.
        const QColor linkText = link->palette().color(QPalette::ButtonText);
        EXPECT_GE(Appearance::contrastRatio(linkText, window), Appearance::textContrast)
            << linkText.name().toStdString() << " on " << window.name().toStdString();
    }
    // Restores the application palette so later tests in the run don't inherit the test colours.
    QApplication::setPalette(before);
}

TEST(FontTokens, HeaderCaptionAndTracking)
{
    // Tracking scales with size: 0 gives no tracking and 40 gives -0.8.
    EXPECT_EQ(FontTokens::headerTracking(0), 0);
    EXPECT_DOUBLE_EQ(FontTokens::headerTracking(40), -0.8);
    EXPECT_EQ(FontTokens::caption(12), FontTokens::body(12));
    EXPECT_EQ(FontTokens::body(12).pixelSize(), 12);

    const QFont header = FontTokens::header(28, QFont::Bold);
    // Georgia is asked for first with DejaVu Serif later in the family list, so systems without
    // Georgia still get a serif.
    EXPECT_EQ(header.families().first(), QStringLiteral("Georgia"));
    EXPECT_TRUE(header.families().contains(QStringLiteral("DejaVu Serif")));
    EXPECT_EQ(header.pixelSize(), 28);
    EXPECT_EQ(header.weight(), QFont::Bold);
    // Georgia is not on Debian: the list must land on an installed serif face.
    EXPECT_NE(QFontInfo(header).family(), QString());
}

TEST(FontTokens, OddSizesStayDefined)
{
    struct Case {
        qreal size;
        int pixels;
    };
    // Sizes become whole pixels clamped to a sane range: 13.4 gives 13, zero, negatives and NaN
    // give 1, infinity and 1e300 give 4096.
    const Case cases[] = {
        { 13.4, 13 },
        { 0, 1 },
        { -5, 1 },
        { std::nan(""), 1 },
        { std::numeric_limits<double>::infinity(), 4096 },
        { 1e300, 4096 },
    };
    for (const Case& c : cases) {
        // Body and header apply the same size rule, so each case is checked on both.
        EXPECT_EQ(FontTokens::body(c.size).pixelSize(), c.pixels) << c.size;
        EXPECT_EQ(FontTokens::header(c.size).pixelSize(), c.pixels) << c.size;
    }
}

TEST(SpacingTokens, Values)
{
    // Spacing values are pinned exactly, since layouts elsewhere depend on these numbers.
    EXPECT_EQ(SpacingTokens::xxs, 4);
    EXPECT_EQ(SpacingTokens::xl, 32);
    EXPECT_EQ(SpacingTokens::railWidth, 44);
    EXPECT_EQ(SpacingTokens::cardMaxWidth, 720);
    EXPECT_EQ(SpacingTokens::articleCardMaxWidth, 1152);
    EXPECT_EQ(SpacingTokens::readingMeasure, 520);
}

TEST(SymbolIcons, EveryMappedSymbolExistsInTheInstalledTheme)
{
    // ASSERT stops the test early when the icon theme itself is missing, instead of failing once
    // per symbol.
    ASSERT_FALSE(SymbolIcons::icon(QStringLiteral("clock")).isNull());
    for (const QString& symbol : SymbolIcons::symbols()) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(QIcon::hasThemeIcon(SymbolIcons::themeName(symbol)));
        // Each symbol is rendered at 18 px in red; a theme icon that exists but draws nothing
        // would still fail here.
        const QImage image = SymbolIcons::tinted(symbol, 18, Qt::red).toImage();
        // Set once any pixel has nonzero alpha, which also ends both scanning loops early.
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted);
    }
    // Unmapped symbols give an empty theme name and a null icon rather than a placeholder image.
    EXPECT_TRUE(SymbolIcons::themeName(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_TRUE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());
}

// The System look symbol, beside Light mode's sun, is a circle filled on its left: its left half
// carries clearly more ink than its right, where a sun's halves are alike.
TEST(SymbolIcons, TheSystemLookSymbolIsHalfFilled)
{
    // Sums alpha over the left or right half of the image, columns split at width / 2, as a
    // measure of ink.
    const auto ink = [](const QImage& image, bool left) {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = left ? 0 : image.width() / 2; x < (left ? image.width() / 2 : image.width()); ++x)
                sum += qAlpha(image.pixel(x, y));
        return sum;
    };
    const QImage half
        = SymbolIcons::tinted(QStringLiteral("circle.lefthalf.filled"), 32, Qt::black).toImage();
    // The half-filled circle must carry more than twice the ink on its left as on its right.
    EXPECT_GT(ink(half, true), 2 * ink(half, false));
    const QImage sun = SymbolIcons::tinted(QStringLiteral("sun.max"), 32, Qt::black).toImage();
    // The sun, symmetric, stays under the same 2× ratio, so the check tells the two symbols apart.
    EXPECT_LT(ink(sun, true), 2 * ink(sun, false));
}

TEST(Easing, CurvesEndWhereTheyShould)
{
    // Each curve must start at 0 and end at 1 within 1e-6, or animations would jump at their ends.
    for (const QEasingCurve& curve : { Easing::easeOut(), Easing::easeInOut(), Easing::spring() }) {
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-6);
        EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-6);
    }
    // Ease-out runs ahead of linear, ease-in-out is symmetric.
    EXPECT_GT(Easing::easeOut().valueForProgress(0.3), 0.3);
    // A symmetric ease-in-out reaches its halfway value at halfway progress.
    EXPECT_NEAR(Easing::easeInOut().valueForProgress(0.5), 0.5, 1e-3);
    // The damped spring overshoots slightly and has settled by its duration.
    double peak = 0;
    // The spring is sampled every millisecond over its whole duration to find its highest point.
    for (int ms = 0; ms <= Easing::springDurationMs(); ++ms)
        peak = std::max(peak, Easing::springPosition(ms / 1000.0));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.01);
    // By the end of its duration the spring has settled to within 0.002 of its target.
    EXPECT_NEAR(Easing::springPosition(Easing::springDurationMs() / 1000.0), 1.0, 2e-3);
}

} // namespace
