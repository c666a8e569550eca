#include "ui/TabStops.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

bool inside(const QWidget* region, const QWidget* widget)
{
    return widget == region || region->isAncestorOf(widget);
}

bool isStop(const QWidget* w, const QWidget* window)
{
    return (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() && !w->focusProxy();
}

// The first stop after (or before) `from` that Tab (or Shift+Tab) would go to, outside `skip`
// when one is given.
QWidget* nextStop(QWidget* from, bool forward, const QWidget* skip = nullptr)
{
    QWidget* window = from->window();
    QWidget* w = from;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return nullptr;
        if ((skip && inside(skip, w)) || w->window() != window) continue;
        if (isStop(w, window)) return w;
    }
}

class PassOver : public QObject {
public:
    static PassOver& instance()
    {
        static PassOver* filter = [] {
            auto* f = new PassOver;
            f->setParent(qApp);
            qApp->installEventFilter(f);
            return f;
        }();
        return *filter;
    }

    void add(QWidget* region)
    {
        m_regions.removeAll(nullptr);
        if (!m_regions.contains(region)) m_regions.append(region);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        QWidget* focused = QApplication::focusWidget();
        if (!tab || (key->modifiers() & ~Qt::ShiftModifier) || !focused || watched != focused)
            return QObject::eventFilter(watched, event);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        m_regions.removeAll(nullptr);
        for (const QPointer<QWidget>& region : std::as_const(m_regions)) {
            if (!inside(region, focused)) continue;
            QWidget* target = nextStop(region, forward, region);
            if (!target) return QObject::eventFilter(watched, event);
            target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        // Coming in, the region takes the focus as a whole: a page would otherwise move it to its
        // first or last link, and scroll there.
        if (QWidget* target = nextStop(focused, forward))
            for (const QPointer<QWidget>& region : std::as_const(m_regions))
                if (inside(region, target)) {
                    region->setFocus(Qt::OtherFocusReason);
                    return true;
                }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QPointer<QWidget>> m_regions;
};

} // namespace

namespace TabStops {

void passOver(QWidget* region)
{
    PassOver::instance().add(region);
}

} // namespace TabStops
