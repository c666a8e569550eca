#pragma once
// What assistive technology hears: every accessibility event the widgets send while a spy lives,
// taken where the platform's bridge would take it.
#include <QAccessible>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace testsupport {

class AccessibleEventSpy {
public:
    struct Heard {
        QPointer<QObject> object;
        QAccessible::Event type;
        QVariant value;
    };

    // Assistive technology counts as present while the spy lives: Qt sends no event otherwise.
    AccessibleEventSpy();
    ~AccessibleEventSpy();
    AccessibleEventSpy(const AccessibleEventSpy&) = delete;
    AccessibleEventSpy& operator=(const AccessibleEventSpy&) = delete;

    // The values `object` announced, in order.
    QVariantList values(const QObject* object) const
    {
        QVariantList found;
        for (const Heard& h : heard())
            if (h.object == object && h.type == QAccessible::ValueChanged) found << h.value;
        return found;
    }
    // What the focus events named, in order.
    QList<QObject*> focused() const
    {
        QList<QObject*> found;
        for (const Heard& h : heard())
            if (h.type == QAccessible::Focus) found << h.object.data();
        return found;
    }
    // The kinds of event `object` sent, in order.
    QList<QAccessible::Event> events(const QObject* object) const
    {
        QList<QAccessible::Event> found;
        for (const Heard& h : heard())
            if (h.object == object) found << h.type;
        return found;
    }
    void clear() { heard().clear(); }

private:
    static QList<Heard>& heard()
    {
        static QList<Heard> list;
        return list;
    }
    static void take(QAccessibleEvent* event)
    {
        QVariant value;
        if (event->type() == QAccessible::ValueChanged)
            value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
        heard().append({ event->object(), event->type(), value });
    }

    QAccessible::UpdateHandler m_previous = nullptr;
    bool m_wasActive = false;
};

} // namespace testsupport
