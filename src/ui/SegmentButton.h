#pragma once
// One segment of a segmented control (a row of checkable buttons of which one is chosen). The
// chosen one is filled with the accent (inset a little), made to stand out 3:1 from the others,
// and labelled in a colour that reads on that fill: which one is chosen shows at a glance, in any
// appearance.
#include <QPushButton>

class SegmentButton : public QPushButton {
    Q_OBJECT
public:
    explicit SegmentButton(const QString& text, QWidget* parent = nullptr);
    SegmentButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void recolour();

    // The chosen segment's fill.
    QColor m_fill;
    bool m_recolouring = false;
};
