#include "ReaderFixtures.h"
#include "common/BusyGlobalPool.h"
#include "common/Patience.h"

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, testsupport::patienceMs));
    QTest::qWait(200);
    EXPECT_EQ(completions, 1);
}

// Qt spreads large translucent fills and blends over its global pool and waits for it; behind a
// busy pool every frame of the backdrop would freeze the window. Neither making the picture nor
// painting it, whole or in pieces, at full strength or through a wipe's mask, may wait for it.
TEST(BlurWipeTest, backdropNeverWaitsForTheGlobalPool)
{
    const struct {
        const char* name;
        double opacity;
        std::optional<QGradientStops> mask;
    } cases[] = {
        { "session backdrop", 1.0, std::nullopt },
        { "wipe under way", 0.6, BlurWipeView::maskStops(0.6) },
    };
    const QRegion parts = QRegion(0, 0, 600, 500) + QRegion(700, 100, 500, 650);
    for (const auto& c : cases) {
        BusyGlobalPool busy;
        BackdropBlur backdrop(BackdropBlur::Material::popover, c.opacity);
        backdrop.setMask(c.mask);
        backdrop.setGeometry(0, 0, 1280, 800);
        backdrop.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop)) << c.name;
        backdrop.repaint();
        backdrop.repaint(parts);
        EXPECT_FALSE(busy.release()) << c.name;
    }
}

// A session's blurs fill their window and are made from the picture given to it as it is, not
// from a copy of a full screen's pixels on the GUI thread; a blur over part of the window is made
// from that part alone.
TEST(BlurWipeTest, backdropUsesThePictureBehindWithoutCopyingIt)
{
    QImage behind(400, 300, QImage::Format_RGB32);
    behind.fill(Qt::darkBlue);
    behind.setPixel(150, 100, qRgb(255, 0, 0));
    const QPixmap given = QPixmap::fromImage(behind);
    const struct {
        const char* name;
        QRect area;
        bool shared;
    } cases[] = {
        { "filling the window", QRect(0, 0, 400, 300), true },
        { "part of it", QRect(150, 100, 100, 80), false },
    };
    for (const auto& c : cases) {
        QWidget window;
        window.resize(400, 300);
        BackdropBlur::setPictureBehind(&window, given);
        auto* backdrop = new BackdropBlur(BackdropBlur::Material::popover, 1.0, &window);
        backdrop->setGeometry(c.area);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        const QImage& used = backdrop->pictureBehind();
        ASSERT_EQ(used.size(), c.area.size()) << c.name;
        EXPECT_EQ(used.pixel(0, 0), behind.pixel(c.area.topLeft())) << c.name;
        EXPECT_EQ(used.constBits() == given.toImage().constBits(), c.shared) << c.name;
    }
}

// The wipe's mask: the blur at full alpha above the progress, fading below it, absent at the
// bottom.
TEST(BlurWipeTest, maskedBackdropFadesDownTheHeight)
{
    QWidget under;
    under.resize(200, 400);
    auto* backdrop = new BackdropBlur(BackdropBlur::Material::popover, 1.0, &under);
    backdrop->setGeometry(under.rect());
    backdrop->setMask(BlurWipeView::maskStops(0.5));
    under.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));
    // Its picture is made away from the GUI thread; until then it leaves what lies under it.
    QImage image;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            image = QImage(under.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            backdrop->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return qAlpha(image.pixel(100, 10)) == 255;
        },
        testsupport::patienceMs));
    EXPECT_EQ(qAlpha(image.pixel(100, 199)), 255);
    const int fading = qAlpha(image.pixel(100, 224));
    EXPECT_GT(fading, 40);
    EXPECT_LT(fading, 215);
    EXPECT_EQ(qAlpha(image.pixel(100, 399)), 0);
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
