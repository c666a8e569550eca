#include "ui/FocusRing.h"

#include "ui/Appearance.h"
#include "ui/ButtonKeys.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <QWidget>

namespace {

const char* const radiusProperty = "focusRingRadius";
const char* const frameProperty = "focusRingFrame";
const char* const revealedProperty = "focusRingRevealed";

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
    void setRing(const QRectF& target, qreal radius, const QColor& color)
    {
        m_target = target;
        m_radius = radius;
        m_color = color;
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
        QPen pen(m_color, width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(line, radius, radius);
    }

private:
    QRectF m_target;
    qreal m_radius = FocusRing::defaultRadius;
    QColor m_color;
};

// The colours the ring borders on, halfway along each side of `target` (in `window`'s
// coordinates): the surface just beyond the ring and the control just within it. Points that
// `clip` cuts off are left out.
QList<QColor> neighbourColors(QWidget* window, const QRect& target, const QRect& clip)
{
    const int beyond = FocusRing::outside + 2;
    const int within = FocusRing::inside;
    const QPoint centre = target.center();
    const QRect across(target.left() - beyond, centre.y(), target.width() + 2 * beyond, 1);
    const QRect down(centre.x(), target.top() - beyond, 1, target.height() + 2 * beyond);
    QList<QColor> colors;
    for (const auto& [strip, points] :
        { std::pair(across,
              QList<QPoint> { { across.left(), centre.y() }, { target.left() + within, centre.y() },
                  { target.right() - within, centre.y() }, { across.right(), centre.y() } }),
            std::pair(down,
                QList<QPoint> { { centre.x(), down.top() }, { centre.x(), target.top() + within },
                    { centre.x(), target.bottom() - within }, { centre.x(), down.bottom() } }) }) {
        const QRect shown = strip & clip;
        if (shown.isEmpty()) continue;
        const QImage image = window->grab(shown).toImage();
        const qreal ratio = image.devicePixelRatio();
        for (const QPoint& point : points) {
            if (!shown.contains(point)) continue;
            // The middle of the point's device pixels.
            const QPointF middle = (QPointF(point - shown.topLeft()) + QPointF(0.5, 0.5)) * ratio;
            const QPoint pixel(int(middle.x()), int(middle.y()));
            if (image.rect().contains(pixel)) colors.append(QColor(image.pixel(pixel)));
        }
    }
    return colors;
}

// Draws spin boxes and framed fields as without the focus.
class UnfocusedFrameStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
            control == CC_SpinBox && spin) {
            QStyleOptionSpinBox plain = *spin;
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && (element == PE_PanelLineEdit || element == PE_FrameLineEdit)) {
            QStyleOptionFrame plain = *frame;
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// Where `frame` with its ring shows whole in `area`, nothing; otherwise scrolls as little as
// shows it with `margin` round it. Qt's own ensureWidgetVisible shows only a field's text cursor,
// which leaves the rest of the field and its ring cut off; a frame taller than the view still gets
// that, its cursor being what matters.
void showWhole(QScrollArea* area, QWidget* frame, int margin)
{
    QWidget* content = area->widget();
    if (!content || !content->isAncestorOf(frame)) return;
    const QRect place(frame->mapTo(content, QPoint(0, 0)), frame->size());
    const QSize view = area->viewport()->size();
    const QRect shown(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value(), view.width(),
        view.height());
    const int ring = FocusRing::outside;
    // The ring as far as the content reaches: past its edge there is nothing to scroll to.
    if (shown.contains(place.adjusted(-ring, -ring, ring, ring) & content->rect())) return;
    const QRect wanted = place.adjusted(-margin, -margin, margin, margin);
    if (wanted.height() > view.height() || wanted.width() > view.width()) {
        area->ensureWidgetVisible(frame, margin, margin);
        return;
    }
    const auto least = [](QScrollBar* bar, int start, int end, int length) {
        int value = bar->value();
        if (start < value) value = start;
        if (end > value + length) value = end - length;
        bar->setValue(value);
    };
    least(area->verticalScrollBar(), wanted.top(), wanted.bottom() + 1, view.height());
    least(area->horizontalScrollBar(), wanted.left(), wanted.right() + 1, view.width());
}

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

    void giveOnOpen(QWidget* control)
    {
        m_keyboard = true;
        control->setFocus(Qt::OtherFocusReason);
        // In a window not yet active the focus comes when it is: the ring follows then.
        if (control->hasFocus()) follow(control);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            // The application's focus widget is the one this is about, if any: focus events also
            // go to the items inside web views, which are no widgets and are left untouched.
            if (QWidget* widget = QApplication::focusWidget(); widget == watched && widget && inRoot(widget))
                focusIn(widget, static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::KeyPress:
            // Tab where the focus has nowhere else to go (a screen of one control) moves nothing,
            // yet asks where the focus is all the same.
            if (const auto* key = static_cast<QKeyEvent*>(event);
                (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
                && !(key->modifiers() & ~Qt::ShiftModifier)) {
                if (QWidget* widget = QApplication::focusWidget(); widget == watched && inRoot(widget)) {
                    m_keyboard = true;
                    follow(widget);
                }
            }
            break;
        case QEvent::FocusOut:
            if (watched == m_control) {
                m_left = m_control;
                follow(nullptr);
            }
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
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange:
            // The control, or what it lies on, looks different now.
            if (m_control && m_chain.contains(watched)) {
                m_colorStale = true;
                placeSoon();
            }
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
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    showWhatComesFirst(area, widget, reason);
                    showWhole(area, frameOf(widget), 8);
                }
            showWhatWasPassed(widget);
            break;
        case Qt::MouseFocusReason:
            m_keyboard = false;
            break;
        case Qt::ActiveWindowFocusReason:
            // A window coming back keeps the ring and its scrolling as they were; a window seen
            // for the first time shows the control it starts on.
            if (!widget->window()->property(revealedProperty).toBool()) revealSoon(widget);
            break;
        case Qt::OtherFocusReason:
            // A control a screen gives the focus to as it opens (or after a step) is in view,
            // so that typing or Return never goes in unseen.
            revealSoon(widget);
            break;
        default:
            // A closed menu keeps the ring as it was.
            break;
        }
        widget->window()->setProperty(revealedProperty, true);
        // The ring is the one sign of the focus: the style's own focus frame, which it draws once
        // the keyboard has moved the focus, stays off.
        widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        follow(widget);
    }

    // Leaving a scroll area for a control below it shows the area's end, and for one above it
    // its start: text after its last control (or before its first) is seen on the way through,
    // where otherwise only the wheel would show it.
    void showWhatWasPassed(QWidget* widget)
    {
        if (!m_left || m_left->window() != widget->window()) return;
        QWidget* window = widget->window();
        const QRect to(widget->mapTo(window, QPoint(0, 0)), widget->size());
        for (QWidget* w = m_left->parentWidget(); w && w != window; w = w->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(w);
            if (!area || area->isAncestorOf(widget)) continue;
            const QRect view(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
            QScrollBar* bar = area->verticalScrollBar();
            if (to.top() >= view.bottom())
                bar->setValue(bar->maximum());
            else if (to.bottom() <= view.top())
                bar->setValue(bar->minimum());
        }
    }

    // Coming into a scroll area from outside it, the keyboard starts at its start (its end going
    // backwards), so that text before the first control is seen too.
    void showWhatComesFirst(QScrollArea* area, QWidget* widget, Qt::FocusReason reason)
    {
        if (!m_left || area->isAncestorOf(m_left) || m_left->window() != widget->window()) return;
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(reason == Qt::BacktabFocusReason ? bar->maximum() : bar->minimum());
    }

    // Once the screen is laid out: every scroll area around the control shows it with room for
    // its ring.
    void revealSoon(QWidget* widget)
    {
        QMetaObject::invokeMethod(
            this,
            [control = QPointer<QWidget>(widget)] {
                if (!control || !control->hasFocus()) return;
                QWidget* frame = frameOf(control);
                for (QWidget* w = frame->parentWidget(); w; w = w->parentWidget())
                    if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget())
                        showWhole(area, frame, FocusRing::outside + 6);
            },
            Qt::QueuedConnection);
    }

    static QWidget* frameOf(QWidget* control)
    {
        auto* frame = qobject_cast<QWidget*>(control->property(frameProperty).value<QObject*>());
        return frame ? frame : control;
    }

    void follow(QWidget* control)
    {
        m_control = control;
        m_colorStale = true;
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
        keepInView(frame);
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
        if (m_colorStale || m_colorTarget != target.size()) {
            // Read with the ring out of the picture.
            m_overlay->hide();
            m_color = FocusRing::ringColor(
                Appearance::accent(m_control->palette()), neighbourColors(window, target, clip));
            m_colorStale = false;
            m_colorTarget = target.size();
        }
        bool named = false;
        const qreal radius = frame->property(radiusProperty).toReal(&named);
        m_overlay->setGeometry(shown);
        m_overlay->setRing(
            QRectF(target.translated(-shown.topLeft())), named ? radius : FocusRing::defaultRadius, m_color);
        m_overlay->raise();
        m_overlay->show();
    }

    // A layout that moves the control within what it scrolls with (a row shown above it, say)
    // brings it back into view; scrolling moves the whole content and changes nothing here.
    void keepInView(QWidget* frame)
    {
        QList<QPoint> places;
        QList<QScrollArea*> areas;
        for (QWidget* w = frame->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget()) {
                areas.append(area);
                places.append(frame->mapTo(area->widget(), QPoint(0, 0)));
            }
        const bool moved = m_placesFor == frame && places != m_places;
        m_placesFor = frame;
        m_places = places;
        if (!moved) return;
        for (QScrollArea* area : std::as_const(areas))
            showWhole(area, frame, 8);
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
    // The control that had the ring before the focus moved on.
    QPointer<QWidget> m_left;
    // The ringed widget and its ancestors up to its window: a move of any of them moves the ring.
    QList<QObject*> m_chain;
    QPointer<RingOverlay> m_overlay;
    // Where the ringed control lay within each scroll area around it.
    QPointer<QWidget> m_placesFor;
    QList<QPoint> m_places;
    // The ring's colour, picked for the ringed control at the size it had then.
    QColor m_color;
    QSize m_colorTarget;
    bool m_colorStale = true;
    bool m_keyboard = false;
    bool m_placing = false;
};

} // namespace

namespace FocusRing {

QColor ringColor(const QColor& accent, const QList<QColor>& neighbours)
{
    // The colour is chosen once from what lies around the control, which a fade or a hover tint
    // can shade a little afterwards: aim a little past the minimum so the ring still meets it.
    return Appearance::withContrast(accent, neighbours, minimumContrast + 0.2);
}

void install(QWidget* root)
{
    Tracker::instance().addRoot(root);
    ButtonKeys::install();
}

void giveOnOpen(QWidget* control)
{
    Tracker::instance().giveOnOpen(control);
}

void setRadius(QWidget* control, qreal radius)
{
    control->setProperty(radiusProperty, radius);
}

void setFrame(QWidget* control, QWidget* frame)
{
    control->setProperty(frameProperty, QVariant::fromValue(static_cast<QObject*>(frame)));
}

void replaceStyleSign(QWidget* control)
{
    static UnfocusedFrameStyle* style = [] {
        auto* s = new UnfocusedFrameStyle;
        s->setParent(qApp);
        return s;
    }();
    control->setStyle(style);
}

QWidget* ringed()
{
    return Tracker::instance().ringed();
}

} // namespace FocusRing
