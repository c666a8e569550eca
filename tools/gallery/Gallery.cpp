// Renders every component once into PNGs, to look at by eye: tomelio_gallery [folder]
// (the current folder unless given).
#include "ui/BookCover.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/DrumPicker.h"
#include "ui/GoalSlider.h"
#include "ui/HoverRail.h"
#include "ui/ProgressBadges.h"
#include "ui/ProgressBars.h"
#include "ui/ScrollTopFade.h"
#include "ui/TipRow.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

QPalette paperPalette(ColorScheme scheme)
{
    QPalette palette;
    const QColor paper = ColorTokens::paper().resolve(scheme);
    palette.setColor(QPalette::Window, paper);
    palette.setColor(QPalette::Base, paper);
    palette.setColor(QPalette::WindowText, ColorTokens::ink().resolve(scheme));
    return palette;
}

QDir outputFolder;
bool allSaved = true;

// Saves `widget` after laying it out at `size`.
void save(QWidget& widget, const QString& name, QSize size = {})
{
    widget.setAutoFillBackground(true);
    widget.resize(size.isValid() ? size : widget.sizeHint());
    widget.show();
    QApplication::processEvents();
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget.render(&image);
    const QString path = outputFolder.filePath(QStringLiteral("gallery-%1.png").arg(name));
    if (image.save(path)) {
        QTextStream(stdout) << path << "\n";
    } else {
        QTextStream(stderr) << "could not write " << path << "\n";
        allSaved = false;
    }
}

QByteArray portraitCover()
{
    QImage image(120, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 180);
    gradient.setColorAt(0, QColor(200, 80, 60));
    gradient.setColorAt(1, QColor(40, 60, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(FontTokens::header(20, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("IMAGE"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void drawButtons()
{
    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        QWidget page;
        page.setPalette(paperPalette(scheme));
        auto* layout = new QHBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        layout->addWidget(new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Confirm")));
        auto* disabled = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Disabled"));
        disabled->setEnabled(false);
        layout->addWidget(disabled);
        auto* large = new StyledButton(PrimaryButtonStyle { .large = true }, QStringLiteral("Continue"));
        large->setFont(FontTokens::body(16));
        large->setFixedSize(140, 44);
        layout->addWidget(large);
        auto* outline
            = new StyledButton(OutlineButtonStyle { .lineWidth = 1.5 }, QStringLiteral("Choose files"));
        outline->setSymbol(QStringLiteral("doc"));
        outline->setContentsMargins(16, 8, 16, 8);
        layout->addWidget(outline);
        auto* icon = new StyledButton(PressScaleStyle {}, QString());
        icon->setSymbol(QStringLiteral("gearshape"));
        layout->addWidget(icon);
        save(page,
            scheme == ColorScheme::dark ? QStringLiteral("buttons-dark") : QStringLiteral("buttons-light"));
    }
}

void drawCoversBarsAndTips()
{
    QWidget page;
    page.setPalette(paperPalette(ColorScheme::light));
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* covers = new QHBoxLayout;
    covers->setSpacing(12);
    for (const QString& title :
        { QStringLiteral("moby dick"), QStringLiteral("Pride and Prejudice"), QStringLiteral("\u00DFtraße"),
            QString(), QStringLiteral("A Very Long Title That Runs On Well Beyond Two Lines Of Small Type") })
        covers->addWidget(new BookCover(title, std::nullopt, 90, 135));
    covers->addWidget(new BookCover(QStringLiteral("Image"), portraitCover(), 100, 100));
    covers->addStretch();
    layout->addLayout(covers);
    layout->addSpacing(16);
    layout->addWidget(new BookProgressBar(0.25, QStringLiteral("25% read")));
    layout->addWidget(new BookProgressBar(1.7, QStringLiteral("Clamped to full")));
    layout->addWidget(new StepProgressBar(3.0 / 6, QStringLiteral("Step 3 of 6"), false));
    layout->addWidget(new StepProgressBar(1, QStringLiteral("All set"), true));
    layout->addSpacing(16);
    layout->addWidget(new TipRow(QStringLiteral("internaldrive"),
        QStringLiteral(
            "Books are copied into Tomelio and stay on this computer. Removing a book from the library "
            "removes its copy too, so nothing is left behind.")));
    layout->addWidget(new TipRow(
        QStringLiteral("clock"), QStringLiteral("Need more time? Postpone the session once per day.")));
    save(page, QStringLiteral("covers-bars-tips"), QSize(640, 480));
}

void drawSliderAndDrums()
{
    QWidget page;
    page.setPalette(paperPalette(ColorScheme::light));
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* slider = new GoalSlider;
    slider->setValues({ 5, 10, 15, 20, 30 });
    slider->setLabel([](int v) { return QStringLiteral("%1m").arg(v); });
    slider->setSelection(15);
    layout->addWidget(slider);
    auto* drums = new QHBoxLayout;
    QVariantList hours, minutes;
    for (int h = 1; h <= 12; ++h)
        hours << h;
    for (int m = 0; m < 60; m += 5)
        minutes << m;
    const auto twoDigits
        = [](const QVariant& v) { return QStringLiteral("%1").arg(v.toInt(), 2, 10, QLatin1Char('0')); };
    drums->addWidget(
        new DrumPicker(7, hours, FontTokens::body(28), 44, 3, QStringLiteral("Hour"), twoDigits));
    drums->addWidget(
        new DrumPicker(30, minutes, FontTokens::body(28), 44, 3, QStringLiteral("Minute"), twoDigits));
    drums->addWidget(new DrumPicker(QStringLiteral("PM"), { QStringLiteral("AM"), QStringLiteral("PM") },
        FontTokens::body(22), 44, 3, QStringLiteral("AM or PM"),
        [](const QVariant& v) { return v.toString(); }));
    layout->addLayout(drums);
    save(page, QStringLiteral("slider-drums"), QSize(360, 220));
}

void drawRailWithHoverLabel()
{
    for (bool time : { false, true }) {
        QWidget page;
        page.setPalette(paperPalette(ColorScheme::light));
        auto* layout = new QHBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addStretch();
        auto* rail = new HoverRail;
        rail->setPage(2);
        rail->setTotalPages(10);
        if (time) {
            rail->setTimeRemaining(125.2);
            rail->setTimeTotal(600);
        }
        const auto noop = [] {};
        rail->setGroups({
            { RailItem { QStringLiteral("listen"), QStringLiteral("speaker.wave.2"),
                QStringLiteral("Read aloud"), false, QStringLiteral("No readable text in this book."),
                noop } },
            { RailItem { QStringLiteral("postpone"), QStringLiteral("clock"), QStringLiteral("Postpone"),
                true, QStringLiteral("Already postponed today \u2014 time to read."), noop } },
            { RailItem { QStringLiteral("next"), QStringLiteral("calendar"),
                  QStringLiteral("Next time\u2026"), false, std::nullopt, noop },
                RailItem { QStringLiteral("switch"), QStringLiteral("books.vertical"),
                    QStringLiteral("Switch book"), false, std::nullopt, noop } },
            { RailItem { QStringLiteral("text"), QStringLiteral("textformat.size"),
                  QStringLiteral("Text 100%"), false, std::nullopt, noop },
                RailItem { QStringLiteral("appearance"), QStringLiteral("circle.lefthalf.filled"),
                    QStringLiteral("System look"), false, std::nullopt, noop } },
            { RailItem { QStringLiteral("done"), QStringLiteral("checkmark.circle"),
                QStringLiteral("Done Reading"), true,
                QStringLiteral("Keep reading \u2014 Done unlocks at the end of this section."), noop } },
        });
        layout->addWidget(rail);
        page.resize(460, 560);
        page.show();
        QApplication::processEvents();
        const QString hovered = time ? QStringLiteral("postpone") : QStringLiteral("switch");
        rail->hoverEntered(hovered);
        rail->button(hovered)->hoverAnimation().setCurrentTime(RailButton::hoverMs);
        save(page, time ? QStringLiteral("rail-time") : QStringLiteral("rail-pages"), QSize(460, 560));
    }
}

void drawScrollTopFade()
{
    QScrollArea area;
    area.setPalette(paperPalette(ColorScheme::light));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    for (int i = 0; i < 30; ++i)
        layout->addWidget(new QLabel(QStringLiteral("Row %1 of the library").arg(i + 1)));
    area.setWidget(content);
    area.resize(260, 200);
    area.show();
    area.verticalScrollBar()->setValue(60);
    TopScrollFadeModifier* fade = topScrollFade(area.viewport(), true, 40);
    fade->animation().setCurrentTime(TopScrollFadeModifier::durationMs);
    save(area, QStringLiteral("scroll-fade"), QSize(260, 200));
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures only: no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    outputFolder = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!outputFolder.mkpath(QStringLiteral("."))) return 1;
    drawButtons();
    drawCoversBarsAndTips();
    drawSliderAndDrums();
    drawRailWithHoverLabel();
    drawScrollTopFade();
    return allSaved ? 0 : 1;
}
