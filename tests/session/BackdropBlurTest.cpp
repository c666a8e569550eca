#include "features/session/BackdropBlur.h"
#include "common/Patience.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

QPalette withWindow(QColor color)
{
    QPalette palette;
    palette.setColor(QPalette::Window, color);
    return palette;
}

// Every pixel the same: the material's plain colour rather than a blurred picture.
bool uniform(const QImage& frame)
{
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixel(x, y) != frame.pixel(0, 0)) return false;
    return true;
}

// A picture of sharp squares, which blurring changes everywhere.
QImage checkered()
{
    QImage behind(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < behind.height(); ++y)
        for (int x = 0; x < behind.width(); ++x)
            behind.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(200, 180, 40) : qRgb(40, 120, 200));
    return behind;
}

// Shows a light blur over `behind`, at its size.
void showOver(BackdropBlur& blur, const QImage& behind)
{
    blur.setPalette(withWindow(QColor(240, 240, 240)));
    blur.resize(behind.size());
    BackdropBlur::setPictureBehind(&blur, QPixmap::fromImage(behind));
    blur.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&blur));
}

} // namespace

// Switching the appearance under a shown blur keeps showing the blur of the look before until the
// new look's is made, away from the GUI thread: the frame right after the switch is the old one,
// never blank and never waiting for the new blur, and the new look follows.
TEST(BackdropBlur, NewLookIsMadeWhileTheOldOneShows)
{
    const QImage behind = checkered();
    BackdropBlur blur;
    ASSERT_NO_FATAL_FAILURE(showOver(blur, behind));
    QImage light;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            light = blur.grab().toImage();
            return !uniform(light);
        },
        testsupport::patienceMs));
    const auto lightness = [](const QImage& frame) { return frame.pixelColor(200, 150).lightness(); };

    blur.setPalette(withWindow(QColor(30, 30, 30)));
    EXPECT_EQ(blur.grab().toImage(), light) << "the switch made the new blur on the GUI thread";

    QImage dark;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dark = blur.grab().toImage();
            return dark != light;
        },
        testsupport::patienceMs));
    EXPECT_LT(lightness(dark), lightness(light));
    EXPECT_EQ(dark, blur.grab().toImage());
}

// A blur whose picture is not made yet, when it first shows and again once it is resized, is never
// made on the GUI thread: the frame shows the material's plain colour, and the blur follows.
TEST(BackdropBlur, APictureNotMadeYetShowsThePlainColourMeanwhile)
{
    const QImage behind = checkered();
    BackdropBlur blur;
    ASSERT_NO_FATAL_FAILURE(showOver(blur, behind));
    for (const QSize size : { behind.size(), QSize(300, 200) }) {
        SCOPED_TRACE(size.width());
        blur.resize(size);
        const QImage first = blur.grab().toImage();
        EXPECT_TRUE(uniform(first)) << "the blur was made on the GUI thread";
        QImage frame;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = blur.grab().toImage();
                return !uniform(frame);
            },
            testsupport::patienceMs));
        EXPECT_EQ(frame.size(), size);
    }
}
