#include "ui/Compat.h"

#include "ui/FocusRing.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChildEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScroller>
#include <QStyleOption>

namespace {

// Applies `apply` to every widget of type W inside a root, now and whenever one is added later.
template <class W> class DescendantPolisher : public QObject {
public:
    DescendantPolisher(QWidget* root, std::function<void(W*)> apply)
        : QObject(root)
        , m_apply(std::move(apply))
    {
        visit(root);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A child is announced while it is still being constructed: watch it then, and apply once it
        // is polished, when its real type is known.
        if (event->type() == QEvent::ChildAdded) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
        } else if (event->type() == QEvent::ChildPolished) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) visit(child);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void visit(QWidget* widget)
    {
        widget->installEventFilter(this);
        if (auto* w = qobject_cast<W*>(widget)) m_apply(w);
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            visit(child);
    }

    std::function<void(W*)> m_apply;
};

class CapsuleButtonStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (element != PE_PanelButtonCommand) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QRectF frame = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = frame.height() / 2;
        // A checked button keeps the fill its palette gives; only a press darkens it.
        const bool down = option->state & State_Sunken;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(option->palette.color(QPalette::Mid));
        painter->setBrush(option->palette.color(down ? QPalette::Midlight : QPalette::Button));
        painter->drawRoundedRect(frame, radius, radius);
        painter->restore();
    }
};

QStyle* capsuleStyle()
{
    static CapsuleButtonStyle* style = [] {
        auto* s = new CapsuleButtonStyle;
        s->setParent(qApp);
        return s;
    }();
    return style;
}

} // namespace

void bounceBasedOnSizeCompat(QWidget* root)
{
    new DescendantPolisher<QAbstractScrollArea>(root, [](QAbstractScrollArea* area) {
        // Touch drags (touchscreens and touchpads that report touches) flick and bounce; the
        // mouse and its wheel keep their plain behaviour.
        QScroller::grabGesture(area->viewport(), QScroller::TouchGesture);
        QScroller* scroller = QScroller::scroller(area->viewport());
        QScrollerProperties properties = scroller->scrollerProperties();
        properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
            QVariant::fromValue(QScrollerProperties::OvershootWhenScrollable));
        properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
            QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
        scroller->setScrollerProperties(properties);
    });
}

void capsuleBorderCompat(QWidget* root)
{
    new DescendantPolisher<QPushButton>(root, [](QPushButton* button) {
        if (button->isFlat()) return;
        button->setStyle(capsuleStyle());
        FocusRing::setRadius(button, FocusRing::capsule);
    });
}

void extraLargeControlCompat(QWidget* root)
{
    new DescendantPolisher<QPushButton>(
        root, [](QPushButton* button) { button->setMinimumHeight(Compat::extraLargeControlHeight); });
}
