#pragma once
// Fading a scrolled view's content out under its top edge.
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

// The offset a scroll view's anchor reports; 0 when nothing reports one, the newest value wins.
struct ScrollOffsetPreferenceKey {
    static constexpr qreal defaultValue = 0;
    static void reduce(qreal& value, qreal next) { value = next; }
};

// A zero-height widget placed first in scroll content. It reports the position of its top edge in
// the coordinate space of `coordinateSpace` (usually the scroll area's viewport): 0 at rest,
// negative once the content has moved up.
class ScrollTopAnchor : public QWidget {
    Q_OBJECT
public:
    explicit ScrollTopAnchor(QWidget* coordinateSpace, QWidget* parent = nullptr);

    qreal offset() const;

signals:
    void offsetChanged(qreal offset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void watchAncestors();
    void report();

    QPointer<QWidget> m_space;
    QList<QPointer<QWidget>> m_watched;
    qreal m_lastOffset = ScrollOffsetPreferenceKey::defaultValue;
};

// Fades the top `height` pixels of a scrolled view out while scrolled, by drawing the background
// the view sits on over its content, from opaque at the edge to clear; layout is never touched.
// An overlay child of the view, not a graphics effect: an effect on a scrolling viewport repaints
// from stale pixmaps and nests painters. Changes of the scrolled flag ease in and out over 0.2 s.
class TopScrollFadeModifier : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 200;

    explicit TopScrollFadeModifier(QWidget* view);

    bool isScrolled() const { return m_scrolled; }
    void setScrolled(bool scrolled);
    qreal height() const { return m_height; }
    void setHeight(qreal height);
    // How far the fade has come in: 0 unscrolled (nothing drawn), 1 fully faded.
    qreal fadeAmount() const { return m_amount; }
    QVariantAnimation& animation() { return m_animation; }
    const QVariantAnimation& animation() const { return m_animation; }

    // How much of the content shows `y` pixels below the top edge.
    static qreal maskAlpha(qreal y, qreal height, qreal fadeAmount);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    bool m_scrolled = false;
    qreal m_height = 0;
    qreal m_amount = 0;
    QVariantAnimation m_animation;
};

// Applies the fade to `view`, reusing the one already there.
TopScrollFadeModifier* topScrollFade(QWidget* view, bool isScrolled, qreal height);
