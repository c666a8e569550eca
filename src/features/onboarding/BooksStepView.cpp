/*
 * Builds the onboarding books step: a pick button, a painted stack of recent covers, a busy
 * indicator with a status line, orange warning lines for failed files, a skip link and an optional
 * suggestions strip. Every change to the added books, the import status or the failures goes
 * through refresh, which rewrites all of these from the view's fields and the shared onboarding
 * state. pickBooks runs an import coroutine, and bookDiscovered takes books added from the strip.
 * Both raise bookCount in the shared state, and that count is raised even when the view is gone by
 * then.
 */
#include "features/onboarding/BooksStepView.h"

#include "features/library/BusyIndicator.h"
#include "ui/Appearance.h"
#include "ui/BookCover.h"
#include "ui/ButtonStyles.h"
#include "ui/PressFeedback.h"
#include "ui/SymbolIcons.h"
#include "ui/TipRow.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A warning in orange, made as dark or light as the surface it is on needs to read it.
class WarningLine final : public QLabel {
public:
    explicit WarningLine(QWidget* parent)
        : QLabel(parent)
    {
        // Colours itself at once from its current parent; later changes arrive through
        // changeEvent.
        recolor();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        // Once the surface has taken the palette that arrives.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            QMetaObject::invokeMethod(this, &WarningLine::recolor, Qt::QueuedConnection);
    }

private:
    void recolor()
    {
        // Without a parent, the label's own palette stands in for the surface.
        const QWidget* surface = parentWidget() ? parentWidget() : this;
        const QColor color = Appearance::withContrast(QColor(0xFF, 0x95, 0x00),
            { surface->palette().color(QPalette::Window) }, Appearance::textContrast);
        // This check ends the cycle: setPalette sends a PaletteChange, which queues one more
        // recolor that then finds the colour already set.
        if (palette().color(QPalette::WindowText) == color) return;
        QPalette own = palette();
        own.setColor(QPalette::WindowText, color);
        setPalette(own);
    }
};

} // namespace

// The last ten covers overlapping, each cut out of the one behind it by a stroke in the window's
// colour, then "+n" for the rest. The covers are painted here, as a layout cannot overlap widgets;
// in a narrow window they overlap more rather than run out of it.
class CoverStack : public QWidget {
public:
    static constexpr int shown = 10;
    static constexpr int coverWidth = 52;
    static constexpr int coverHeight = 78;
    // At the widest step, neighbouring covers still overlap by 14 of their 52 pixels; at the
    // narrowest step, only 12 pixels of each covered one show.
    static constexpr int widestStep = coverWidth - 14;
    static constexpr int narrowestStep = 12;

    explicit CoverStack(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(coverHeight);
    }

    void setBooks(const QList<OnboardedBookPreview>& books)
    {
        m_covers.clear();
        // Index of the first cover shown. With 13 books, first is 3, covers 3 to 12 are grabbed
        // and m_extra becomes "+3". With 4 books, first is 0 and there is no badge.
        const qsizetype first = std::max<qsizetype>(0, books.size() - shown);
        for (qsizetype i = first; i < books.size(); ++i)
            m_covers.append(BookCover(books[i].title, books[i].coverData, coverWidth, coverHeight).grab());
        m_extra = books.size() > shown ? QStringLiteral("+%1").arg(books.size() - shown) : QString();
        // The badge is rebuilt on every call; deleting a null pointer does nothing when there was
        // no badge.
        delete m_badge;
        m_badge = nullptr;
        if (!m_extra.isEmpty()) {
            m_badge = new QLabel(m_extra, this);
            m_badge->setObjectName(QStringLiteral("moreBooks"));
            m_badge->setAlignment(Qt::AlignCenter);
            m_badge->setForegroundRole(QPalette::PlaceholderText);
            m_badge->setStyleSheet(
                QStringLiteral("#moreBooks { background: rgba(128,128,128,31); border-radius: 10px;"
                               " border: 2px solid palette(window); font-size: 13px; font-weight: 600; }"));
            m_badge->show();
        }
        setAccessibleName(QStringLiteral("%1 books added").arg(books.size()));
        // With no books the whole stack is hidden, and items() is 0, so both size hints have width
        // 0.
        setVisible(!books.isEmpty());
        // The width hints depend on the number of items, so the layout must ask for them again.
        updateGeometry();
        placeBadge();
        update();
    }
    const QString& extra() const { return m_extra; }

    QSize sizeHint() const override { return { widthFor(widestStep), coverHeight }; }
    QSize minimumSizeHint() const override { return { widthFor(narrowestStep), coverHeight }; }

protected:
    void resizeEvent(QResizeEvent*) override { placeBadge(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Each cover is outlined with a 4-pixel stroke in the window colour right after it is
        // drawn. The next cover is then drawn over it and outlined in turn, and that outline is
        // what separates the two.
        const QPen cut(palette().color(QPalette::Window), 4);
        for (qsizetype i = 0; i < m_covers.size(); ++i) {
            const QPoint at(int(i) * step(), 0);
            painter.drawPixmap(at, m_covers[i]);
            painter.setPen(cut);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(at, QSizeF(coverWidth, coverHeight)), BookCoverRules::cornerRadius,
                BookCoverRules::cornerRadius);
        }
    }

private:
    // The badge counts as one more item, placed where the next cover would go.
    int items() const { return int(m_covers.size()) + (m_extra.isEmpty() ? 0 : 1); }
    // With 10 covers and a badge there are 11 items: 10 × 38 + 52 = 432 pixels preferred, and 10 ×
    // 12 + 52 = 172 pixels minimum.
    int widthFor(int step) const { return items() > 0 ? (items() - 1) * step + coverWidth : 0; }
    // How far apart the covers lie at the present width.
    int step() const
    {
        if (items() < 2) return widestStep;
        // Spreads the items over the actual width, clamped to 12..38. At width 300 with 11 items,
        // the step is (300 − 52) / 10 = 24.
        return std::clamp((width() - coverWidth) / (items() - 1), narrowestStep, widestStep);
    }
    void placeBadge()
    {
        // The badge sits in the slot after the last cover, at m_covers.size() times the step.
        if (m_badge) m_badge->setGeometry(int(m_covers.size()) * step(), 0, coverWidth, coverHeight);
    }

    QList<QPixmap> m_covers;
    QLabel* m_badge = nullptr;
    QString m_extra;
};

// Lays out the step once; everything that changes later is set by refresh, called at the end.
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

    // Unaligned in its row, so that the wrapped lines get the height their width needs.
    m_failureList = new QWidget(this);
    // The list is at most 420 pixels wide, and the 1:100 stretches around it let it take that
    // width while staying centred.
    m_failureList->setMaximumWidth(420);
    m_failureRows = new QVBoxLayout(m_failureList);
    m_failureRows->setContentsMargins(0, 0, 0, 0);
    m_failureRows->setSpacing(4);
    auto* failureRow = new QHBoxLayout;
    failureRow->addStretch(1);
    failureRow->addWidget(m_failureList, 100);
    failureRow->addStretch(1);
    column->addLayout(failureRow);

    // Above the suggestions, so that it shows without scrolling.
    auto* skip = new QPushButton(QStringLiteral("Skip for now"), this);
    skip->setFlat(true);
    skip->setAutoDefault(false);
    skip->setCursor(Qt::PointingHandCursor);
    skip->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 2px 8px; font-size: 15px; color: palette(link); }"));
    pressable(skip);
    m_skip = skip;
    // onSkip may be empty, and then the link does nothing.
    connect(m_skip, &QAbstractButton::clicked, this, [onSkip = std::move(onSkip)] {
        if (onSkip) onSkip();
    });
    column->addWidget(m_skip, 0, Qt::AlignHCenter);

    if (discover) {
        // A book that arrives after the step was left still counts.
        QPointer<BooksStepView> self(this);
        // The callback holds a copy of the binding, so it can still raise bookCount without the
        // view. While the view lives, bookDiscovered also adds the book's cover.
        QWidget* strip = discover([self, state = m_state](const OnboardedBookPreview& preview) {
            if (self)
                self->bookDiscovered(preview);
            else
                state.update([](OnboardingState& s) { s.bookCount += 1; });
        });
        // discover may return no widget, and then no spacing is added either.
        if (strip) {
            column->addSpacing(16);
            strip->setParent(this);
            column->addWidget(strip);
        }
    }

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
    // An import in progress is marked by m_importStatus having a value; it disables picking and
    // shows the spinner.
    m_pick->setEnabled(!m_importStatus);
    m_covers->setBooks(m_addedBooks);
    m_statusBusy->setVisible(m_importStatus.has_value());
    // The idle status counts bookCount from the shared state, not the entries in m_addedBooks.
    m_status->setText(m_importStatus.value_or(QStringLiteral("%1 added").arg(m_state.get().bookCount)));
    // Old warning lines are deleted and rebuilt from m_failures each time. The WarningLine rows
    // are the list's direct QLabel children.
    qDeleteAll(m_failureList->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly));
    for (const QString& line : m_failures) {
        auto* row = new WarningLine(m_failureList);
        row->setTextFormat(Qt::PlainText);
        row->setText(QStringLiteral("\u26A0 ") + line);
        row->setWordWrap(true);
        row->setStyleSheet(QStringLiteral("font-size: 13px;"));
        m_failureRows->addWidget(row);
    }
    m_failureList->setVisible(!m_failures.isEmpty());
    // Skipping is offered only while no book has been added and no import is running.
    m_skip->setVisible(m_state.get().bookCount == 0 && !m_importStatus);
}

QCoro::Task<> BooksStepView::pickBooks()
{
    // Without a pick callback, the click does nothing and the status is left as it was.
    if (!m_onPickBooks) co_return;
    // The button is disabled while the files are added, which sends the focus on: it comes back
    // there ("Add more…" then) unless the user has put it somewhere else meanwhile.
    const bool keyed = m_pick->hasFocus();
    m_importStatus = QStringLiteral("Adding books\u2026");
    m_failures.clear();
    refresh();
    // Read after refresh has disabled the button, so it records where the focus went. It is null
    // when the button did not have focus.
    const QPointer<QWidget> movedTo = keyed ? QApplication::focusWidget() : nullptr;
    // The import finishes even when the step is left meanwhile; its books still count.
    QPointer<BooksStepView> self(this);
    // A copy of the binding that stays usable after the view is destroyed.
    const OnboardingBinding state = m_state;
    // Progress texts replace the status line, and they are dropped once the view is gone.
    QCoro::Task<BookImportOutcome> picking = m_onPickBooks([self](const QString& text) {
        if (!self) return;
        self->m_importStatus = text;
        self->refresh();
    });
    const BookImportOutcome outcome = co_await std::move(picking);
    // Raises the count by the number of books added; failures do not change it.
    if (!outcome.added.isEmpty())
        state.update([&](OnboardingState& s) { s.bookCount += outcome.added.size(); });
    if (!self) co_return;
    // Clearing the status lets refresh enable the button again, which the focus check below relies
    // on.
    m_importStatus.reset();
    m_failures = outcome.failures;
    m_addedBooks.append(outcome.added);
    refresh();
    // Focus returns only if it is still where the disabled button sent it. If the user clicked
    // elsewhere during the import, focusWidget differs from movedTo and the focus stays there.
    if (keyed && QApplication::focusWidget() == movedTo.data() && m_pick->isEnabled())
        m_pick->setFocus(Qt::OtherFocusReason);
}

void BooksStepView::bookDiscovered(const OnboardedBookPreview& preview)
{
    // Each addition from the strip appends one cover and raises bookCount by one.
    m_addedBooks.append(preview);
    m_state.update([](OnboardingState& s) { s.bookCount += 1; });
    refresh();
}
