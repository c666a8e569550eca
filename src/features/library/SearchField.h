#pragma once
// The catalogue's rounded search field: a magnifying glass before a frameless line edit. Explore
// shows a larger one than onboarding's suggestions strip.
#include <QMargins>
#include <QWidget>

class QHBoxLayout;
class QLineEdit;

class SearchField : public QWidget {
public:
    struct Metrics {
        int iconPixels;
        int radius;
        QMargins margins;
        int spacing;
    };

    SearchField(const Metrics& metrics, QWidget* parent);

    QLineEdit* edit() const { return m_edit; }
    // The row the glass and the edit sit in, for controls that follow the edit.
    QHBoxLayout* row() const { return m_row; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepPlaceholderReadable();

    QLineEdit* m_edit = nullptr;
    QHBoxLayout* m_row = nullptr;
};
