#include "ui/ScrollTopFade.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

struct ScrollFixture {
    QScrollArea area;
    QWidget* content = new QWidget;
    ScrollTopAnchor* anchor = nullptr;

    ScrollFixture()
    {
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        anchor = new ScrollTopAnchor(area.viewport());
        layout->addWidget(anchor);
        for (int i = 0; i < 40; ++i)
            layout->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
        area.setWidget(content);
        area.resize(200, 150);
        area.show();
    }
};

TEST(ScrollTopAnchor, ReportsTheContentTopInTheNamedSpace)
{
    ScrollFixture f;
    EXPECT_EQ(f.anchor->height(), 0);
    EXPECT_EQ(f.anchor->offset(), 0);
    QList<qreal> reported;
    QObject::connect(f.anchor, &ScrollTopAnchor::offsetChanged, [&](qreal offset) { reported << offset; });
    f.area.verticalScrollBar()->setValue(50);
    EXPECT_EQ(f.anchor->offset(), -50);
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last(), -50);
    f.area.verticalScrollBar()->setValue(0);
    EXPECT_EQ(reported.last(), 0);
}

TEST(ScrollTopAnchor, WithoutTheSpaceAboveItReportsTheDefault)
{
    QWidget unrelated;
    ScrollTopAnchor anchor(&unrelated);
    EXPECT_EQ(anchor.offset(), ScrollOffsetPreferenceKey::defaultValue);
    qreal value = ScrollOffsetPreferenceKey::defaultValue;
    ScrollOffsetPreferenceKey::reduce(value, -12);
    ScrollOffsetPreferenceKey::reduce(value, -30);
    EXPECT_EQ(value, -30); // the newest wins
}

TEST(TopScrollFade, MaskAlphaTable)
{
    struct Case {
        qreal y, height, amount, alpha;
    };
    const Case cases[] = {
        { 0, 28, 0, 1 }, // not scrolled: unchanged
        { 0, 28, 1, 0 }, // scrolled: top row transparent
        { 14, 28, 1, 0.5 }, // half way down the band
        { 28, 28, 1, 1 }, // the band's end is opaque
        { 100, 28, 1, 1 }, { 0, 0, 1, 1 }, // no band, no fade
        { 0, 28, 0.5, 0.5 }, // mid-animation
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TopScrollFadeModifier::maskAlpha(c.y, c.height, c.amount), c.alpha)
            << c.y << " " << c.height << " " << c.amount;
}

class RedBlock : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// How much of a red content shows in each row of a view over a black background.
QImage renderFaded(bool scrolled, qreal height)
{
    QWidget host;
    QPalette black = host.palette();
    black.setColor(QPalette::Window, Qt::black);
    host.setPalette(black);
    host.resize(60, 60);
    auto* view = new QWidget(&host);
    view->resize(60, 60);
    TopScrollFadeModifier* fade = topScrollFade(view, scrolled, height);
    fade->animation().setCurrentTime(fade->animation().duration());
    // Content that arrives after the fade still lies under it.
    auto* content = new RedBlock;
    content->setParent(view);
    content->resize(60, 60);
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(TopScrollFade, CoversTheBandOnlyWhileScrolled)
{
    const QImage unscrolled = renderFaded(false, 28);
    EXPECT_EQ(qRed(unscrolled.pixel(30, 0)), 255);
    const QImage scrolled = renderFaded(true, 28);
    EXPECT_LE(qRed(scrolled.pixel(30, 0)), 5); // sampled at the row centre, half a pixel in
    EXPECT_NEAR(qRed(scrolled.pixel(30, 14)), 128, 12);
    EXPECT_EQ(qRed(scrolled.pixel(30, 29)), 255);
    const QImage noBand = renderFaded(true, 0);
    EXPECT_EQ(qRed(noBand.pixel(30, 0)), 255);
}

TEST(TopScrollFade, TogglingAnimatesOverAFifthOfASecond)
{
    QWidget view;
    TopScrollFadeModifier* fade = topScrollFade(&view, true, 28);
    EXPECT_EQ(topScrollFade(&view, true, 28), fade); // reused, not stacked
    EXPECT_EQ(fade->animation().duration(), 200);
    EXPECT_EQ(fade->animation().endValue().toReal(), 1.0);
    fade->animation().setCurrentTime(100);
    EXPECT_GT(fade->fadeAmount(), 0.0);
    EXPECT_LT(fade->fadeAmount(), 1.0);
    topScrollFade(&view, false, 28);
    EXPECT_EQ(fade->animation().endValue().toReal(), 0.0);
    fade->animation().setCurrentTime(200);
    EXPECT_EQ(fade->fadeAmount(), 0.0);
}

} // namespace
