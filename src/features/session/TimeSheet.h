#pragma once
// The small sheet of the session rail that asks for a time of day: a heading, an hours-and-minutes
// picker that keeps the preset's day, an error line and Cancel / Confirm. Window-modal on the
// panel it belongs to, so the other displays stay usable.
#include <QDateTime>
#include <QDialog>
#include <functional>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QTimeEdit;

class TimeSheet : public QDialog {
    Q_OBJECT
public:
    TimeSheet(const QString& title, const QDateTime& preset, QWidget* parent);

    // Called with the chosen moment: the preset's day at the picked hour and minute.
    std::function<void(const QDateTime& time)> onConfirm;

    QDateTime time() const;
    void setTime(const QDateTime& time);
    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const;
    QString title() const { return m_title; }
    QAbstractButton* confirmButton() const { return m_confirm; }

protected:
    // Return and Enter confirm the time wherever the focus is but on Cancel; Escape cancels.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_title;
    QDateTime m_preset;
    QTimeEdit* m_picker;
    QLabel* m_error;
    QAbstractButton* m_confirm;
};
