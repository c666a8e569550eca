#include "ui/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr char roleProperty[] = "tomelioAccessibleRole";

QAccessibleInterface* withRole(const QString&, QObject* object)
{
    if (!object->isWidgetType()) return nullptr;
    const QVariant role = object->property(roleProperty);
    if (!role.isValid()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
}

} // namespace

void AccessibleRole::set(QWidget* widget, QAccessible::Role role)
{
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(withRole);
        return true;
    }();
    widget->setProperty(roleProperty, int(role));
}
