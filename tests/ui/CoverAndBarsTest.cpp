#include "ui/Appearance.h"
#include "ui/BookCover.h"
#include "ui/ProgressBars.h"

#include <QBuffer>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(BookCoverRules, InitialTable)
{
    struct Case {
        QString title, initial;
    };
    const Case cases[] = {
        { QStringLiteral("moby dick"), QStringLiteral("M") },
        { QString(), QStringLiteral("T") },
        { QStringLiteral("\u00DFtraße"), QStringLiteral("SS") },
        { QStringLiteral("\u00E9mile"), QStringLiteral("\u00C9") },
        // A letter with a combining accent is one character: both code points stay together.
        { QStringLiteral("e\u0301tude"), QStringLiteral("E\u0301") },
        { QStringLiteral("\U0001F4DA Books"), QStringLiteral("\U0001F4DA") },
        { QStringLiteral(" space"), QStringLiteral(" ") },
        // Direction and other format controls draw nothing: the initial is the letter after them.
        { QStringLiteral("\u202Eevil"), QStringLiteral("E") },
        { QStringLiteral("\u2067\u200F\u05E9\u05DC\u05D5\u05DD"), QStringLiteral("\u05E9") },
        { QStringLiteral("\uFEFF\u200Dzebra"), QStringLiteral("Z") },
        { QStringLiteral("\U000E0001\u202Dtag"), QStringLiteral("T") },
        { QStringLiteral("\u202E\u202C"), QStringLiteral("T") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BookCoverRules::initial(c.title), c.initial) << c.title.toStdString();
}

TEST(BookCoverRules, ColourChoiceIsStableFnv1a)
{
    // Published FNV-1a 32-bit values: the pair never changes between runs or machines.
    EXPECT_EQ(BookCoverRules::titleHash(QString()), 2166136261u);
    EXPECT_EQ(BookCoverRules::titleHash(QStringLiteral("a")), 0xE40C292Cu);
    EXPECT_EQ(BookCoverRules::titleHash(QStringLiteral("foobar")), 0xBF9CF968u);
    EXPECT_EQ(BookCoverRules::colorIndex(QString()), int(2166136261u % 5));
    for (const QString& title :
        { QStringLiteral("Emma"), QStringLiteral("Dracula"), QString(32, QChar(u'z')) }) {
        const int index = BookCoverRules::colorIndex(title);
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 5);
        EXPECT_EQ(index, BookCoverRules::colorIndex(QString(title)));
    }
    EXPECT_EQ(BookCoverRules::background(0), QColor::fromRgbF(0.059f, 0.322f, 0.341f));
    EXPECT_EQ(BookCoverRules::background(4), QColor::fromRgbF(0.2f, 0.2f, 0.24f));
    EXPECT_EQ(BookCoverRules::background(-1), BookCoverRules::background(4));
    EXPECT_EQ(BookCoverRules::foreground(2), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(BookCoverRules::initialSize(100), 34);
}

TEST(BookCoverRules, ImageFillsAndCentres)
{
    // A portrait image in a square cover: full width, top and bottom cut.
    const QRectF r = BookCoverRules::fillRect(QSizeF(100, 200), QRectF(0, 0, 80, 80));
    EXPECT_EQ(r, QRectF(0, -40, 80, 160));
    EXPECT_EQ(BookCoverRules::fillRect(QSizeF(0, 0), QRectF(0, 0, 80, 80)), QRectF(0, 0, 80, 80));
}

QByteArray pngOf(const QSize& size, const QColor& top, const QColor& rest)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(rest);
    QPainter(&image).fillRect(QRect(0, 0, size.width(), size.height() / 10), top);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage renderWidget(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(BookCover, ContentChoice)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> data;
        bool image;
    };
    const Case cases[] = {
        { "absent", std::nullopt, false },
        { "empty bytes", QByteArray(), false },
        { "text", QByteArray("not an image at all"), false },
        { "png", pngOf(QSize(10, 20), Qt::red, Qt::blue), true },
    };
    for (const Case& c : cases) {
        BookCover cover(QStringLiteral("Title"), c.data, 60, 90);
        EXPECT_EQ(cover.showsImage(), c.image) << c.name;
        EXPECT_EQ(cover.size(), QSize(60, 90)) << c.name;
    }
}

TEST(BookCover, PortraitImageFillsASquareCoverAndCornersAreRound)
{
    // The top tenth of the image is red: scaled to fill an 80 square it lies above the cover.
    BookCover cover(QStringLiteral("Title"), pngOf(QSize(100, 200), Qt::red, Qt::blue), 80, 80);
    const QImage image = renderWidget(cover);
    EXPECT_EQ(image.pixelColor(40, 2), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0); // clipped corner
}

TEST(BookCover, ZeroAndNonFiniteSizesDrawNothing)
{
    BookCover zero(QStringLiteral("T"), std::nullopt, 0, 0);
    EXPECT_EQ(zero.size(), QSize(0, 0));
    BookCover nan(QStringLiteral("T"), std::nullopt, std::nan(""), std::numeric_limits<double>::infinity());
    EXPECT_EQ(nan.sizeHint(), QSize(0, 0));
    BookCover huge(QStringLiteral("T"), std::nullopt, 1e300, 1e300);
    EXPECT_EQ(huge.sizeHint(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST(ProgressRules, FractionsAndFills)
{
    struct Case {
        double fraction;
        qreal width, fill;
    };
    const Case cases[] = {
        { 0, 200, 0 },
        { 1, 200, 200 },
        { 0.25, 200, 50 },
        { 1.7, 200, 200 },
        { -0.2, 200, 0 },
        { std::nan(""), 200, 0 },
        { std::numeric_limits<double>::infinity(), 200, 200 },
        { -std::numeric_limits<double>::infinity(), 200, 0 },
        { 0.5, 0, 0 },
        { 0.5, -10, 0 },
        { 0.5, std::nan(""), 0 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ProgressRules::fillWidth(c.width, c.fraction), c.fill)
            << c.fraction << " " << c.width;
    EXPECT_EQ(ProgressRules::stepCaption(QStringLiteral("Step 7 of 7"), true),
        QStringLiteral("\U0001F389 Step 7 of 7"));
    EXPECT_EQ(
        ProgressRules::stepCaption(QStringLiteral("Step 2 of 7"), false), QStringLiteral("Step 2 of 7"));
}

TEST(BookProgressBar, GeometryAndAccessibility)
{
    BookProgressBar bar(0.25, QStringLiteral("25% read"));
    bar.resize(200, bar.sizeHint().height());
    EXPECT_EQ(bar.fillRect().size(), QSizeF(50, 8));
    EXPECT_EQ(bar.fillRect().left(), 0);
    EXPECT_EQ(bar.trackRect().width(), 200);
    EXPECT_EQ(bar.trackRect().top(), QFontMetricsF(bar.font()).height() + 6);
    EXPECT_EQ(bar.accessibleName(), QStringLiteral("25% read"));
    EXPECT_EQ(bar.caption(), QStringLiteral("25% read"));
    EXPECT_EQ(bar.font().pixelSize(), 13);
}

TEST(StepProgressBar, CompletedTurnsGreenWithThePartyPopper)
{
    StepProgressBar bar(1.0, QStringLiteral("All set"), true);
    bar.resize(300, bar.sizeHint().height());
    EXPECT_EQ(bar.caption(), QStringLiteral("\U0001F389 All set"));
    EXPECT_EQ(bar.fillColor(), Appearance::systemGreen());
    EXPECT_EQ(bar.fillRect().height(), 6);
    EXPECT_EQ(bar.trackRect().top(), QFontMetricsF(bar.font()).height() + 8);
    bar.setCompleted(false);
    EXPECT_EQ(bar.caption(), QStringLiteral("All set"));
    EXPECT_EQ(bar.fillColor(), Appearance::accent(bar.palette()));
}

} // namespace
