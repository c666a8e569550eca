#include "ui/ButtonKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>

namespace {

// The chosen segment of a switch (a checked button of an exclusive group): pressing it again
// changes nothing, so Return goes on to the window, as it does from a radio button.
bool isChosenSegment(const QAbstractButton* button)
{
    return button->isChecked() && button->group() && button->group()->exclusive();
}

class ReturnPresses : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!isReturn || !button || (key->modifiers() & ~Qt::KeypadModifier)
            || button != QApplication::focusWidget())
            return QObject::eventFilter(watched, event);
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) || isChosenSegment(button)
            || !button->isEnabled()) {
            // Past the button to the window around it: a desktop theme that counts Return among the
            // keys that press a button (GNOME's) would have the toggle take it instead.
            event->ignore();
            return true;
        }
        if (key->isAutoRepeat()) return QObject::eventFilter(watched, event);
        // A click may close the window or delete the button; nothing of it is touched afterwards.
        button->click();
        return true;
    }
};

} // namespace

namespace ButtonKeys {

void install()
{
    static ReturnPresses* filter = [] {
        auto* f = new ReturnPresses;
        f->setParent(qApp);
        qApp->installEventFilter(f);
        return f;
    }();
    Q_UNUSED(filter);
}

} // namespace ButtonKeys
