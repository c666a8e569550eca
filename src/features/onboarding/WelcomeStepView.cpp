/*
 * Greeting step that asks for a first name. Each user edit is written into the shared onboarding
 * state. stateChanged copies the state back into the field only when they differ. An event filter
 * turns Return in the field into one call of the submit callback, made only when the current step
 * can advance. Focus reaches the field after a short delay.
 */
#include "features/onboarding/WelcomeStepView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A centred field keeps its hint while it is empty, focused or not: Qt hides the placeholder of a
// centred field once it has the focus, and this one has it from the start.
class CentredField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Qt draws the hint in every other case, so this draws it only when the field is empty, has a
    // hint and has the focus. It uses the line-edit contents area less the text margins, inset by
    // 2 by 1, and elides the hint to that width.
    void paintEvent(QPaintEvent* event) override
    {
        QLineEdit::paintEvent(event);
        if (!text().isEmpty() || placeholderText().isEmpty() || !hasFocus()) return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                                   .marginsRemoved(textMargins())
                                   .adjusted(2, 1, -2, -1);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(contents, int(alignment()),
            fontMetrics().elidedText(placeholderText(), Qt::ElideRight, contents.width()));
    }
};

} // namespace

WelcomeStepView::WelcomeStepView(OnboardingBinding state, std::function<void()> onSubmit, QWidget* parent)
    : OnboardingStepView(parent)
    , m_state(std::move(state))
    , m_onSubmit(std::move(onSubmit))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    auto* header = new StepHeader(QStringLiteral("Welcome to Tomelio"),
        QStringLiteral("A little every day, no excuses. What should we call you?"), this);
    column->addWidget(header);
    column->addSpacing(24);

    m_field = new CentredField(this);
    m_field->setPlaceholderText(QStringLiteral("First name"));
    m_field->setAccessibleName(QStringLiteral("First name"));
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setMaximumWidth(320);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; font-size: 28px; }"));
    // The initial name comes from the state. setText does not emit textEdited, so this writes
    // nothing back.
    m_field->setText(m_state.get().firstName);
    column->addWidget(m_field, 0, Qt::AlignHCenter);
    auto* underline = new QWidget(this);
    underline->setFixedSize(320, 2);
    underline->setAttribute(Qt::WA_StyledBackground);
    underline->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 102); border-radius: 1px;"));
    column->addWidget(underline, 0, Qt::AlignHCenter);

    // textEdited fires only for user edits, not for the setText in stateChanged, so updates do not
    // loop back into the state.
    connect(m_field, &QLineEdit::textEdited, this,
        [this](const QString& text) { m_state.update([&](OnboardingState& s) { s.firstName = text; }); });
    // Return is taken here, so that it moves the flow once and does not reach the flow's own Continue.
    m_field->installEventFilter(this);

    // The guard skips focusing if the field is destroyed before the 150 ms timer fires.
    QPointer<QLineEdit> field(m_field);
    QTimer::singleShot(150, this, [field] {
        if (field) field->setFocus();
    });
}

void WelcomeStepView::stateChanged()
{
    const QString name = m_state.get().firstName;
    // Skipping an equal text avoids setText, which would move the cursor to the end while the user
    // types.
    if (m_field->text() != name) m_field->setText(name);
}

bool WelcomeStepView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const OnboardingState state = m_state.get();
            // Return is consumed even when the step cannot advance, so it never falls through to
            // other handlers.
            if (state.canAdvance(state.step) && m_onSubmit) m_onSubmit();
            return true;
        }
    }
    return OnboardingStepView::eventFilter(watched, event);
}
