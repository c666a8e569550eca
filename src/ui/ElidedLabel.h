#pragma once
// A plain-text label that never grows wider than it is given: its text wraps at word boundaries
// onto at most a set number of lines, and the last line ends in an ellipsis when more is left.
// text() stays the whole text.
#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // The lines shown at `width`, the last one elided when the text does not fit.
    QStringList shownLines(int width) const;
    // Whether the text is cut at the label's present width.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_maxLines;
};

// An ElidedLabel in a font of the given pixel size and weight.
ElidedLabel* elidedLabel(
    const QString& text, int maxLines, int pixels, QFont::Weight weight, QWidget* parent);
