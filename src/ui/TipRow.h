#pragma once
// One line of advice: an accent-coloured symbol beside a short secondary text.
#include <QWidget>

class QLabel;

class TipRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 420;

    TipRow(const QString& icon, const QString& text, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QString text() const;
    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* textLabel() const { return m_textLabel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshColors();

    QString m_icon;
    QLabel* m_iconLabel;
    QLabel* m_textLabel;
};
