/*
 * A modal dialog that takes a typed link and imports it as an article. Add, or Return in the
 * field, calls add(), which disables the controls, shows the busy indicator and starts
 * runImport(). That coroutine has the coordinator import the link with a fetcher from makeFetcher.
 * When it ends, the dialog accepts on success, shows the error text on failure, or stays quiet
 * when stopped. While m_adding is set, the Cancel button reads Stop and cancels the coordinator's
 * imports, and reject() does nothing. updateControls() derives every control's state from
 * m_adding, m_error and the field's text.
 */
#include "features/library/AddLinkSheet.h"

#include "core/web/ArticleFetcher.h"
#include "features/library/BusyIndicator.h"
#include "features/library/LibraryCoordinating.h"
#include "ui/Appearance.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"
#include "ui/SymbolIcons.h"
#include "ui/WindowFit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// True for an empty text too, so Add stays disabled until the field holds something other than
// tabs and spaces.
bool isBlankLink(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
        [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

} // namespace

AddLinkSheet::AddLinkSheet(LibraryCoordinating& coordinator, std::function<void()> onAdded, QWidget* parent)
    : QDialog(parent)
    , m_coordinator(coordinator)
    , m_onAdded(std::move(onAdded))
{
    // A fresh fetcher with its own session is made for each import; replacing this member supplies
    // another ArticleFetching.
    makeFetcher = [] { return std::make_unique<ArticleFetcher>(ArticleFetcher::makeSession()); };
    setWindowTitle(QStringLiteral("Add a link"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    FocusRing::install(this);
    Appearance::keepSecondaryReadable(this);
    WindowFit::install(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Add a link"), this);
    title->setFont(FontTokens::header(24));
    column->addWidget(title);
    auto* intro = new QLabel(
        QStringLiteral("Paste a web address and Tomelio saves the article so you can read it in a session."),
        this);
    intro->setWordWrap(true);
    QFont introFont = intro->font();
    introFont.setPixelSize(14);
    intro->setFont(introFont);
    intro->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(intro);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("linkRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(
        QStringLiteral("#linkRow { background: rgba(128, 128, 128, 40); border-radius: 18px; }"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(14, 10, 14, 10);
    rowLayout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcons::tinted(
        QStringLiteral("link"), 14, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    rowLayout->addWidget(icon);
    m_field = new QLineEdit(row);
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_field->setPlaceholderText(QStringLiteral("https://example.com/article"));
    // The placeholder is only an example: the field is named for what it takes.
    m_field->setAccessibleName(QStringLiteral("Web address"));
    rowLayout->addWidget(m_field, 1);
    FocusRing::setRadius(row, 18);
    FocusRing::setFrame(m_field, row);
    column->addWidget(row);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    QFont errorFont = m_errorLabel->font();
    errorFont.setPixelSize(13);
    m_errorLabel->setFont(errorFont);
    Appearance::showAsError(m_errorLabel);
    column->addWidget(m_errorLabel);

    auto* buttons = new QHBoxLayout;
    m_busy = new BusyIndicator(16, this);
    buttons->addWidget(m_busy);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_add = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Add"), this);
    buttons->addWidget(m_add);
    column->addLayout(buttons);

    // Return reaches add() once, through the field; the dialog itself has no default button.
    connect(m_field, &QLineEdit::returnPressed, this, &AddLinkSheet::add);
    connect(m_field, &QLineEdit::textChanged, this, &AddLinkSheet::updateControls);
    connect(m_add, &QAbstractButton::clicked, this, &AddLinkSheet::add);
    // While a link is added, the button stops it, as Stop does a file's import.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_adding)
            m_coordinator.cancelImports();
        else
            reject();
    });
    updateControls();
}

AddLinkSheet::~AddLinkSheet() = default;

QString AddLinkSheet::link() const
{
    return m_field->text();
}

void AddLinkSheet::add()
{
    if (m_adding) return;
    // The field and the buttons are disabled while the page loads, which sends the focus away:
    // it comes back to the control that was used, where the user goes on.
    QWidget* used = QApplication::focusWidget();
    m_adding = true;
    m_error.reset();
    updateControls();
    // Only a widget inside this dialog is remembered for refocusing.
    m_refocus = used && isAncestorOf(used) ? used : nullptr;
    // Taken after updateControls() has disabled the controls, so it is where the focus landed.
    // runImport() moves the focus back only if it is still there.
    m_focusWhileAdding = QApplication::focusWidget();
    runImport(m_field->text());
}

void AddLinkSheet::reject()
{
    // Escape, which calls reject(), is ignored while an import runs, so the dialog cannot close
    // under it; Stop cancels instead.
    if (!m_adding) QDialog::reject();
}

QCoro::Task<> AddLinkSheet::runImport(QString link)
{
    // The dialog may be deleted while the import is awaited; the guarded pointer keeps runImport()
    // from touching it afterwards.
    QPointer<AddLinkSheet> self(this);
    // The fetcher lives in this coroutine's frame until the import finishes, since importArticle()
    // receives only a reference to it.
    std::unique_ptr<ArticleFetching> fetcher = makeFetcher();
    QCoro::Task<std::expected<Book, ImportError>> importing = m_coordinator.importArticle(link, *fetcher);
    const auto result = co_await std::move(importing);
    if (!self) co_return;
    if (result) {
        if (m_onAdded) m_onAdded();
        accept();
    } else if (result.error().cancelled) {
        // Stopped on request: nothing to report.
    } else {
        m_error = result.error().message();
    }
    // Cleared in every outcome; after that, reject() closes the dialog again and Add can start
    // another import.
    m_adding = false;
    updateControls();
    // Unless the user has put it somewhere else meanwhile.
    if (m_refocus && m_refocus->isEnabled() && QApplication::focusWidget() == m_focusWhileAdding)
        m_refocus->setFocus(Qt::OtherFocusReason);
    else if (m_refocus == m_add && !m_add->isEnabled() && QApplication::focusWidget() == m_focusWhileAdding)
        m_field->setFocus(Qt::OtherFocusReason);
}

void AddLinkSheet::updateControls()
{
    m_busy->setVisible(m_adding);
    m_field->setEnabled(!m_adding);
    m_cancel->setText(m_adding ? QStringLiteral("Stop") : QStringLiteral("Cancel"));
    m_add->setEnabled(!m_adding && !isBlankLink(m_field->text()));
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    // The sheet's width is fixed; its height follows the wrapped error text.
    setFixedHeight(heightForWidth(width()));
}
