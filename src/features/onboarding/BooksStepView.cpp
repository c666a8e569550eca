#include "features/onboarding/BooksStepView.h"

#include "features/library/BusyIndicator.h"
#include "ui/Appearance.h"
#include "ui/BookCover.h"
#include "ui/ButtonStyles.h"
#include "ui/PressFeedback.h"
#include "ui/SymbolIcons.h"
#include "ui/TipRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// The last ten covers overlapping, then "+n" for the rest.
class CoverStack : public QWidget {
public:
    static constexpr int shown = 10;
    using QWidget::QWidget;

    void setBooks(const QList<OnboardedBookPreview>& books)
    {
        qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        auto* row = layout() ? static_cast<QHBoxLayout*>(layout()) : new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(-14);
        const qsizetype first = std::max<qsizetype>(0, books.size() - shown);
        for (qsizetype i = first; i < books.size(); ++i)
            row->addWidget(new BookCover(books[i].title, books[i].coverData, 52, 78, this));
        m_extra = books.size() > shown ? QStringLiteral("+%1").arg(books.size() - shown) : QString();
        if (!m_extra.isEmpty()) {
            auto* badge = new QLabel(m_extra, this);
            badge->setObjectName(QStringLiteral("moreBooks"));
            badge->setFixedSize(52, 78);
            badge->setAlignment(Qt::AlignCenter);
            badge->setStyleSheet(
                QStringLiteral("#moreBooks { background: rgba(128,128,128,31); border-radius: 10px;"
                               " font-size: 13px; font-weight: 600; }"));
            row->addWidget(badge);
        }
        setAccessibleName(QStringLiteral("%1 books added").arg(books.size()));
        setVisible(!books.isEmpty());
    }
    const QString& extra() const { return m_extra; }

private:
    QString m_extra;
};

BooksStepView::BooksStepView(OnboardingBinding state, QList<OnboardedBookPreview> existingBooks,
    PickBooks onPickBooks, std::function<void()> onSkip, const Discover& discover, QWidget* parent)
    : OnboardingStepView(parent)
    , m_state(std::move(state))
    , m_addedBooks(std::move(existingBooks))
    , m_onPickBooks(std::move(onPickBooks))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addWidget(new StepHeader(QStringLiteral("Add your books"),
        QStringLiteral("EPUB, PDF or DOCX. Add at least one to get started, or skip and add books later."),
        this));
    column->addWidget(new TipRow(QStringLiteral("internaldrive"),
                          QStringLiteral("Books are copied into Tomelio and stay on this computer."), this),
        0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* pick = new StyledButton(OutlineButtonStyle { 1.5 }, QString(), this);
    QFont pickFont = pick->font();
    pickFont.setPixelSize(18);
    pickFont.setWeight(QFont::DemiBold);
    pick->setFont(pickFont);
    pick->setContentsMargins(36, 16, 36, 16);
    m_pick = pick;
    connect(m_pick, &QAbstractButton::clicked, this, [this] { pickBooks(); });
    column->addWidget(m_pick, 0, Qt::AlignHCenter);

    m_covers = new CoverStack(this);
    column->addWidget(m_covers, 0, Qt::AlignHCenter);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_statusBusy = new BusyIndicator(14, this);
    statusRow->addWidget(m_statusBusy);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    QFont small = m_status->font();
    small.setPixelSize(13);
    m_status->setFont(small);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    statusRow->addWidget(m_status);
    statusRow->setAlignment(Qt::AlignHCenter);
    column->addLayout(statusRow);

    m_failureList = new QWidget(this);
    m_failureList->setMaximumWidth(420);
    m_failureRows = new QVBoxLayout(m_failureList);
    m_failureRows->setContentsMargins(0, 0, 0, 0);
    m_failureRows->setSpacing(4);
    column->addWidget(m_failureList, 0, Qt::AlignHCenter);

    if (discover) {
        QPointer<BooksStepView> self(this);
        QWidget* strip = discover([self](const OnboardedBookPreview& preview) {
            if (self) self->bookDiscovered(preview);
        });
        if (strip) {
            column->addSpacing(16);
            strip->setParent(this);
            column->addWidget(strip);
        }
    }

    auto* skip = new QPushButton(QStringLiteral("Skip for now"), this);
    skip->setFlat(true);
    skip->setAutoDefault(false);
    skip->setCursor(Qt::PointingHandCursor);
    skip->setStyleSheet(
        QStringLiteral("QPushButton { border: none; font-size: 15px; color: palette(link); }"));
    pressable(skip);
    m_skip = skip;
    connect(m_skip, &QAbstractButton::clicked, this, [onSkip = std::move(onSkip)] {
        if (onSkip) onSkip();
    });
    column->addWidget(m_skip, 0, Qt::AlignHCenter);
    refresh();
}

void BooksStepView::stateChanged()
{
    refresh();
}

void BooksStepView::refresh()
{
    m_pick->setText(
        m_addedBooks.isEmpty() ? QStringLiteral("Choose files\u2026") : QStringLiteral("Add more\u2026"));
    m_pick->setEnabled(!m_importStatus);
    m_covers->setBooks(m_addedBooks);
    m_statusBusy->setVisible(m_importStatus.has_value());
    m_status->setText(m_importStatus.value_or(QStringLiteral("%1 added").arg(m_state.get().bookCount)));
    qDeleteAll(m_failureList->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly));
    for (const QString& line : m_failures) {
        auto* row = new QLabel(m_failureList);
        row->setTextFormat(Qt::PlainText);
        row->setText(QStringLiteral("\u26A0 ") + line);
        row->setWordWrap(true);
        row->setStyleSheet(QStringLiteral("color: #FF9500; font-size: 13px;"));
        m_failureRows->addWidget(row);
    }
    m_failureList->setVisible(!m_failures.isEmpty());
    m_skip->setVisible(m_state.get().bookCount == 0 && !m_importStatus);
}

QCoro::Task<> BooksStepView::pickBooks()
{
    if (!m_onPickBooks) co_return;
    m_importStatus = QStringLiteral("Adding books\u2026");
    m_failures.clear();
    refresh();
    // The import finishes even when the step is left meanwhile; its books still count.
    QPointer<BooksStepView> self(this);
    const OnboardingBinding state = m_state;
    QCoro::Task<BookImportOutcome> picking = m_onPickBooks([self](const QString& text) {
        if (!self) return;
        self->m_importStatus = text;
        self->refresh();
    });
    const BookImportOutcome outcome = co_await std::move(picking);
    if (!outcome.added.isEmpty())
        state.update([&](OnboardingState& s) { s.bookCount += outcome.added.size(); });
    if (!self) co_return;
    m_importStatus.reset();
    m_failures = outcome.failures;
    m_addedBooks.append(outcome.added);
    refresh();
}

void BooksStepView::bookDiscovered(const OnboardedBookPreview& preview)
{
    m_addedBooks.append(preview);
    m_state.update([](OnboardingState& s) { s.bookCount += 1; });
    refresh();
}
