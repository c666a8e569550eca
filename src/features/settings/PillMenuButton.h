#pragma once
// The capsule button that opens a Settings menu: the current choice in semibold and an up-down
// chevron, on the window background.
#include <QToolButton>

class PillMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit PillMenuButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
