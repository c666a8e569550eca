#include "ui/KeyboardMenu.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

namespace KeyboardMenu {
namespace {

constexpr const char* keeperName = "keyboardMenuHighlighter";

class Highlighter final : public QObject {
public:
    explicit Highlighter(QMenu* menu)
        : QObject(menu)
        , m_menu(menu)
    {
        menu->installEventFilter(this);
        setObjectName(QLatin1String(keeperName));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The pointer opens a menu with its button held down; the keyboard with none.
        if (watched == m_menu && event->type() == QEvent::Show
            && QGuiApplication::mouseButtons() == Qt::NoButton) {
            // Once the menu has settled: opening sets its own highlight, none, after the show.
            QPointer<QMenu> menu(m_menu);
            QMetaObject::invokeMethod(
                this,
                [menu] {
                    if (!menu || !menu->isVisible() || menu->activeAction()) return;
                    for (QAction* action : menu->actions())
                        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                            menu->setActiveAction(action);
                            return;
                        }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QMenu* m_menu;
};

} // namespace

void highlightFirstWhenKeyed(QMenu* menu)
{
    if (!menu->findChild<QObject*>(QLatin1String(keeperName), Qt::FindDirectChildrenOnly))
        new Highlighter(menu);
}

} // namespace KeyboardMenu
