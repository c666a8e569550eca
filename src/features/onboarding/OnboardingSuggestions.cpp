/*
 * Shows a sideways strip of catalogue books from an ExploreModel it creates, with a search field
 * that switches the model to search results. Each model change runs refresh. refresh shows either
 * the card row or a placeholder (busy, error with retry, or nothing found), rebuilds cards only
 * when the book ids change, and sets each card's Add, busy or added state. More books load on the
 * first show, on retry, and whenever the last card scrolls into view. add downloads a book and
 * reports it through onAdded.
 */
#include "features/onboarding/OnboardingSuggestions.h"

#include "core/model/Json.h"
#include "features/library/BusyIndicator.h"
#include "features/library/LibraryCoordinating.h"
#include "features/library/RemoteCover.h"
#include "features/library/SearchField.h"
#include "ui/Appearance.h"
#include "ui/ElidedLabel.h"
#include "ui/PlainLabel.h"
#include "ui/SidewaysWheel.h"
#include "ui/SymbolIcons.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

OnboardingSuggestions::OnboardingSuggestions(LibraryCoordinating& coordinator, CatalogClient client,
    std::function<void(const OnboardedBookPreview&)> onAdded, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_onAdded(std::move(onAdded))
    , m_model(new ExploreModel(std::move(client), {}, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        plainLabel(QStringLiteral("No book handy? Try one of these."), 15, QFont::DemiBold, this));

    auto* searchRow = new SearchField({ 14, 18, QMargins(14, 9, 14, 9), 8 }, this);
    m_search = searchRow->edit();
    column->addWidget(searchRow);
    // Every keystroke sets the query and signals the change; the model's changed signal then
    // drives refresh.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setQuery(text);
        m_model->queryChanged();
    });

    // Stack page 0 is the card row and page 1 the placeholder; refresh, checkLastCard and
    // fitPlaceholder all rely on these indices.
    m_stack = new QStackedWidget(this);
    m_scroll = new QScrollArea(m_stack);
    // Not a stop of its own: Tab goes to the controls inside, which scroll into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    scrollSidewaysByWheel(m_scroll);
    m_row = new QWidget;
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 2, 0, 2);
    m_rowLayout->setSpacing(14);
    m_rowLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll->setWidget(m_row);
    // A starting height of 230 for the cards plus the horizontal bar; refresh replaces it with the
    // row's measured height once cards exist.
    m_scroll->setFixedHeight(230 + m_scroll->horizontalScrollBar()->sizeHint().height());
    // Scrolling sideways rechecks whether the last card has come into view, which loads the next
    // page.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this,
        &OnboardingSuggestions::checkLastCard);
    m_stack->addWidget(m_scroll);
    auto* placeholder = new QWidget(m_stack);
    // 120 keeps room for the spinner; refresh lowers it to 0 when the placeholder shows a message.
    placeholder->setMinimumHeight(120);
    auto* placeholderLayout = new QVBoxLayout(placeholder);
    // The column's spacing is room enough round a message: a short window shows it whole.
    placeholderLayout->setContentsMargins(0, 0, 0, 0);
    m_placeholderBusy = new BusyIndicator(16, placeholder);
    placeholderLayout->addWidget(m_placeholderBusy, 0, Qt::AlignCenter);
    m_placeholder = plainLabel(QString(), 13, QFont::Normal, placeholder);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    placeholderLayout->addWidget(m_placeholder);
    m_retry = new QPushButton(QStringLiteral("Try again"), placeholder);
    m_retry->setAutoDefault(false);
    connect(m_retry, &QPushButton::clicked, this, [this] { more(); });
    placeholderLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    m_stack->addWidget(placeholder);
    column->addWidget(m_stack);

    m_notice = plainLabel(QString(), 13, QFont::Normal, this);
    m_notice->setForegroundRole(QPalette::PlaceholderText);
    m_notice->setWordWrap(true);
    column->addWidget(m_notice);

    connect(m_model, &ExploreModel::changed, this, &OnboardingSuggestions::refresh);
    // Runs once before any data arrives: the feed is on page 0 with no error, so the spinner
    // shows.
    refresh();
}

void OnboardingSuggestions::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show starts loading; later shows keep what is already loaded.
    if (m_started) return;
    m_started = true;
    more();
}

ExploreModel::Feed OnboardingSuggestions::feed() const
{
    // While a query is active this returns the search results, otherwise the first catalogue tab's
    // feed. more() checks the same condition, so the page it loads is the one shown.
    return m_model->isSearching() ? m_model->search() : m_model->feed(CatalogTab::all().first().id);
}

QCoro::Task<> OnboardingSuggestions::more()
{
    if (m_model->isSearching()) {
        QCoro::Task<> loading = m_model->loadMoreSearch();
        co_await std::move(loading);
    } else {
        QCoro::Task<> loading = m_model->loadMore(CatalogTab::all().first());
        co_await std::move(loading);
    }
}

QCoro::Task<> OnboardingSuggestions::add(CatalogBook book)
{
    // A download that ends after the strip went (the step was skipped) still reports its book:
    // it is in the library, and the flow counts it.
    const std::function<void(const OnboardedBookPreview&)> onAdded = m_onAdded;
    // The coordinator is watched through a QPointer so that a library deleted during the download
    // ends the task instead of being used.
    QPointer<LibraryCoordinating> library(&m_coordinator);
    QCoro::Task<std::optional<Book>> downloading = m_model->download(book, m_coordinator);
    const std::optional<Book> added = co_await std::move(downloading);
    // Only the book this download added, never whichever book happens to be last in the library.
    if (!library || !added) co_return;
    // The cover is read from "cover-" plus the book's id in the library folder; a missing or
    // unreadable file leaves coverData empty.
    QFile cover(QDir(library->libraryDir()).filePath(QStringLiteral("cover-") + Json::uuidString(added->id)));
    std::optional<QByteArray> coverData;
    if (cover.open(QIODevice::ReadOnly)) coverData = cover.readAll();
    if (onAdded) onAdded(OnboardedBookPreview { added->id, added->title, coverData });
}

void OnboardingSuggestions::refresh()
{
    const ExploreModel::Feed shown = feed();
    // "Try again" goes while it loads: the keyboard waits on the placeholder for its outcome rather
    // than moving on to whatever follows (Back), and returns to it when it fails again.
    QWidget* placeholder = m_retry->parentWidget();
    // Notes whether the keyboard was on Try again or on the placeholder before anything is hidden
    // or swapped, since hiding the focused widget moves the focus.
    const bool retryKeyed = m_retry->hasFocus() || placeholder->hasFocus();
    if (shown.items.isEmpty()) {
        m_stack->setCurrentIndex(1);
        // Busy while loading, or while nothing has loaded yet (page 0) and there is no error, so
        // the first request shows the spinner rather than "Nothing found.".
        const bool busy = shown.loading || (shown.page == 0 && !shown.error);
        m_placeholderBusy->setVisible(busy);
        m_placeholder->setVisible(!busy);
        m_placeholder->setText(shown.error.value_or(QStringLiteral("Nothing found.")));
        // Try again appears only after a finished load that left an error.
        const bool retry = !busy && shown.error.has_value();
        // The focus moves to the placeholder before the focused button is hidden, so Qt has no
        // reason to move it on.
        if (retryKeyed && !retry) placeholder->setFocus(Qt::OtherFocusReason);
        m_retry->setVisible(retry);
        // A message takes the room its lines and "Try again" need, not the covers' row: in the
        // window's first size it then shows above Back and Continue.
        placeholder->setMinimumHeight(busy ? 120 : 0);
        fitPlaceholder();
        // Focus goes back to the button only after it is visible, because a hidden widget cannot
        // take the focus.
        if (retryKeyed && retry) m_retry->setFocus(Qt::OtherFocusReason);
    } else {
        // The focus parks on the placeholder before the stack switches away from it; it then moves
        // on to the first card's Add below.
        if (retryKeyed) placeholder->setFocus(Qt::OtherFocusReason);
        m_stack->setCurrentIndex(0);
    }
    m_notice->setVisible(m_model->notice().has_value());
    m_notice->setText(m_model->notice().value_or(QString()));

    QStringList ids;
    for (const CatalogBook& book : shown.items)
        ids.append(book.id);
    // Cards are rebuilt only when the ordered id list differs, so a refresh that only changes
    // download states keeps the existing cards. A new page of ids rebuilds every card.
    if (ids != m_cardIDs) {
        m_cardIDs = ids;
        qDeleteAll(m_cards);
        m_cards.clear();
        // Reset so that the new last card counts as newly appeared when it comes into view.
        m_lastVisible = false;
        for (const CatalogBook& book : shown.items) {
            auto* card = new QWidget(m_row);
            card->setObjectName(QStringLiteral("suggestionCard"));
            card->setProperty("bookID", book.id);
            auto* cardColumn = new QVBoxLayout(card);
            cardColumn->setContentsMargins(0, 0, 0, 0);
            cardColumn->setSpacing(6);
            auto* cover = new RemoteCover(book.coverURL, 8, card);
            cover->setFixedSize(92, 138);
            cardColumn->addWidget(cover);
            auto* title = elidedLabel(book.title, 2, 12, QFont::DemiBold, card);
            title->setFixedWidth(92);
            cardColumn->addWidget(title);
            // The pages are 0 for added, 1 for busy and 2 for Add, matching the indices chosen in
            // the loop further down.
            auto* state = new QStackedWidget(card);
            auto* added = plainLabel(QStringLiteral("\u2713 Added"), 12, QFont::Normal, state);
            added->setForegroundRole(QPalette::PlaceholderText);
            state->addWidget(added);
            state->addWidget(new BusyIndicator(14, state));
            auto* addButton = new QPushButton(QStringLiteral("Add"), state);
            addButton->setAutoDefault(false);
            connect(addButton, &QPushButton::clicked, this, [this, book] { add(book); });
            state->addWidget(addButton);
            // Every page is as tall as the Add button, so switching pages never changes the card's
            // height.
            state->setFixedHeight(addButton->sizeHint().height());
            cardColumn->addWidget(state);
            cardColumn->addStretch(1);
            m_rowLayout->addWidget(card);
            card->show(); // now, so that the row's size counts it
            m_cards.append(card);
        }
        // As tall as the cards, and the scroll bar below them.
        if (!m_cards.isEmpty())
            m_scroll->setFixedHeight(
                m_row->sizeHint().height() + m_scroll->horizontalScrollBar()->sizeHint().height());
    }
    // With cards, the stack is exactly as tall as the row; fitPlaceholder sizes it when the
    // placeholder shows.
    if (!shown.items.isEmpty()) m_stack->setFixedHeight(m_scroll->height());
    // Loaded after a retry: on to the first book.
    if (retryKeyed && !shown.items.isEmpty())
        if (auto* add = m_cards.isEmpty() ? nullptr : m_cards.first()->findChild<QPushButton*>())
            add->setFocus(Qt::OtherFocusReason);
    for (QWidget* card : m_cards) {
        const QString id = card->property("bookID").toString();
        auto* state = card->findChild<QStackedWidget*>();
        // An id that is both downloaded and downloading shows as added.
        state->setCurrentIndex(m_model->downloaded().contains(id) ? 0
                : m_model->downloading().contains(id)             ? 1
                                                                  : 2);
    }
    // If every card fits in the view, the last one is visible at once and the next page is
    // requested without any scrolling.
    checkLastCard();
}

void OnboardingSuggestions::checkLastCard()
{
    bool visible = false;
    // Counts as visible only while the card row is showing and the widget itself is visible.
    if (!m_cards.isEmpty() && m_stack->currentIndex() == 0 && isVisible()) {
        const QRect card(m_cards.last()->mapTo(m_scroll->viewport(), QPoint(0, 0)), m_cards.last()->size());
        visible = card.intersects(m_scroll->viewport()->rect());
    }
    // Only a hidden-to-visible change loads more, so scrolling in steps while the last card stays
    // in view asks just once; m_lastVisible remembers the previous answer.
    const bool appeared = visible && !m_lastVisible;
    m_lastVisible = visible;
    if (appeared) more();
}

void OnboardingSuggestions::fitPlaceholder()
{
    if (m_stack->currentIndex() != 1) return;
    QWidget* placeholder = m_stack->widget(1);
    QLayout* layout = placeholder->layout();
    // Activated first so that the measurements below reflect the current contents, e.g. a message
    // just set.
    layout->activate();
    // At least 1, because the stack's width is 0 before its first layout.
    const int width = std::max(1, m_stack->width());
    const int needed
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // The larger of what the lines need and the placeholder's minimum: 120 while busy, otherwise
    // just the message's own height.
    m_stack->setFixedHeight(std::max(needed, placeholder->minimumHeight()));
}

void OnboardingSuggestions::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The message's lines follow the width.
    fitPlaceholder();
}
