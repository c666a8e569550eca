#pragma once
// The two round progress badges at the top of the session rail: pages read within the session,
// or time left of a minutes goal.
#include <QImage>
#include <QPointer>
#include <QWidget>

// The page badge's values: the page counted from 0 and the number of pages.
struct PageIndicator {
    int page = 0;
    int total = 0;

    // The page shown, counted from 1, never past the last page nor below 0.
    qint64 shownPage() const;
    double fraction() const;
    QString text() const;
    QString accessibilityLabel() const;
};

// The time badge's values in seconds.
struct TimeIndicator {
    double remaining = 0;
    double total = 0;

    double fraction() const;
    QString text() const;
    QString accessibilityText() const;
    // Whole seconds left, rounded up; 0 for anything not positive, capped far beyond any goal so the
    // conversion to an integer is always defined.
    qint64 remainingSeconds() const;
};

// A 30-pixel ring with a light arc from 12 o'clock clockwise, and a short text in the middle.
// It paints every one of its pixels, over a copy of what lies beneath it, so that a countdown
// redraws the badge alone each second rather than every widget under it.
class ProgressBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int ringSize = 30;
    static constexpr qreal lineWidth = 3;

    explicit ProgressBadge(QWidget* parent = nullptr);

    void setIndicator(const PageIndicator& indicator);
    void setIndicator(const TimeIndicator& indicator);
    double fraction() const { return m_fraction; }
    QString text() const { return m_text; }
    // The measure the arc shows, for assistive technology: the page shown or the seconds left,
    // out of the pages or the goal's seconds.
    double value() const { return m_value; }
    double maximum() const { return m_maximum; }
    int textPixelSize() const { return m_textSize; }
    bool showsTime() const { return m_time; }

    QSize sizeHint() const override { return QSize(ringSize, ringSize); }

    // The track and the arc over it, `ratio` device pixels to a pixel, transparent elsewhere.
    static QImage ringImage(qreal ratio, QColor track, QColor arc, double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setValues(
        double fraction, const QString& text, int textSize, bool time, double value, double maximum);
    // Follows the widgets it lies in, whose changes change what lies beneath it.
    void watchAncestors();
    // What its window shows where it lies, drawn without it and without anything above it.
    QImage renderBeneath(qreal ratio);

    double m_fraction = 0;
    double m_value = 0;
    double m_maximum = 0;
    QString m_text;
    int m_textSize = 9;
    bool m_time = false;
    // The ring as last drawn, kept while its colours and fraction stay.
    QImage m_ring;
    QColor m_ringTrack;
    QColor m_ringArc;
    double m_ringFraction = 0;
    // What lies beneath, kept until something there may have changed.
    QImage m_beneath;
    bool m_beneathChanged = true;
    // The next paint is one the badge asked for with a new value; any other may follow a change
    // beneath it that no widget it lies in saw.
    bool m_askedToPaint = false;
    bool m_renderingBeneath = false;
    QList<QPointer<QWidget>> m_ancestors;
};
