#include "ReaderFixtures.h"

#include "features/session/BackdropBlur.h"
#include "features/session/BlurWipeView.h"
#include "features/session/DesktopMotion.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

QList<QPair<double, int>> alphas(const QGradientStops& stops)
{
    QList<QPair<double, int>> out;
    for (const QGradientStop& stop : stops)
        out.append({ stop.first, stop.second.alpha() });
    return out;
}

TEST(BlurWipeTest, maskCoversTheTopAndFadesBelow)
{
    using Stops = QList<QPair<double, int>>;
    EXPECT_EQ(alphas(BlurWipeView::maskStops(0)), (Stops { { 0, 255 }, { 0.12, 0 } }));
    EXPECT_EQ(alphas(BlurWipeView::maskStops(0.5)), (Stops { { 0, 255 }, { 0.5, 255 }, { 0.62, 0 } }));
    EXPECT_EQ(alphas(BlurWipeView::maskStops(0.95)), (Stops { { 0, 255 }, { 0.95, 255 }, { 1, 0 } }));
    // Fully opaque at the end, down to the last row.
    EXPECT_EQ(alphas(BlurWipeView::maskStops(1)), (Stops { { 0, 255 }, { 1, 255 } }));
}

TEST(BlurWipeTest, finishedWipeIsOpaqueToTheBottomEdge)
{
    BlurWipeView wipe;
    wipe.setReduceMotion(true);
    wipe.resize(200, 300);
    wipe.show();
    QImage image(wipe.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    wipe.blur()->render(&image);
    EXPECT_EQ(qAlpha(image.pixel(100, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(100, 299)), 255);
}

TEST(BlurWipeTest, blurAlphaIsTheOpacityKeptInRange)
{
    const struct {
        double opacity;
        double alpha;
    } cases[] = { { 1.5, 1 }, { -0.2, 0 }, { 0.4, 0.4 }, { std::nan(""), 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(BackdropBlur(BackdropBlur::Material::popover, c.opacity).alphaValue(), c.alpha);
}

TEST(BlurWipeTest, withReducedMotionCompletesAtOnceAtFullStrength)
{
    int completions = 0;
    BlurWipeView wipe([&] { ++completions; });
    wipe.setReduceMotion(true);
    wipe.resize(200, 200);
    wipe.show();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(wipe.progress(), 1);
    EXPECT_EQ(wipe.blur()->alphaValue(), 1);
}

TEST(BlurWipeTest, animatedWipeCompletesOnceAfterItEndsEvenWhenRemoved)
{
    int completions = 0;
    auto wipe = std::make_unique<BlurWipeView>([&] { ++completions; });
    wipe->setReduceMotion(false);
    wipe->resize(200, 200);
    EXPECT_EQ(wipe->blur()->alphaValue(), 0); // invisible before it starts
    wipe->show();
    EXPECT_EQ(completions, 0);
    QTest::qWait(BlurWipeView::durationMs / 2);
    EXPECT_GT(wipe->progress(), 0);
    EXPECT_LT(wipe->progress(), 1);
    wipe.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 3000));
    QTest::qWait(200);
    EXPECT_EQ(completions, 1);
}

} // namespace

TEST(DesktopMotionTest, readsTheDesktopsOwnSwitchAndAnimatesByDefault)
{
    const struct {
        const char* name;
        QByteArray kdeglobals;
        std::optional<QString> gnome;
        QByteArray gtk;
        bool reduce;
    } cases[] = {
        { "nothing set", {}, std::nullopt, {}, false },
        { "KDE animations off", "[KDE]\nAnimationDurationFactor=0\n", std::nullopt, {}, true },
        { "KDE slower animations", "[KDE]\nAnimationDurationFactor=2\n", u"false"_qs, {}, false },
        { "GNOME animations off", {}, u"false"_qs, {}, true },
        { "GNOME animations on", {}, u"true"_qs, "[Settings]\ngtk-enable-animations=false\n", false },
        { "GNOME answers nothing usable", {}, u"oops"_qs, {}, false },
        { "GTK animations off", {}, std::nullopt, "[Settings]\ngtk-enable-animations=0\n", true },
        { "GTK animations on", {}, std::nullopt, "[Settings]\ngtk-enable-animations=true\n", false },
    };
    for (const auto& c : cases) {
        QTemporaryDir config;
        if (!c.kdeglobals.isEmpty()) readers::write(config.filePath(u"kdeglobals"_qs), c.kdeglobals);
        if (!c.gtk.isEmpty()) readers::write(config.filePath(u"gtk-3.0/settings.ini"_qs), c.gtk);
        const DesktopMotion::Sources sources { config.path(), [&] { return c.gnome; } };
        EXPECT_EQ(DesktopMotion::reduceMotion(sources), c.reduce) << c.name;
    }
}
