#pragma once
// The session screen's side rail: a progress badge on top, then round icon buttons in groups that
// name themselves in a dark pill while the pointer is over them.
#include "ui/PressFeedback.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class ProgressBadge;

struct RailItem {
    QString id;
    QString icon;
    QString tag;
    bool disabled = false;
    std::optional<QString> disabledReason;
    std::function<void()> action;
    // What assistive technology calls the button, where the short tag would name it otherwise than
    // the same control is named elsewhere on the screen; the tag when absent.
    std::optional<QString> accessibleName = {};

    // The hover label: the reason while disabled (when there is one), else the tag.
    QString hoverText() const;
};

class HoverRail;

// The floating name pill beside a hovered button. It lives on the window, so it can reach past the rail.
class RailHoverLabel : public QWidget {
    Q_OBJECT
public:
    explicit RailHoverLabel(QWidget* parent);
    void setText(const QString& text);
    QString text() const { return m_text; }
    // 0 hidden … 1 shown: fades in while growing from 92 %.
    void setAppearance(qreal amount);
    qreal appearance() const { return m_amount; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    qreal m_amount = 0;
};

// One item's round button. The keyboard reaches it with Tab whether or not the item can be used:
// focused, it shows its label as the pointer does, and a disabled item tells why.
class RailButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int buttonSize = 44;
    static constexpr int hoverMs = 220;
    // The label ends this far left of the button's trailing edge (8 clear of the 44-wide button).
    static constexpr int labelShift = 52;
    // How far the label may slide up or down from the button's middle to a place that covers
    // nothing: it still faces the button.
    static constexpr int labelSlide = buttonSize / 2 - 2;
    // How long a label may lie over the text being read before it goes.
    static constexpr int glanceMs = 1500;

    RailButton(HoverRail* rail, const RailItem& item, QWidget* parent);
    ~RailButton() override;

    const RailItem& item() const { return m_item; }
    void setItem(const RailItem& item);
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    bool isLit() const { return m_hovered && !m_item.disabled; }
    // 0 … 1 progress of the hover animation.
    qreal hoverAmount() const { return m_hoverAmount; }
    qreal iconScale() const;
    qreal iconOpacity() const { return m_item.disabled ? 0.35 : 1.0; }
    RailHoverLabel* hoverLabel() const { return m_label; }
    // Whether the label, where it is placed, lies over the text being read and so shows only for
    // a glance.
    bool labelIsGlance() const { return m_labelGlance; }
    QVariantAnimation& hoverAnimation() { return m_hoverAnimation; }
    const PressFeedback& pressFeedback() const { return *m_press; }

    QSize sizeHint() const override { return QSize(buttonSize, buttonSize); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void placeLabel();
    void showLabel();
    void describe();
    void run();

    HoverRail* m_rail;
    RailItem m_item;
    bool m_hovered = false;
    qreal m_hoverAmount = 0;
    QVariantAnimation m_hoverAnimation;
    PressFeedback* m_press;
    QPointer<RailHoverLabel> m_label;
    // Where the label was last placed, and for which size and spot beside the button.
    QPoint m_labelAt;
    bool m_labelShown = true;
    bool m_labelGlance = false;
    QSize m_labelPlacedFor;
    QRect m_labelPlacedBeside;
    QTimer* m_glance;
    bool m_glanceOver = false;
};

class HoverRail : public QWidget {
    Q_OBJECT
public:
    explicit HoverRail(QWidget* parent = nullptr);

    void setPage(int page);
    void setTotalPages(int totalPages);
    void setTimeRemaining(std::optional<double> seconds);
    void setTimeTotal(std::optional<double> seconds);
    void setGroups(const QList<QList<RailItem>>& groups);

    // True when both times are present: the time badge; otherwise the page badge.
    static bool showsTimeBadge(std::optional<double> remaining, std::optional<double> total);

    // Marks the widget that shows the text being read: a hover label may lie over it only for a
    // glance, and only where no control or other text is free of it.
    static void setReadingArea(QWidget* widget);

    std::optional<QString> hoveringID() const { return m_hoveringID; }
    void hoverEntered(const QString& id);
    // Clears the hover only when it still belongs to `id`: a late leave never hides its neighbour's label.
    void hoverLeft(const QString& id);

    ProgressBadge* badge() const { return m_badge; }
    RailButton* button(const QString& id) const { return m_buttons.value(id); }
    QList<QWidget*> groupColumns() const { return m_columns; }

    // One column as tall as the stack; on a shorter rail the groups go on in more columns.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int spacing = 12;

    void refreshBadge();
    // The badge and the group columns, in order, split into columns no taller than `height`.
    QList<QList<QWidget*>> wrapped(int height) const;
    // The size of what `wrapped(height)` lays out.
    QSize sizeFor(int height) const;
    void arrange();

    int m_page = 0;
    int m_totalPages = 0;
    std::optional<double> m_timeRemaining;
    std::optional<double> m_timeTotal;
    std::optional<QString> m_hoveringID;

    QWidget* m_badgeHolder;
    ProgressBadge* m_badge;
    QList<QWidget*> m_columns;
    QHash<QString, RailButton*> m_buttons;
    int m_arrangedWidth = 0;
};
