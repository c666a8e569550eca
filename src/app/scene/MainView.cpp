/*
 * Builds the library window over a SessionCoordinator: a header with an Add book button, then a
 * banner, a notice and a status line, then the list of books with their page counts. refresh
 * rebuilds the list and the two labels from the coordinator once at construction and again
 * whenever the coordinator signals that the books, the missed-session banner or the library notice
 * changed. Activating a row fires that book's session by its row index. Adding a book runs an
 * asynchronous import through the coordinator and shows any failure in the status line.
 */
#include "app/scene/MainView.h"

#include "app/coordinator/SessionCoordinator.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"

#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

MainView::MainView(SessionCoordinator& coordinator, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
{
    // Set up before any click can reach addFromFile, and a caller may replace it later. The dialog
    // returns an empty string on cancel. If pickFile is cleared, Add book does nothing.
    pickFile = [this] {
        return QFileDialog::getOpenFileName(
            this, QStringLiteral("Add a book"), QString(), QStringLiteral("Books (*.epub *.pdf *.docx)"));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("My Books"), this);
    title->setFont(FontTokens::header(24, QFont::Bold));
    top->addWidget(title);
    top->addStretch();
    auto* add = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Add book"), this);
    add->setSymbol(QStringLiteral("plus"));
    top->addWidget(add);
    layout->addLayout(top);

    m_banner = new QLabel(this);
    m_notice = new QLabel(this);
    m_status = new QLabel(this);
    // The three labels stack above the list in this order, and each wraps long messages onto more
    // lines.
    for (QLabel* label : { m_banner, m_notice, m_status }) {
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    m_list = new QListWidget(this);
    // Stretch factor 1: the list takes all the spare height.
    layout->addWidget(m_list, 1);
    auto* hint = new QLabel(QStringLiteral("Double-click a book to read it now."), this);
    layout->addWidget(hint);

    connect(add, &QAbstractButton::clicked, this, &MainView::addFromFile);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The row index stands for the book's index. This holds only because refresh adds rows in
        // the same order as books().
        m_coordinator.fireBook(m_list->row(item), QDateTime::currentDateTimeUtc());
    });
    // All three signals share one signature, so a single loop connects each of them to refresh.
    for (auto signal : { &SessionCoordinator::booksChanged, &SessionCoordinator::missedBannerChanged,
             &SessionCoordinator::libraryNoticeChanged })
        connect(&m_coordinator, signal, this, &MainView::refresh);
    // Fills the labels and list before the first signal arrives.
    refresh();
}

void MainView::refresh()
{
    m_banner->setText(m_coordinator.missedBanner().value_or(QString()));
    // A banner with no value is hidden, not shown empty; the notice below follows the same rule.
    m_banner->setVisible(m_coordinator.missedBanner().has_value());
    m_notice->setText(m_coordinator.libraryNotice().value_or(QString()));
    m_notice->setVisible(m_coordinator.libraryNotice().has_value());
    // The whole list is rebuilt on every change, so any selection or scroll position is lost.
    m_list->clear();
    for (const LoadedBook& entry : m_coordinator.books()) {
        const Book& b = entry.book;
        // For a book titled "Dune" on page 12 of 400, the row reads "Dune — 12 of 400 pages".
        m_list->addItem(QStringLiteral("%1 \u2014 %2 of %3 pages")
                            .arg(b.title, QString::number(b.currentPage), QString::number(b.totalPages)));
    }
}

void MainView::addFromFile()
{
    const QString path = pickFile ? pickFile() : QString();
    // An empty path means the user cancelled, or pickFile is unset, so nothing is imported.
    if (path.isEmpty()) return;
    // The import may outlive the window; the guard lets the coroutine tell whether the window is
    // still there.
    QPointer<MainView> self(this);
    // The lambda captures nothing. Its parameters are copied into the coroutine frame, so the file
    // path and guard stay valid after addFromFile returns.
    auto run = [](QPointer<MainView> view, QString file) -> QCoro::Task<> {
        QCoro::Task<std::expected<LoadedBook, ImportError>> importing = view->m_coordinator.importBook(file);
        const auto result = co_await std::move(importing);
        // Past the suspension the window may have been destroyed, so nothing is touched after
        // that.
        if (!view) co_return;
        if (result) {
            // A successful import clears both the library notice and any earlier failure message.
            view->m_coordinator.setLibraryNotice(std::nullopt);
            view->m_status->clear();
        } else {
            view->m_status->setText(result.error().message());
        }
    };
    run(self, path);
}
