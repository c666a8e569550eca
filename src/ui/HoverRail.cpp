#include "ui/HoverRail.h"

#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/Easing.h"
#include "ui/FocusRing.h"
#include "ui/ProgressBadges.h"
#include "ui/SymbolIcons.h"

#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

QString RailItem::hoverText() const
{
    if (disabled && disabledReason) return *disabledReason;
    return tag;
}

namespace {

const QColor railBackground(0, 0, 0, qRound(0.78 * 255));

// The rail draws in the dark scheme whatever the screen around it uses.
QPalette darkPalette(QPalette palette)
{
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

// The size a rail item takes: the badge's holder has a fixed size and no layout to hint one.
QSize itemSize(const QWidget* item)
{
    return item->sizeHint().expandedTo(item->minimumSize());
}

// A filled black backdrop: a circle behind the badge, a capsule behind each group.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(railBackground);
        const qreal radius = qMin(width(), height()) / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

// A rail button to assistive technology: a button, unavailable while its item is disabled (it
// still takes the focus, so that its reason is heard), pressed as a click would press it.
class RailButtonAccessible : public QAccessibleWidget {
public:
    explicit RailButtonAccessible(RailButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->item().disabled) state.disabled = true;
        return state;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) button()->click();
    }

private:
    RailButton* button() const { return static_cast<RailButton*>(widget()); }
};

QAccessibleInterface* railButtonAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("RailButton") && object->isWidgetType())
        return new RailButtonAccessible(static_cast<RailButton*>(object));
    return nullptr;
}

} // namespace

// --- hover label

RailHoverLabel::RailHoverLabel(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(FontTokens::body(15));
    hide();
}

void RailHoverLabel::setText(const QString& text)
{
    m_text = text;
    resize(sizeHint());
    update();
}

void RailHoverLabel::setAppearance(qreal amount)
{
    m_amount = amount;
    setVisible(amount > 0);
    if (amount > 0) raise();
    update();
}

QSize RailHoverLabel::sizeHint() const
{
    // Natural width, never wrapped; room around the pill for its shadow.
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_text) + 24 + 8, metrics.height() + 14 + 8);
}

void RailHoverLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setOpacity(m_amount);
    const QPointF centre = QRectF(rect()).center();
    const qreal scale = 0.92 + 0.08 * m_amount;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    const QRectF pill = QRectF(rect()).adjusted(4, 4, -4, -4);
    const qreal radius = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    // Shadow: black at 20 %, about 3 soft, one down.
    for (int i = 3; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, qRound(0.2 * 255 / 3)));
        painter.drawRoundedRect(pill.translated(0, 1).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
            radius + i / 2.0, radius + i / 2.0);
    }
    painter.setBrush(QColor(0, 0, 0, qRound(0.85 * 255)));
    painter.drawRoundedRect(pill, radius, radius);
    painter.setPen(Qt::white);
    painter.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

// --- button

RailButton::RailButton(HoverRail* rail, const RailItem& item, QWidget* parent)
    : QAbstractButton(parent)
    , m_rail(rail)
    , m_item(item)
    , m_press(new PressFeedback(PressFeedback::iconScale, PressFeedback::iconDurationMs, this))
    , m_glance(new QTimer(this))
{
    m_glance->setSingleShot(true);
    m_glance->setInterval(glanceMs);
    connect(m_glance, &QTimer::timeout, this, [this] {
        m_glanceOver = true;
        showLabel();
    });
    setFixedSize(buttonSize, buttonSize);
    // Disabled items are tracked like enabled ones: the hand and the label still show.
    setCursor(Qt::PointingHandCursor);
    [[maybe_unused]] static const bool accessible = [] {
        QAccessible::installFactory(railButtonAccessible);
        return true;
    }();
    // Tab reaches it; a click leaves the focus where it was (the reader keeps its keys).
    setFocusPolicy(Qt::TabFocus);
    FocusRing::setRadius(this, FocusRing::capsule);
    describe();
    m_hoverAnimation.setDuration(hoverMs);
    m_hoverAnimation.setEasingCurve(Easing::easeOut());
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hoverAmount = value.toReal();
        placeLabel();
        showLabel();
        update();
    });
    connect(m_press, &PressFeedback::scaleChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::pressed, this, [this] {
        if (!m_item.disabled) m_press->setPressed(true);
    });
    connect(this, &QAbstractButton::released, this, [this] { m_press->setPressed(false); });
    connect(this, &QAbstractButton::clicked, this, &RailButton::run);
}

RailButton::~RailButton()
{
    if (m_label) delete m_label;
}

void RailButton::setItem(const RailItem& item)
{
    m_item = item;
    describe();
    if (m_label) {
        m_label->setText(m_item.hoverText());
        placeLabel();
        showLabel();
    }
    if (m_item.disabled) m_press->setPressed(false);
    update();
}

void RailButton::describe()
{
    // Named as what it does, whether or not it can be used now: a disabled item stays in the Tab
    // order, and its reason is heard as its description.
    setAccessibleName(m_item.accessibleName.value_or(m_item.tag));
    setAccessibleDescription(m_item.disabled ? m_item.disabledReason.value_or(QString()) : QString());
}

void RailButton::run()
{
    if (m_item.disabled || !m_item.action) return;
    // The action may rebuild the rail (replacing this item) or delete it with this button, so
    // the copy runs and nothing of this button is touched afterwards.
    const std::function<void()> action = m_item.action;
    action();
}

qreal RailButton::iconScale() const
{
    // The lit scale follows the hover animation; a disabled button never grows.
    return m_item.disabled ? 1.0 : 1.0 + 0.12 * m_hoverAmount;
}

void RailButton::setHovered(bool hovered)
{
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    m_glance->stop();
    m_glanceOver = false;
    if (hovered && !m_label) {
        m_label = new RailHoverLabel(window());
        m_label->setText(m_item.hoverText());
    }
    m_hoverAnimation.stop();
    m_hoverAnimation.setStartValue(m_hoverAmount);
    m_hoverAnimation.setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation.start();
}

namespace {

constexpr const char* readingAreaProperty = "railReadingArea";

// The part of `w` its ancestors leave visible, in `host`'s coordinates.
QRect shownIn(const QWidget* w, const QWidget* host, QRect rect)
{
    rect.translate(w->mapTo(host, QPoint(0, 0)));
    for (const QWidget* a = w->parentWidget(); a && a != host; a = a->parentWidget())
        rect &= QRect(a->mapTo(host, QPoint(0, 0)), a->size());
    return rect & host->rect();
}

// The marked widget that shows the text being read, that `w` is or lies in; none when it is not.
const QWidget* readingAreaOf(const QWidget* w, const QWidget* host)
{
    for (; w && w != host; w = w->parentWidget())
        if (w->property(readingAreaProperty).toBool()) return w;
    return nullptr;
}

struct Obstacles {
    // Controls, texts, covers and drawn pieces, and whatever has a name of its own (a bar of
    // controls with its surface): a label never covers one.
    QList<QRect> controls;
    // The text being read, with its scroll bar: a label covers it only for a glance.
    QList<QRect> reading;
};

// What a label must not cover, in `host`'s coordinates.
Obstacles obstaclesIn(QWidget* host, const QWidget* rail, const QWidget* own)
{
    Obstacles found;
    for (const QWidget* w : host->findChildren<const QWidget*>()) {
        if (!w->isVisible() || w->isWindow() || w == own) continue;
        // Of the rail, its other buttons and its badge; not the backdrops they lie on.
        if ((w == rail || rail->isAncestorOf(w)) && !qobject_cast<const RailButton*>(w)
            && !qobject_cast<const ProgressBadge*>(w))
            continue;
        if (qobject_cast<const RailHoverLabel*>(w) || w->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        if (const QWidget* area = readingAreaOf(w, host)) {
            if (area == w) found.reading << shownIn(w, host, w->rect());
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (!label->pixmap().isNull()) {
                found.controls << shownIn(w, host, w->rect());
            } else if (!label->text().isEmpty()) {
                // The text itself: a wide label's empty sides may be covered.
                const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
                const QRect text
                    = label->fontMetrics().boundingRect(label->contentsRect(), flags, label->text());
                found.controls << shownIn(w, host, text & label->rect());
            }
            continue;
        }
        const bool control = qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
            || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w);
        bool leaf = true;
        for (const QObject* child : w->children())
            if (const auto* cw = qobject_cast<const QWidget*>(child);
                cw && !cw->isWindow() && cw->isVisible())
                leaf = false;
        if (!control && !leaf && w->accessibleName().isEmpty()) continue;
        const QRect shown = shownIn(w, host, w->rect());
        if (!shown.isEmpty()) found.controls << shown;
    }
    return found;
}

// The left edge of what the rail shows (its badge and groups), in `host`'s coordinates.
int railContentLeft(const QWidget* rail, const QWidget* host)
{
    int left = rail->mapTo(host, QPoint(rail->width(), 0)).x();
    for (const QWidget* part : rail->findChildren<const QWidget*>(Qt::FindDirectChildrenOnly))
        if (part->isVisibleTo(rail)) left = std::min(left, part->mapTo(host, QPoint(0, 0)).x());
    return left;
}

bool coversAny(const QRect& pill, const QList<QRect>& rects)
{
    return std::ranges::any_of(rects, [&](const QRect& r) { return r.intersects(pill); });
}

} // namespace

void HoverRail::setReadingArea(QWidget* widget)
{
    widget->setProperty(readingAreaProperty, true);
}

void RailButton::placeLabel()
{
    if (!m_label) return;
    QWidget* host = m_label->parentWidget();
    const QPoint trailing = mapTo(host, QPoint(width(), height() / 2));
    const QSize labelSize = m_label->size();
    // The pill (inside a 4-pixel shadow margin) ends labelShift left of the trailing edge, 8 clear
    // of the button. Where that covers a control, a text or the page (in a rail of two columns, the
    // column beside it), it goes beyond the rail at the button's height; either may slide up or
    // down, never so far that it leaves the side of its button. With no such place, it may lie over
    // the page for a glance; failing that, it goes up or down beyond the rail to the nearest place
    // that covers no control; with none, it does not show. It stays within the window.
    const int nearX = trailing.x() - labelShift - labelSize.width() + 4;
    const int outerX = std::min(nearX, railContentLeft(m_rail, host) + 2 - labelSize.width());
    const int beside = trailing.y() - labelSize.height() / 2;
    const QRect spot(QPoint(nearX, beside), QPoint(outerX, host->height()));
    if (m_label->isVisible() && m_labelPlacedFor == labelSize && m_labelPlacedBeside == spot) {
        m_label->move(m_labelAt);
        return;
    }
    const Obstacles obstacles = obstaclesIn(host, m_rail, this);
    const auto pillAt = [&](int x, int y) { return QRect(QPoint(x, y), labelSize).adjusted(4, 4, -4, -4); };
    const auto fits = [&](int x, int y, bool overReading) {
        if (y < 0 || y + labelSize.height() > host->height() || x < 0) return false;
        const QRect pill = pillAt(x, y);
        return !coversAny(pill, obstacles.controls) && (overReading || !coversAny(pill, obstacles.reading));
    };
    const auto nearest = [&](int x, int reach, bool overReading) -> std::optional<int> {
        for (int step = 0; step <= reach; step += 2) {
            if (fits(x, beside + step, overReading)) return beside + step;
            if (fits(x, beside - step, overReading)) return beside - step;
        }
        return std::nullopt;
    };
    struct Try {
        int x;
        int reach;
        bool overReading;
    };
    const Try tries[] = { { nearX, labelSlide, false }, { outerX, labelSlide, false },
        { nearX, labelSlide, true }, { outerX, labelSlide, true }, { outerX, host->height(), false },
        { outerX, host->height(), true } };
    m_labelShown = false;
    for (const Try& t : tries)
        if (const std::optional<int> y = nearest(t.x, t.reach, t.overReading)) {
            m_labelAt = QPoint(t.x, *y);
            m_labelShown = true;
            break;
        }
    const bool glance = m_labelShown && coversAny(pillAt(m_labelAt.x(), m_labelAt.y()), obstacles.reading);
    if (glance != m_labelGlance) {
        m_labelGlance = glance;
        m_glanceOver = false;
        m_glance->stop();
    }
    m_labelPlacedFor = labelSize;
    m_labelPlacedBeside = spot;
    m_label->move(m_labelAt);
}

void RailButton::showLabel()
{
    if (!m_label) return;
    if (m_labelGlance && m_hovered && !m_glanceOver && !m_glance->isActive()) m_glance->start();
    m_label->setAppearance(m_labelShown && !(m_labelGlance && m_glanceOver) ? m_hoverAmount : 0.0);
}

void RailButton::moveEvent(QMoveEvent* event)
{
    placeLabel();
    showLabel();
    QAbstractButton::moveEvent(event);
}

void RailButton::enterEvent(QEnterEvent* event)
{
    m_rail->hoverEntered(m_item.id);
    QAbstractButton::enterEvent(event);
}

void RailButton::leaveEvent(QEvent* event)
{
    // A button the keyboard is on keeps its label.
    if (!hasFocus()) m_rail->hoverLeft(m_item.id);
    QAbstractButton::leaveEvent(event);
}

void RailButton::focusInEvent(QFocusEvent* event)
{
    // The keyboard shows the label the pointer would.
    if (event->reason() != Qt::MouseFocusReason) m_rail->hoverEntered(m_item.id);
    QAbstractButton::focusInEvent(event);
}

void RailButton::focusOutEvent(QFocusEvent* event)
{
    if (!underMouse()) m_rail->hoverLeft(m_item.id);
    QAbstractButton::focusOutEvent(event);
}

void RailButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(m_press->scale(), m_press->scale());
    painter.translate(-centre);
    painter.setOpacity(iconOpacity());

    const qreal lit = m_item.disabled ? 0 : m_hoverAmount;
    if (lit > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, qRound(0.08 * 255 * lit)));
        painter.drawEllipse(QRectF(rect()));
    }
    const int icon = 18;
    const QPixmap pixmap
        = SymbolIcons::tinted(m_item.icon, icon, Qt::white, painter.device()->devicePixelRatioF());
    painter.translate(centre);
    painter.scale(iconScale(), iconScale());
    painter.drawPixmap(QPointF(-icon / 2.0, -icon / 2.0), pixmap);
}

// --- rail

bool HoverRail::showsTimeBadge(std::optional<double> remaining, std::optional<double> total)
{
    return remaining.has_value() && total.has_value();
}

HoverRail::HoverRail(QWidget* parent)
    : QWidget(parent)
    , m_badgeHolder(new Backdrop(this))
    , m_badge(new ProgressBadge(m_badgeHolder))
{
    setPalette(darkPalette(palette()));
    m_badgeHolder->setFixedSize(ProgressBadge::ringSize + 20, ProgressBadge::ringSize + 20);
    m_badge->move(10, 10);
    refreshBadge();
}

QList<QList<QWidget*>> HoverRail::wrapped(int height) const
{
    // Top to bottom, 12 apart; what does not fit below starts a new column to the right.
    QList<QList<QWidget*>> lines(1);
    int used = 0;
    for (QWidget* item : QList<QWidget*> { m_badgeHolder } + m_columns) {
        const int needed = itemSize(item).height();
        if (!lines.last().isEmpty() && used + spacing + needed > height) {
            lines.emplaceBack();
            used = 0;
        }
        used += (lines.last().isEmpty() ? 0 : spacing) + needed;
        lines.last().append(item);
    }
    return lines;
}

QSize HoverRail::sizeFor(int height) const
{
    const QList<QList<QWidget*>> lines = wrapped(height);
    int width = 0;
    int tallest = 0;
    for (const QList<QWidget*>& line : lines) {
        int lineWidth = 0;
        int lineHeight = 0;
        for (QWidget* item : line) {
            lineWidth = std::max(lineWidth, itemSize(item).width());
            lineHeight += (lineHeight ? spacing : 0) + itemSize(item).height();
        }
        width += (width ? spacing : 0) + lineWidth;
        tallest = std::max(tallest, lineHeight);
    }
    return { width, tallest };
}

QSize HoverRail::sizeHint() const
{
    // Wider only where the height it was given is too short for one column.
    const QSize single = sizeFor(QWIDGETSIZE_MAX);
    return { sizeFor(height() > 0 ? height() : QWIDGETSIZE_MAX).width(), single.height() };
}

QSize HoverRail::minimumSizeHint() const
{
    // Any height that holds its tallest group will do: the rest goes into more columns.
    int tallest = 0;
    for (QWidget* item : QList<QWidget*> { m_badgeHolder } + m_columns)
        tallest = std::max(tallest, itemSize(item).height());
    return { sizeFor(height() > 0 ? height() : QWIDGETSIZE_MAX).width(), tallest };
}

void HoverRail::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void HoverRail::arrange()
{
    const QList<QList<QWidget*>> lines = wrapped(height());
    const QSize block = sizeFor(height());
    // The whole block centred in the rail; each column's items centred across it.
    int x = std::max(0, (width() - block.width()) / 2);
    const int top = std::max(0, (height() - block.height()) / 2);
    for (const QList<QWidget*>& line : lines) {
        int lineWidth = 0;
        for (QWidget* item : line)
            lineWidth = std::max(lineWidth, itemSize(item).width());
        int y = top;
        for (QWidget* item : line) {
            const QSize size = itemSize(item);
            item->setGeometry(x + (lineWidth - size.width()) / 2, y, size.width(), size.height());
            y += size.height() + spacing;
        }
        x += lineWidth + spacing;
    }
    // One column more or fewer: the rail asks for its new width.
    if (block.width() != m_arrangedWidth) {
        m_arrangedWidth = block.width();
        updateGeometry();
    }
}

void HoverRail::setPage(int page)
{
    m_page = page;
    refreshBadge();
}

void HoverRail::setTotalPages(int totalPages)
{
    m_totalPages = totalPages;
    refreshBadge();
}

void HoverRail::setTimeRemaining(std::optional<double> seconds)
{
    m_timeRemaining = seconds;
    refreshBadge();
}

void HoverRail::setTimeTotal(std::optional<double> seconds)
{
    m_timeTotal = seconds;
    refreshBadge();
}

void HoverRail::refreshBadge()
{
    if (showsTimeBadge(m_timeRemaining, m_timeTotal))
        m_badge->setIndicator(TimeIndicator { *m_timeRemaining, *m_timeTotal });
    else
        m_badge->setIndicator(PageIndicator { m_page, m_totalPages });
}

void HoverRail::setGroups(const QList<QList<RailItem>>& groups)
{
    // The same buttons in the same groups: only their looks change, and the focus stays put.
    bool sameShape = groups.size() == m_columns.size();
    for (qsizetype g = 0; sameShape && g < groups.size(); ++g) {
        const QList<RailButton*> shown = m_columns[g]->findChildren<RailButton*>(Qt::FindDirectChildrenOnly);
        sameShape = shown.size() == groups[g].size();
        for (qsizetype i = 0; sameShape && i < shown.size(); ++i)
            sameShape = shown[i] == m_buttons.value(groups[g][i].id);
    }
    if (sameShape) {
        for (const QList<RailItem>& group : groups)
            for (const RailItem& item : group)
                m_buttons.value(item.id)->setItem(item);
        return;
    }

    // Buttons are kept by id across rebuilds, so hover and press state survive an update.
    QWidget* focused = QApplication::focusWidget();
    std::optional<QString> focusedID;
    QHash<QString, RailButton*> kept;
    for (const QList<RailItem>& group : groups)
        for (const RailItem& item : group)
            if (RailButton* existing = m_buttons.take(item.id)) {
                kept.insert(item.id, existing);
                if (existing == focused) focusedID = item.id;
            }
    for (RailButton* gone : std::as_const(m_buttons))
        delete gone;
    m_buttons.clear();

    QList<QWidget*> oldColumns = m_columns;
    m_columns.clear();
    RailButton* previous = nullptr;
    for (const QList<RailItem>& group : groups) {
        auto* column = new Backdrop(this);
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(6, 6, 6, 6);
        columnLayout->setSpacing(2);
        for (const RailItem& item : group) {
            RailButton* button = kept.take(item.id);
            if (button) {
                button->setParent(column);
                button->setItem(item);
            } else {
                button = new RailButton(this, item, column);
            }
            button->setHovered(m_hoveringID == item.id);
            columnLayout->addWidget(button, 0, Qt::AlignHCenter);
            button->show();
            m_buttons.insert(item.id, button);
            // Tab goes through the buttons as they are shown, top to bottom.
            if (previous) QWidget::setTabOrder(previous, button);
            previous = button;
        }
        column->show();
        m_columns << column;
    }
    for (RailButton* duplicate : std::as_const(kept))
        delete duplicate;
    qDeleteAll(oldColumns);
    // The focus was on a button that is still there: it stays there.
    if (focusedID)
        if (RailButton* button = m_buttons.value(*focusedID); button && !button->hasFocus())
            button->setFocus(Qt::OtherFocusReason);
    updateGeometry();
    arrange();
}

void HoverRail::hoverEntered(const QString& id)
{
    if (m_hoveringID == id) return;
    if (m_hoveringID)
        if (RailButton* previous = m_buttons.value(*m_hoveringID)) previous->setHovered(false);
    m_hoveringID = id;
    if (RailButton* button = m_buttons.value(id)) button->setHovered(true);
}

void HoverRail::hoverLeft(const QString& id)
{
    if (m_hoveringID != id) return;
    m_hoveringID.reset();
    if (RailButton* button = m_buttons.value(id)) button->setHovered(false);
}
