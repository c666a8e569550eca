#include "ui/FocusRing.h"

#include "ui/Appearance.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace {

const char* const radiusProperty = "focusRingRadius";
const char* const frameProperty = "focusRingFrame";

// The ring itself: a child of the window, above everything else in it, as large as the part of
// the ring that shows. It takes no input.
class RingOverlay : public QWidget {
public:
    explicit RingOverlay(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    // `target` is the ringed control's rectangle in this widget's coordinates.
    void setRing(const QRectF& target, qreal radius)
    {
        m_target = target;
        m_radius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A band from `outside` beyond the edge to `inside` within it, so that the ring shows on any
        // fill, and even where a tight parent cuts off what lies beyond the control.
        const qreal width = FocusRing::outside + FocusRing::inside;
        const qreal middle = (FocusRing::outside - FocusRing::inside) / 2.0;
        const QRectF line = m_target.adjusted(-middle, -middle, middle, middle);
        const qreal radius = std::min({ m_radius + middle, line.height() / 2, line.width() / 2 });
        QPen pen(Appearance::withOpacity(Appearance::accent(palette()), 0.75), width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(line, radius, radius);
    }

private:
    QRectF m_target;
    qreal m_radius = FocusRing::defaultRadius;
};

// Follows the focus in every installed root. One for the application: it sees each focus change
// with its reason, and the moves of the ringed control and of everything it lies in.
class Tracker : public QObject {
public:
    static Tracker& instance()
    {
        static Tracker* tracker = [] {
            auto* t = new Tracker;
            t->setParent(qApp);
            qApp->installEventFilter(t);
            return t;
        }();
        return *tracker;
    }

    void addRoot(QWidget* root)
    {
        if (!m_roots.contains(root)) m_roots.append(root);
    }

    QWidget* ringed() const { return m_overlay && m_overlay->isVisible() ? m_control.data() : nullptr; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            // The application's focus widget is the one this is about, if any: focus events also
            // go to the items inside web views, which are no widgets and are left untouched.
            if (QWidget* widget = QApplication::focusWidget(); widget == watched && widget && inRoot(widget))
                focusIn(widget, static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::FocusOut:
            if (watched == m_control) follow(nullptr);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            if (m_control && m_chain.contains(watched)) placeSoon();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool inRoot(const QWidget* widget)
    {
        m_roots.removeAll(nullptr);
        for (const QPointer<QWidget>& root : std::as_const(m_roots))
            if (root == widget || root->isAncestorOf(widget)) return true;
        return false;
    }

    void focusIn(QWidget* widget, Qt::FocusReason reason)
    {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            m_keyboard = true;
            // Wherever the keyboard moves the focus, the control comes into view with its ring.
            for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(widget, 8, 8);
            break;
        case Qt::MouseFocusReason:
            m_keyboard = false;
            break;
        default:
            // A closed menu or a window coming back keeps the ring as it was.
            break;
        }
        // The ring is the one sign of the focus: the style's own focus frame, which it draws once
        // the keyboard has moved the focus, stays off.
        widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        follow(widget);
    }

    static QWidget* frameOf(QWidget* control)
    {
        auto* frame = qobject_cast<QWidget*>(control->property(frameProperty).value<QObject*>());
        return frame ? frame : control;
    }

    void follow(QWidget* control)
    {
        m_control = control;
        m_chain.clear();
        for (QWidget* w = control ? frameOf(control) : nullptr; w; w = w->parentWidget()) {
            m_chain.append(w);
            if (w->isWindow()) break;
        }
        placeSoon();
    }

    // On the next turn of the event loop: focus moves while windows are taken down, and a ring
    // must never be given to a window that is on its way out.
    void placeSoon()
    {
        if (m_placing) return;
        m_placing = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_placing = false;
                place();
            },
            Qt::QueuedConnection);
    }

    void place()
    {
        if (!m_control || !m_keyboard || !m_control->hasFocus()) {
            if (m_overlay) m_overlay->hide();
            return;
        }
        QWidget* frame = frameOf(m_control);
        QWidget* window = frame->window();
        const QRect target(frame->mapTo(window, QPoint(0, 0)), frame->size());
        // The ring stays inside every scroll area around the control, as the control does.
        QRect clip = window->rect();
        for (QWidget* w = frame->parentWidget(); w && w != window; w = w->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
                area && area->viewport() == w)
                clip &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        const int reach = FocusRing::outside + 1;
        const QRect shown = target.adjusted(-reach, -reach, reach, reach) & clip;
        if (!frame->isVisible() || shown.isEmpty() || covered(frame, target)) {
            if (m_overlay) m_overlay->hide();
            return;
        }
        if (!m_overlay || m_overlay->parentWidget() != window) {
            delete m_overlay;
            m_overlay = new RingOverlay(window);
        }
        bool named = false;
        const qreal radius = frame->property(radiusProperty).toReal(&named);
        m_overlay->setGeometry(shown);
        m_overlay->setRing(
            QRectF(target.translated(-shown.topLeft())), named ? radius : FocusRing::defaultRadius);
        m_overlay->raise();
        m_overlay->show();
    }

    // Whether an opaque widget stacked above the control hides it (a transition's picture, say): a
    // ring there would float over whatever that widget shows.
    bool covered(QWidget* frame, const QRect& target) const
    {
        QWidget* window = frame->window();
        for (QWidget* w = frame; w != window; w = w->parentWidget()) {
            const QObjectList& siblings = w->parentWidget()->children();
            for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
                auto* above = qobject_cast<QWidget*>(siblings[i]);
                if (!above || above == m_overlay || above->isWindow() || !above->isVisible()) continue;
                if (!above->testAttribute(Qt::WA_OpaquePaintEvent) && !above->autoFillBackground()) continue;
                if (QRect(above->mapTo(window, QPoint(0, 0)), above->size()).contains(target.center()))
                    return true;
            }
        }
        return false;
    }

    QList<QPointer<QWidget>> m_roots;
    QPointer<QWidget> m_control;
    // The ringed widget and its ancestors up to its window: a move of any of them moves the ring.
    QList<QObject*> m_chain;
    QPointer<RingOverlay> m_overlay;
    bool m_keyboard = false;
    bool m_placing = false;
};

} // namespace

namespace FocusRing {

void install(QWidget* root)
{
    Tracker::instance().addRoot(root);
}

void setRadius(QWidget* control, qreal radius)
{
    control->setProperty(radiusProperty, radius);
}

void setFrame(QWidget* control, QWidget* frame)
{
    control->setProperty(frameProperty, QVariant::fromValue(static_cast<QObject*>(frame)));
}

QWidget* ringed()
{
    return Tracker::instance().ringed();
}

} // namespace FocusRing
