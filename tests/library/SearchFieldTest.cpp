#include "features/library/SearchField.h"
#include "../ui/LayoutCheck.h"
#include "features/session/ReaderSettings.h"
#include "ui/Appearance.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// What a reader sees of the placeholder: its strokes as drawn, smoothed edges and all. A stroke is
// as strong as its core: the tenth of the pixels that show any ink that stand out most.
struct Drawn {
    QColor surface;
    QColor core;
};

Drawn drawnPlaceholder(const QImage& image, const QRect& area)
{
    const QColor surface = layoutcheck::backgroundOf(image, area);
    const qreal ratio = image.devicePixelRatio();
    QList<QColor> ink;
    for (int y = int(area.top() * ratio); y < int((area.bottom() + 1) * ratio); ++y)
        for (int x = int(area.left() * ratio); x < int((area.right() + 1) * ratio); ++x) {
            if (!image.rect().contains(x, y)) continue;
            const QColor c = QColor::fromRgb(image.pixel(x, y) | 0xFF000000u);
            if (Appearance::contrastRatio(c, surface) >= 1.1) ink << c;
        }
    if (ink.isEmpty()) return { surface, surface };
    std::sort(ink.begin(), ink.end(), [&](const QColor& a, const QColor& b) {
        return Appearance::contrastRatio(a, surface) > Appearance::contrastRatio(b, surface);
    });
    return { surface, ink.at(ink.size() / 10) };
}

QPalette darkDesktop()
{
    return layoutcheck::darkPalette();
}

} // namespace

// The placeholder is the field's only visible label: its strokes, as drawn on the field's grey,
// stand 4.5:1 in the desktop's light and dark look and in the app's own light and dark looks, in
// onboarding's field and Explore's larger one.
TEST(SearchField, ThePlaceholderAsDrawnStandsOutFromTheField)
{
    const QPalette system = QApplication::palette();
    const struct {
        const char* look;
        QPalette palette;
    } looks[] = {
        { "system light", system },
        { "system dark", darkDesktop() },
        { "light", ReaderSettings::palette(ReaderAppearance::light, system) },
        { "dark", ReaderSettings::palette(ReaderAppearance::dark, system) },
    };
    for (const auto& look : looks) {
        QApplication::setPalette(look.palette);
        for (const bool explore : { false, true }) {
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            auto* field = explore ? new SearchField({ 16, 22, QMargins(16, 12, 16, 12), 10 }, &window)
                                  : new SearchField({ 14, 18, QMargins(14, 9, 14, 9), 8 }, &window);
            if (explore)
                field->edit()->setStyleSheet(
                    QStringLiteral("QLineEdit { background: transparent; font-size: 16px; }"));
            column->addWidget(field);
            window.resize(420, 120);
            Appearance::keepSecondaryReadable(&window);
            window.show();
            QApplication::processEvents();
            QApplication::processEvents();
            const QImage image = window.grab().toImage();
            const QRect text = QRect(field->edit()->mapTo(&window, QPoint(0, 0)), field->edit()->size());
            const Drawn drawn = drawnPlaceholder(image, text);
            EXPECT_GE(Appearance::contrastRatio(drawn.core, drawn.surface), Appearance::textContrast)
                << look.look << (explore ? " explore" : " onboarding") << ": stroke cores "
                << qPrintable(drawn.core.name()) << " on " << qPrintable(drawn.surface.name());
        }
    }
    QApplication::setPalette(system);
}
