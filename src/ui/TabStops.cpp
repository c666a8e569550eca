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

// The first control outside `region` that Tab (or Shift+Tab) would stop at.
QWidget* nextOutside(QWidget* region, bool forward)
{
    QWidget* window = region->window();
    QWidget* w = region;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == region) return nullptr;
        if (inside(region, w) || w->window() != window) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() && !w->focusProxy())
            return w;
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
        for (const QPointer<QWidget>& region : std::as_const(m_regions)) {
            if (!region || !inside(region, focused)) continue;
            QWidget* target = nextOutside(region, forward);
            if (!target) return QObject::eventFilter(watched, event);
            target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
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
