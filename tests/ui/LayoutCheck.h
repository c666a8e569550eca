#pragma once
// Layout faults of a shown window, found by rule rather than by a list of widgets:
// - a label's text does not fit its rectangle (an ElidedLabel only needs the height of its lines);
// - two visible siblings overlap (decorations that take no input and show no text aside);
// - a label or control lies where its ancestors cut it off and no scroll area can bring it into view;
// - a scroll area's content is shorter or narrower than what it holds, or its scroll bars cannot
//   reach the content's far edges, so something inside can never be scrolled into view.
// - a widget that Tab reaches looks the same with the keyboard focus as without it, or its focus
//   ring stands out less than 3:1 from the surface around it or from the control's own edge, in
//   the light and the dark scheme;
// - a label or control inside a scroll area that neither Tab nor the page keys (pressed on a
//   control in that area, or on the area itself where Tab reaches it) bring into view, so that
//   only the pointer could show it;
// - a focus ring cut off at a side of a control that is shown whole, or a control that Tab reaches
//   too large for the view it scrolls in to show whole with its ring;
// - a label's text or a field's placeholder that stands less than 4.5:1 from what lies behind it
//   (3:1 for large text), a button's label as much from its fill, in the light and the dark scheme;
// - of buttons of which one is chosen, the chosen one's fill less than 3:1 from the others'.
// Also scrolls every scroll area through its range, painting the window at each step, and reports
// every painter warning that painting logged.
#include "ui/Appearance.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace layoutcheck {

inline QString describe(const QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
    if (const auto* label = qobject_cast<const QLabel*>(w))
        name += QStringLiteral(" \"%1\"").arg(label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        name += QStringLiteral(" [%1]").arg(
            button->text().isEmpty() ? button->accessibleName() : button->text());
    return name;
}

inline bool isDecoration(const QWidget* w)
{
    return w->testAttribute(Qt::WA_TransparentForMouseEvents) && !qobject_cast<const QLabel*>(w);
}

inline bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
        || qobject_cast<const QComboBox*>(w)
        || (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w));
}

// Whether every ancestor shows `w` whole, or can scroll to it (by its scroll bar, or by the wheel
// for an area marked "wheelScrollsSideways").
inline bool reachable(const QWidget* w)
{
    QRect rect(QPoint(0, 0), w->size());
    for (const QWidget* child = w; !child->isWindow(); child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        rect.translate(child->pos());
        const QRect view = parent->rect();
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (!area || area->viewport() != parent) {
            if (!view.contains(rect)) return false;
            continue;
        }
        const bool sideways = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
            || area->property("wheelScrollsSideways").toBool();
        const bool upDown = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        if (!sideways && (rect.left() < view.left() || rect.right() > view.right())) return false;
        if (!upDown && (rect.top() < view.top() || rect.bottom() > view.bottom())) return false;
        // Scrolled into view, it lies within the viewport.
        const QSize size = rect.size().boundedTo(view.size());
        rect = QRect(QPoint(std::clamp(rect.left(), view.left(), view.right() + 1 - size.width()),
                         std::clamp(rect.top(), view.top(), view.bottom() + 1 - size.height())),
            size);
    }
    return true;
}

inline void checkLabel(const QLabel* label, QStringList& faults)
{
    if (label->text().isEmpty() || !label->pixmap().isNull()) return;
    if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) {
        if (label->height() < elided->heightForWidth(label->width()))
            faults << QStringLiteral("%1: %2 high, its lines need %3")
                          .arg(describe(label))
                          .arg(label->height())
                          .arg(elided->heightForWidth(label->width()));
        return;
    }
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed)
            faults << QStringLiteral("%1: %2 high at width %3, the text needs %4")
                          .arg(describe(label))
                          .arg(label->height())
                          .arg(label->width())
                          .arg(needed);
        return;
    }
    const QSize needed = label->sizeHint();
    if (label->width() < needed.width() || label->height() < needed.height())
        faults << QStringLiteral("%1: %2x%3, the text needs %4x%5")
                      .arg(describe(label))
                      .arg(label->width())
                      .arg(label->height())
                      .arg(needed.width())
                      .arg(needed.height());
}

inline void walk(const QWidget* w, QStringList& faults)
{
    if (const auto* label = qobject_cast<const QLabel*>(w)) checkLabel(label, faults);
    if ((qobject_cast<const QLabel*>(w) || isControl(w)) && !reachable(w))
        faults << describe(w) + QStringLiteral(": cut off where nothing scrolls to it");

    QList<const QWidget*> shown;
    for (const QObject* o : w->children()) {
        const auto* child = qobject_cast<const QWidget*>(o);
        if (!child || child->isWindow() || !child->isVisible()) continue;
        if (!isDecoration(child)) shown.append(child);
    }
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                faults << QStringLiteral("%1 overlaps %2 in %3")
                              .arg(describe(shown[i]), describe(shown[j]), describe(w));
    for (const QWidget* child : shown)
        walk(child, faults);
}

// The bottom-right corner of everything visible inside `content`, in its coordinates. A scroll
// area inside counts by its own box: what it holds is its own to scroll.
inline QPoint farCorner(const QWidget* content, const QWidget* w = nullptr)
{
    QPoint corner;
    for (const QObject* o : (w ? w : content)->children()) {
        const auto* child = qobject_cast<const QWidget*>(o);
        if (!child || child->isWindow() || child->isHidden()) continue;
        const QRect box(child->mapTo(content, QPoint(0, 0)), child->size());
        corner = QPoint(std::max(corner.x(), box.right() + 1), std::max(corner.y(), box.bottom() + 1));
        if (!qobject_cast<const QAbstractScrollArea*>(child)) {
            const QPoint inner = farCorner(content, child);
            corner = QPoint(std::max(corner.x(), inner.x()), std::max(corner.y(), inner.y()));
        }
    }
    return corner;
}

inline void checkScrollArea(const QScrollArea* area, QStringList& faults)
{
    const QWidget* content = area->widget();
    if (!content || !content->isVisible()) return;
    const QPoint corner = farCorner(content);
    if (corner.x() > content->width() || corner.y() > content->height())
        faults << QStringLiteral("%1: content is %2x%3, what it holds reaches %4x%5")
                      .arg(describe(area))
                      .arg(content->width())
                      .arg(content->height())
                      .arg(corner.x())
                      .arg(corner.y());
    const QSize view = area->viewport()->size();
    const int down = area->verticalScrollBar()->maximum();
    const int across = area->horizontalScrollBar()->maximum();
    if (down < content->height() - view.height() || across < content->width() - view.width())
        faults << QStringLiteral("%1: scrolls %2 down and %3 across, its content needs %4 and %5")
                      .arg(describe(area))
                      .arg(down)
                      .arg(across)
                      .arg(content->height() - view.height())
                      .arg(content->width() - view.width());
}

// The part of `w` its ancestors leave visible, in `window`'s coordinates.
inline QRect shownRect(const QWidget* w, const QWidget* window)
{
    QRect rect(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        rect &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    return rect & window->rect();
}

inline qsizetype tabStops(const QWidget* window)
{
    qsizetype stops = 0;
    for (const QWidget* w : window->findChildren<const QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) ++stops;
    return stops;
}

// The widgets inside scroll areas that show a text or take input.
inline QList<const QWidget*> scrolledContent(const QWidget* window)
{
    QList<const QWidget*> found;
    for (const QAbstractScrollArea* area : window->findChildren<const QAbstractScrollArea*>()) {
        if (!area->isVisible()) continue;
        for (const QWidget* w : area->viewport()->findChildren<const QWidget*>()) {
            const auto* label = qobject_cast<const QLabel*>(w);
            const bool shows = (label && !label->text().isEmpty()) || isControl(w);
            if (shows && w->isVisible() && !found.contains(w)) found.append(w);
        }
    }
    return found;
}

// The part of `window` that the scroll areas around `w` leave visible.
inline QRect scrollAreasView(const QWidget* w, const QWidget* window)
{
    QRect view = window->rect();
    for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(a->parentWidget());
            area && area->viewport() == a)
            view &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    return view;
}

// Whether `w` is in view, as far as its size lets it be.
inline bool inView(const QWidget* w, const QWidget* window)
{
    const QRect shown = shownRect(w, window);
    const QRect room = scrollAreasView(w, window);
    return shown.width() >= std::min(w->width(), room.width())
        && shown.height() >= std::min(w->height(), room.height());
}

// What the focus ring goes round for `w`: the field it sits in, or the control itself.
inline const QWidget* ringedFrame(const QWidget* w)
{
    if (auto* frame = qobject_cast<QWidget*>(w->property("focusRingFrame").value<QObject*>())) return frame;
    return w;
}

// Whether a scroll area around `w` scrolls sideways (`across`) or up and down.
inline bool scrolls(const QWidget* w, bool across)
{
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(a))
            if ((across ? area->horizontalScrollBar() : area->verticalScrollBar())->maximum() > 0)
                return true;
    return false;
}

// The focus ring's colour against what lies next to it, halfway along each side of `w`: the
// surface just beyond the ring, the control just within it. `ringed` is the window with the
// ring, `bare` the same without it; both are grabs of `rect`.
inline void checkRingContrast(const QWidget* w, QWidget* window, const QRect& rect, const QImage& ringed,
    const QImage& bare, QStringList& faults)
{
    const QWidget* frame = ringedFrame(w);
    const QRect target(frame->mapTo(window, QPoint(0, 0)), frame->size());
    // What the scroll areas around the control leave visible: the ring stops there too.
    const QRect clip = rect & scrollAreasView(frame, window);
    const QPoint c = target.center();
    struct Side {
        QPoint ring, surface, control;
    } sides[] = {
        { { target.left() - 1, c.y() }, { target.left() - 4, c.y() }, { target.left() + 1, c.y() } },
        { { target.right() + 1, c.y() }, { target.right() + 4, c.y() }, { target.right() - 1, c.y() } },
        { { c.x(), target.top() - 1 }, { c.x(), target.top() - 4 }, { c.x(), target.top() + 1 } },
        { { c.x(), target.bottom() + 1 }, { c.x(), target.bottom() + 4 }, { c.x(), target.bottom() - 1 } },
    };
    const auto pixel = [&](const QImage& image, QPoint at) -> std::optional<QColor> {
        if (!clip.contains(at)) return std::nullopt;
        const QPointF middle = (QPointF(at - rect.topLeft()) + QPointF(0.5, 0.5)) * image.devicePixelRatio();
        const QPoint p(int(middle.x()), int(middle.y()));
        if (!image.rect().contains(p)) return std::nullopt;
        return QColor(image.pixel(p));
    };
    for (const Side& side : sides) {
        // Cut off at a side no scrolling brings into view.
        const bool across = side.ring.y() == c.y();
        if (clip.contains(target) && !clip.contains(side.ring) && !scrolls(frame, across)) {
            faults << describe(w) + QStringLiteral(": its focus ring is cut off");
            break;
        }
        const auto ring = pixel(ringed, side.ring);
        if (!ring || ring == pixel(bare, side.ring)) continue; // the ring is cut off here
        for (const auto& [point, what] :
            { std::pair(side.surface, "the surface"), std::pair(side.control, "the control") }) {
            const auto next = pixel(bare, point);
            if (!next) continue;
            const qreal contrast = Appearance::contrastRatio(*ring, *next);
            if (contrast < 3)
                faults << QStringLiteral("%1: the ring %2 stands %3:1 against %4 %5")
                              .arg(describe(w), ring->name())
                              .arg(contrast, 0, 'f', 2)
                              .arg(QLatin1String(what), next->name());
        }
    }
}

// The colour covering most of `area` of `image`: what a text there is drawn on.
inline QColor backgroundOf(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(QPoint(int(area.left() * ratio), int(area.top() * ratio)),
        QSize(int(area.width() * ratio), int(area.height() * ratio)));
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (image.rect().contains(x, y)) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    return QColor::fromRgb(most);
}

// The colour in `area` of `image` that stands out most from `surface`.
inline QColor strongestAgainst(const QImage& image, const QRect& area, const QColor& surface)
{
    const qreal ratio = image.devicePixelRatio();
    QColor strongest = surface;
    qreal best = 1;
    for (int y = int(area.top() * ratio); y < int((area.bottom() + 1) * ratio); ++y)
        for (int x = int(area.left() * ratio); x < int((area.right() + 1) * ratio); ++x) {
            if (!image.rect().contains(x, y)) continue;
            const QColor c = QColor::fromRgb(image.pixel(x, y) | 0xFF000000u);
            if (const qreal contrast = Appearance::contrastRatio(c, surface); contrast > best) {
                best = contrast;
                strongest = c;
            }
        }
    return strongest;
}

// Of buttons of which one is chosen (an exclusive group), the chosen one's fill against each other
// one's: the choice must show at 3:1.
inline void checkChosenContrast(QWidget* window, QStringList& faults)
{
    for (const QButtonGroup* group : window->findChildren<const QButtonGroup*>()) {
        QAbstractButton* chosen = group->checkedButton();
        if (!group->exclusive() || !chosen || !chosen->isVisible() || chosen->window() != window) continue;
        // Scrolled into view, with the others beside it.
        for (QWidget* a = chosen->parentWidget(); a; a = a->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(a)) area->ensureWidgetVisible(chosen);
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        const auto fill = [&](const QAbstractButton* b) {
            return backgroundOf(image, shownRect(b, window).adjusted(3, 3, -3, -3));
        };
        const QColor chosenFill = fill(chosen);
        for (const QAbstractButton* other : group->buttons()) {
            if (other == chosen || !other->isVisible()) continue;
            const QColor otherFill = fill(other);
            const qreal contrast = Appearance::contrastRatio(chosenFill, otherFill);
            if (contrast < Appearance::largeTextContrast)
                faults << QStringLiteral("%1: chosen, %2 stands %3:1 against %4 of %5, needs 3:1")
                              .arg(describe(chosen), chosenFill.name())
                              .arg(contrast, 0, 'f', 2)
                              .arg(otherFill.name(), describe(other));
        }
    }
}

// Every shown placeholder of an empty field of `window` against the field it is drawn on. Only in
// the scheme the fields were made in: a field keeps the placeholder colour it was styled with.
inline void checkPlaceholderContrast(QWidget* window, QStringList& faults)
{
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    for (const QLineEdit* field : window->findChildren<const QLineEdit*>()) {
        if (!field->isVisible() || !field->text().isEmpty() || field->placeholderText().isEmpty()) continue;
        const QRect shown = shownRect(field, window);
        if (shown.width() < 4 || shown.height() < 4) continue;
        const QColor surface = backgroundOf(image, shown);
        const QColor text
            = Appearance::opaqueOver(field->palette().color(QPalette::PlaceholderText), surface);
        const qreal contrast = Appearance::contrastRatio(text, surface);
        if (contrast < Appearance::textContrast)
            faults << QStringLiteral("%1: its placeholder %2 stands %3:1 against %4, needs 4.5:1")
                          .arg(describe(field), text.name())
                          .arg(contrast, 0, 'f', 2)
                          .arg(surface.name());
    }
}

// Every shown text of `window` against the surface it is drawn on, and the chosen one of a group
// of buttons against the others.
inline void checkTextContrast(QWidget* window, QStringList& faults)
{
    QApplication::processEvents();
    checkChosenContrast(window, faults);
    const QImage image = window->grab().toImage();
    for (const QWidget* w : window->findChildren<const QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled()) continue;
        const auto* label = qobject_cast<const QLabel*>(w);
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        if (label && (label->text().trimmed().isEmpty() || !label->pixmap().isNull())) continue;
        if (button && button->text().trimmed().isEmpty()) continue;
        if (!label && !button) continue;
        const QRect shown = shownRect(w, window);
        if (shown.width() < 4 || shown.height() < 4) continue;
        // Within a button's frame and ring: a fill drawn as a gradient has a colour a row, and its
        // edge would outnumber each of them.
        const QRect inside = button ? shown.adjusted(3, 3, -3, -3) : shown;
        const QColor surface
            = backgroundOf(image, inside.width() >= 4 && inside.height() >= 4 ? inside : shown);
        // Labels and the standard buttons draw in their palette's colour; another button may draw
        // its own way: its strongest pixel is the colour of its label.
        const bool standard
            = label || qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w);
        const QColor text = standard
            ? Appearance::opaqueOver(w->palette().color(w->foregroundRole()), surface)
            : strongestAgainst(image, shown, surface);
        const QFont font = w->font();
        const qreal pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
        const bool large = pixels >= 24 || (font.weight() >= QFont::Bold && pixels >= 18.66);
        // A control's label is text like any other: only its size makes it large.
        const qreal needed = large ? Appearance::largeTextContrast : Appearance::textContrast;
        const qreal contrast = Appearance::contrastRatio(text, surface);
        if (contrast < needed)
            faults << QStringLiteral("%1: its text %2 stands %3:1 against %4, needs %5:1")
                          .arg(describe(w), text.name())
                          .arg(contrast, 0, 'f', 2)
                          .arg(surface.name())
                          .arg(needed);
    }
}

// Tabs once through every widget that takes the keyboard focus in `window`, compares each one's
// rectangle with the focus and without it and measures its ring, and notes what each stop brings
// into view.
inline void checkFocus(QWidget* window, QStringList& faults)
{
    QList<const QWidget*> unseen = scrolledContent(window);
    const auto look = [&] { unseen.removeIf([&](const QWidget* w) { return inView(w, window); }); };
    look();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        faults << QStringLiteral("focus: the window never became active");
        return;
    }
    QList<QWidget*> visited;
    int stayed = 0;
    bool round = false;
    for (int presses = 0; presses < 500 && !round; ++presses) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* w = QApplication::focusWidget();
        if (!w) {
            faults << QStringLiteral("focus: Tab leads nowhere");
            return;
        }
        // A field of several sections (a time) moves through them first; a lone control keeps it.
        if (w == from && ++stayed < 10) continue;
        if (w == from) {
            if (tabStops(window) > 1) faults << QStringLiteral("focus: Tab stays on ") + describe(w);
            round = true;
            break;
        }
        stayed = 0;
        if (visited.contains(w)) {
            round = true;
            break;
        }
        visited.append(w);
        look();
        const QRect rect = shownRect(ringedFrame(w), window).adjusted(-5, -5, 5, 5) & window->rect();
        if (shownRect(w, window).isEmpty()) {
            faults << describe(w) + QStringLiteral(": takes the focus out of sight");
            continue;
        }
        // The view it scrolls in has room for the control with its ring: a shorter one shows only
        // part of it, whichever way it scrolls.
        const QWidget* frame = ringedFrame(w);
        const QSize ringed = frame->size() + QSize(2 * FocusRing::outside, 2 * FocusRing::outside);
        if (const QSize view = (scrollAreasView(frame, window) & window->rect()).size();
            ringed.width() > view.width() || ringed.height() > view.height())
            faults << QStringLiteral("%1: %2x%3 with its ring, in a view of %4x%5")
                          .arg(describe(w))
                          .arg(ringed.width())
                          .arg(ringed.height())
                          .arg(view.width())
                          .arg(view.height());
        const QImage focused = window->grab(rect).toImage();
        // The ring is the sign of the focus where there is one: the picture without it is the
        // control as it looks without the focus. Taking the focus away instead would hide what
        // shows only while it or its neighbour has the focus (a card's menu button).
        if (QWidget* ring = window->findChild<QWidget*>(QStringLiteral("focusRing"));
            ring && ring->isVisible()) {
            ring->hide();
            const QImage bare = window->grab(rect).toImage();
            ring->show();
            checkRingContrast(w, window, rect, focused, bare, faults);
            if (focused == bare) faults << describe(w) + QStringLiteral(": shows no sign of the focus");
            continue;
        }
        w->clearFocus();
        QApplication::processEvents();
        const QImage unfocused = window->grab(rect).toImage();
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (focused == unfocused) faults << describe(w) + QStringLiteral(": shows no sign of the focus");
    }
    if (!round) faults << QStringLiteral("focus: Tab never comes round");
    // What Tab did not show, the page keys may: pressed on a control in the same scroll area, they
    // scroll it.
    for (const QWidget* w : QList<const QWidget*>(unseen)) {
        const QAbstractScrollArea* area = nullptr;
        for (const QWidget* a = w->parentWidget(); a && !area; a = a->parentWidget())
            if (auto* scroll = qobject_cast<const QAbstractScrollArea*>(a->parentWidget());
                scroll && scroll->viewport() == a && scroll->verticalScrollBar()->maximum() > 0)
                area = scroll;
        QWidget* stop = nullptr;
        // A button: a slider or a picker would take the keys for its own value.
        for (QWidget* v : std::as_const(visited)) {
            // Not one in an area inside: that area would take the keys.
            const QAbstractScrollArea* inner = nullptr;
            for (QWidget* a = v->parentWidget(); a && !inner; a = a->parentWidget())
                inner = qobject_cast<QAbstractScrollArea*>(a);
            // One that shows: a card's menu button goes when the card loses the focus.
            if (inner == area && qobject_cast<QAbstractButton*>(v) && v->isVisible()) stop = v;
        }
        // An area that holds no control and scrolls takes the focus itself, and the keys with it.
        if (auto* self = const_cast<QAbstractScrollArea*>(area); !stop && self && visited.contains(self))
            stop = self;
        // None inside: a button outside every scroll area, whose window may give the keys it
        // leaves to the area (a step of a flow without controls of its own).
        for (QWidget* v : std::as_const(visited)) {
            if (stop) break;
            bool scrolled = false;
            for (QWidget* a = v->parentWidget(); a && !scrolled; a = a->parentWidget())
                scrolled = qobject_cast<QAbstractScrollArea*>(a) != nullptr;
            if (!scrolled && qobject_cast<QAbstractButton*>(v) && v->isVisible()) stop = v;
        }
        if (!stop) continue;
        stop->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        for (const Qt::Key key : { Qt::Key_PageDown, Qt::Key_PageUp })
            for (int presses = 0; presses < 30 && !inView(w, window); ++presses) {
                QTest::keyClick(QApplication::focusWidget(), key);
                QApplication::processEvents();
                look();
            }
        look();
    }
    for (const QWidget* w : std::as_const(unseen))
        faults << describe(w) + QStringLiteral(": no key brings it into view");
}

// A dark scheme as a desktop's dark theme gives it.
inline QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2D));
    p.setColor(QPalette::WindowText, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2C));
    p.setColor(QPalette::Text, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::Button, QColor(0x3C, 0x3C, 0x3F));
    p.setColor(QPalette::ButtonText, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9D));
    p.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x1D, 0x99, 0xF3));
    p.setColor(QPalette::LinkVisited, QColor(0x9B, 0x59, 0xB6));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x53));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x48));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x22));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6E, 0x6E, 0x73));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6E, 0x6E, 0x73));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6E, 0x6E, 0x73));
    return p;
}

inline QStringList& painterWarnings()
{
    static QStringList warnings;
    return warnings;
}

// Every layout fault of `window`, after scrolling each of its scroll areas through its range and
// back with the window painted at every step.
inline QStringList faults(QWidget* window)
{
    painterWarnings().clear();
    static QtMessageHandler previous = nullptr;
    previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
              if (text.contains(QLatin1String("QPainter")) || text.contains(QLatin1String("paint device")))
                  painterWarnings().append(text);
              if (previous) previous(type, context, text);
          });
    QApplication::processEvents();
    QStringList found;
    walk(window, found);
    for (const QScrollArea* area : window->findChildren<const QScrollArea*>())
        if (area->isVisible()) checkScrollArea(area, found);
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisible()) continue;
        for (QScrollBar* bar : { area->verticalScrollBar(), area->horizontalScrollBar() }) {
            if (bar->maximum() == bar->minimum()) continue;
            const int step = std::max(1, bar->pageStep() / 2);
            for (int value = bar->minimum(); value <= bar->maximum(); value += step) {
                bar->setValue(value);
                QApplication::processEvents();
                (void)window->grab();
            }
            bar->setValue(bar->minimum());
            QTest::qWait(250); // the fade eases out
            (void)window->grab();
        }
    }
    checkFocus(window, found);
    checkTextContrast(window, found);
    checkPlaceholderContrast(window, found);
    // The ring and the text again in the dark scheme.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkPalette());
    QApplication::processEvents();
    QStringList dark;
    checkFocus(window, dark);
    checkTextContrast(window, dark);
    QApplication::setPalette(light);
    QApplication::processEvents();
    for (const QString& fault : std::as_const(dark))
        if (!found.contains(fault)) found << QStringLiteral("dark: ") + fault;
    qInstallMessageHandler(previous);
    for (const QString& warning : std::as_const(painterWarnings()))
        found << QStringLiteral("while scrolling: ") + warning;
    return found;
}

} // namespace layoutcheck
