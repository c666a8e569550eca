/*
 * Builds the first-run form: a first-name field, an Add books button, a line listing the titles
 * gathered so far, a status line, an optional suggestions widget, and the Finish and Read now
 * buttons. The gathered books live in m_books. It starts from the books passed in and grows
 * through picked imports and suggestions, and updateBooks redraws the titles and enables or
 * disables the buttons after each change. Finish and Read now both pass finishedState to their
 * callback. Each callback is optional; a missing one makes its control do nothing.
 */
#include "app/scene/OnboardingView.h"

#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Outline buttons draw no padding of their own.
StyledButton* padded(StyledButton* button)
{
    // Horizontal 16, vertical 8, applied to both outline buttons.
    button->setContentsMargins(16, 8, 16, 8);
    return button;
}
} // namespace

OnboardingView::OnboardingView(
    QList<OnboardedBookPreview> existingBooks, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_books(std::move(existingBooks))
    , m_callbacks(std::move(callbacks))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Welcome to Tomelio"), this);
    title->setFont(FontTokens::header(28, QFont::Bold));
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("What should we call you?"), this));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("First name"));
    layout->addWidget(m_name);

    auto* add = padded(new StyledButton(OutlineButtonStyle {}, QStringLiteral("Add books"), this));
    layout->addWidget(add, 0, Qt::AlignLeft);
    m_booksLabel = new QLabel(this);
    m_booksLabel->setWordWrap(true);
    layout->addWidget(m_booksLabel);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    // With no discoverBooks callback, or one that returns null, the form has no suggestions area.
    if (m_callbacks.discoverBooks) {
        if (QWidget* suggestions = m_callbacks.discoverBooks([this](const OnboardedBookPreview& preview) {
                // Each suggestion taken is added to the same list as picked books and at once
                // redrawn.
                m_books.append(preview);
                updateBooks();
            }))
            layout->addWidget(suggestions);
    }
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    m_finish = padded(new StyledButton(OutlineButtonStyle {}, QStringLiteral("Finish"), this));
    m_readNow = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Read now"), this);
    buttons->addStretch();
    buttons->addWidget(m_finish);
    buttons->addWidget(m_readNow);
    layout->addLayout(buttons);

    // Typing re-checks the name, which enables or disables both buttons.
    connect(m_name, &QLineEdit::textChanged, this, &OnboardingView::updateBooks);
    connect(add, &QAbstractButton::clicked, this, [this] { pickBooks(); });
    connect(m_finish, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onFinish) m_callbacks.onFinish(finishedState());
    });
    connect(m_readNow, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onReadNow) m_callbacks.onReadNow(finishedState());
    });
    // The name field is empty here, so both buttons start disabled even when books were passed in.
    updateBooks();
}

OnboardingState OnboardingView::finishedState() const
{
    OnboardingState state;
    state.firstName = m_name->text();
    state.bookCount = m_books.size();
    // With no books gathered, the state records that the book step was skipped.
    state.booksSkipped = m_books.isEmpty();
    // Walking the steps fills in the defaults a step sets when it is entered.
    while (state.advance()) { }
    return state;
}

void OnboardingView::updateBooks()
{
    QStringList titles;
    for (const OnboardedBookPreview& book : m_books)
        titles.append(book.title);
    // With no books the label shows a placeholder; two titles show as "A, B".
    m_booksLabel->setText(
        titles.isEmpty() ? QStringLiteral("No books yet.") : titles.join(QStringLiteral(", ")));
    // A name of only spaces counts as no name. Finish needs a name; Read now also needs at least
    // one book.
    const bool named = !m_name->text().trimmed().isEmpty();
    m_finish->setEnabled(named);
    m_readNow->setEnabled(named && !m_books.isEmpty());
}

QCoro::Task<> OnboardingView::pickBooks()
{
    // With no pick callback, the button does nothing.
    if (!m_callbacks.onPickBooks) co_return;
    // The view may be destroyed while the pick runs, so both the progress callback and the code
    // after the await check this guard.
    QPointer<OnboardingView> self(this);
    QCoro::Task<BookImportOutcome> picking = m_callbacks.onPickBooks([self](const QString& text) {
        if (self) self->m_status->setText(text);
    });
    const BookImportOutcome outcome = co_await std::move(picking);
    if (!self) co_return;
    // Added books go after those already held, without comparing ids.
    m_books.append(outcome.added);
    // Failures show one per line. An empty list clears the status, which also removes the last
    // progress text.
    m_status->setText(outcome.failures.join(QLatin1Char('\n')));
    updateBooks();
}
