#pragma once
// Layout faults of a shown window, found by rule rather than by a list of widgets:
// - a label's text does not fit its rectangle (an ElidedLabel only needs the height of its lines);
// - two visible siblings overlap (decorations that take no input and show no text aside);
// - a label or control lies where its ancestors cut it off and no scroll area can bring it into view;
// - a scroll area's content is shorter or narrower than what it holds, or its scroll bars cannot
//   reach the content's far edges, so something inside can never be scrolled into view.
// - a widget that Tab reaches looks the same with the keyboard focus as without it.
// Also scrolls every scroll area through its range, painting the window at each step, and reports
// every painter warning that painting logged.
#include "ui/ElidedLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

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

// Tabs once through every widget that takes the keyboard focus in `window` and compares each
// one's rectangle with the focus and without it.
inline void checkFocus(QWidget* window, QStringList& faults)
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        faults << QStringLiteral("focus: the window never became active");
        return;
    }
    QList<QWidget*> visited;
    int stayed = 0;
    for (int presses = 0; presses < 500; ++presses) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* w = QApplication::focusWidget();
        if (!w) {
            faults << QStringLiteral("focus: Tab leads nowhere");
            return;
        }
        // A field of several sections (a time) moves through them first.
        if (w == from && ++stayed < 10) continue;
        if (w == from) {
            faults << QStringLiteral("focus: Tab stays on ") + describe(w);
            return;
        }
        stayed = 0;
        if (visited.contains(w)) return;
        visited.append(w);
        const QRect rect = shownRect(w, window);
        if (rect.isEmpty()) {
            faults << describe(w) + QStringLiteral(": takes the focus out of sight");
            continue;
        }
        const QImage focused = window->grab(rect).toImage();
        w->clearFocus();
        QApplication::processEvents();
        const QImage unfocused = window->grab(rect).toImage();
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (focused == unfocused) faults << describe(w) + QStringLiteral(": shows no sign of the focus");
    }
    faults << QStringLiteral("focus: Tab never comes round");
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
    qInstallMessageHandler(previous);
    for (const QString& warning : std::as_const(painterWarnings()))
        found << QStringLiteral("while scrolling: ") + warning;
    return found;
}

} // namespace layoutcheck
