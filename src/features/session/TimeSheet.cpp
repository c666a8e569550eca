/*
 * Lets the user change only the hour and minute of a preset moment. The constructor fills the
 * picker from the preset through setTime. Confirm, or a bare Return routed through keyPressEvent,
 * passes time() to onConfirm: the preset's local day, seconds and milliseconds with the picked
 * hour and minute. The sheet does not close itself on Confirm, so onConfirm decides that, and it
 * can call setError to show a message under the picker instead. Cancel rejects.
 */
#include "features/session/TimeSheet.h"

#include "ui/Appearance.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

TimeSheet::TimeSheet(const QString& title, const QDateTime& preset, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    , m_title(title)
    , m_preset(preset)
{
    setObjectName(QStringLiteral("timeSheet"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(320);
    // A window of its own: the panel's ring does not reach it.
    FocusRing::install(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* heading = new QLabel(title, this);
    heading->setFont(FontTokens::header(24, QFont::DemiBold));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Time"), this);
    m_picker = new QTimeEdit(this);
    m_picker->setDisplayFormat(QStringLiteral("HH:mm"));
    m_picker->setAccessibleName(QStringLiteral("Time"));
    caption->setBuddy(m_picker);
    row->addStretch();
    row->addWidget(caption);
    row->addWidget(m_picker);
    row->addStretch();
    column->addLayout(row);
    // This must come after m_picker exists, since setTime writes into it.
    setTime(preset);

    m_error = new QLabel(this);
    m_error->setFont(FontTokens::body(13));
    // The system red, as dark or light as the sheet's appearance needs to read it.
    Appearance::showAsError(m_error);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Otherwise Cancel would become the dialog's default and Return would drop the chosen time.
    cancel->setAutoDefault(false);
    auto* confirm = new StyledButton(PrimaryButtonStyle { .large = false }, QStringLiteral("Confirm"), this);
    m_confirm = confirm;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    buttons->addStretch();
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The sheet is not accepted here, so it stays open until the owner closes it.
    connect(confirm, &QAbstractButton::clicked, this, [this] {
        if (onConfirm) onConfirm(time());
    });
}

void TimeSheet::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Return or Enter with no modifier, or with just the keypad flag, confirms. With Shift,
    // Ctrl and the like, the key goes on to QDialog.
    if (isReturn && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // click() emits clicked, so onConfirm runs exactly as it does for a mouse press.
        m_confirm->click();
        return;
    }
    // Escape and every other key get QDialog's own handling.
    QDialog::keyPressEvent(event);
}

QDateTime TimeSheet::time() const
{
    // Only the hour and minute change: the day stays the preset's.
    QDateTime local = m_preset.toLocalTime();
    const QTime kept = local.time();
    // For example, a preset of 14:05:30.250 local with 09:40 picked gives 09:40:30.250 on the same
    // day. The result is always in local time.
    local.setTime(QTime(m_picker->time().hour(), m_picker->time().minute(), kept.second(), kept.msec()));
    return local;
}

void TimeSheet::setTime(const QDateTime& time)
{
    const QTime local = time.toLocalTime().time();
    // Seconds are dropped because the picker only shows HH:mm.
    m_picker->setTime(QTime(local.hour(), local.minute()));
}

void TimeSheet::setError(const std::optional<QString>& error)
{
    m_error->setText(error.value_or(QString()));
    // Passing std::nullopt empties the line and hides it.
    m_error->setVisible(error.has_value());
}

std::optional<QString> TimeSheet::error() const
{
    // After setError(std::nullopt) the line is hidden and empty, so nullopt comes back. After
    // setError with a string, that string comes back.
    if (m_error->isHidden() && m_error->text().isEmpty()) return std::nullopt;
    return m_error->text();
}
