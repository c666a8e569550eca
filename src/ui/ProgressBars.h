#pragma once
// Thin horizontal progress bars with a caption above them.
#include <QWidget>

namespace ProgressRules {
// The fraction limited to 0…1; a value that is not a number counts as 0.
double clampedFraction(double fraction);
// Width of the fill of a bar `width` wide.
qreal fillWidth(qreal width, double fraction);
// The step bar's caption, with the party popper once the last step is reached.
QString stepCaption(const QString& stepText, bool completed);
} // namespace ProgressRules

// Caption, gap and a capsule track with a leading fill; shared by the two bars below.
class CaptionedBar : public QWidget {
    Q_OBJECT
public:
    QString caption() const { return m_caption; }
    // The fill's rectangle inside the widget at its current size.
    QRectF fillRect() const;
    QRectF trackRect() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    CaptionedBar(int gap, int barHeight, QWidget* parent);
    void setCaption(const QString& caption);
    void setFraction(double fraction);
    void setFillIsGreen(bool green);
    void paintEvent(QPaintEvent* event) override;

private:
    int m_gap;
    int m_barHeight;
    QString m_caption;
    double m_fraction = 0;
    bool m_green = false;
};

class BookProgressBar : public CaptionedBar {
    Q_OBJECT
public:
    explicit BookProgressBar(QWidget* parent = nullptr);
    BookProgressBar(double fraction, const QString& label, QWidget* parent = nullptr);

    void setFraction(double fraction);
    void setLabel(const QString& label);
};

class StepProgressBar : public CaptionedBar {
    Q_OBJECT
public:
    explicit StepProgressBar(QWidget* parent = nullptr);
    StepProgressBar(double fraction, const QString& stepText, bool completed, QWidget* parent = nullptr);

    void setFraction(double fraction);
    void setStepText(const QString& stepText);
    void setCompleted(bool completed);

private:
    QString m_stepText;
    bool m_completed = false;
};
