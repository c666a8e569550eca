#include "features/library/ExploreView.h"

#include "features/library/BusyIndicator.h"
#include "features/library/LibraryCoordinating.h"
#include "features/library/RemoteCover.h"
#include "features/library/SearchField.h"
#include "ui/Appearance.h"
#include "ui/Compat.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/PlainLabel.h"
#include "ui/ScrollTopFade.h"
#include "ui/SidewaysWheel.h"
#include "ui/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int minimumColumnWidth = 150;
constexpr int gridSpacing = 16;
constexpr int coverHeight = 200;

} // namespace

// One catalogue book: cover, title, byline and its download state.
class ExploreCard : public QWidget {
public:
    ExploreCard(const CatalogBook& book, ExploreView& view, QWidget* parent)
        : QWidget(parent)
        , m_book(book)
    {
        setObjectName(QStringLiteral("exploreCard"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* cover = new RemoteCover(book.coverURL, 10, this);
        cover->setFixedHeight(coverHeight);
        cover->setMinimumWidth(10);
        column->addWidget(cover);
        column->addWidget(elidedLabel(book.title, 2, 14, QFont::DemiBold, this));
        auto* byline = elidedLabel(ExploreView::byline(book), 1, 12, QFont::Normal, this);
        byline->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(byline);

        m_status = new QStackedWidget(this);
        auto* added = new QWidget(m_status);
        auto* addedRow = new QHBoxLayout(added);
        addedRow->setContentsMargins(0, 0, 0, 0);
        addedRow->setSpacing(4);
        auto* check = new QLabel(added);
        check->setPixmap(SymbolIcons::tinted(QStringLiteral("checkmark"), 12,
            palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
        addedRow->addWidget(check);
        auto* addedText = plainLabel(QString(), 12, QFont::Normal, added);
        addedText->setText(QStringLiteral("In My Books"));
        addedText->setForegroundRole(QPalette::PlaceholderText);
        addedRow->addWidget(addedText, 1);
        m_status->addWidget(added);
        auto* busyPage = new QWidget(m_status);
        auto* busyRow = new QHBoxLayout(busyPage);
        busyRow->setContentsMargins(0, 0, 0, 0);
        busyRow->addWidget(new BusyIndicator(14, busyPage));
        busyRow->addStretch(1);
        m_status->addWidget(busyPage);
        m_download = new QPushButton(QStringLiteral("Download"), m_status);
        m_download->setIcon(SymbolIcons::icon(QStringLiteral("arrow.down.circle")));
        m_download->setCursor(Qt::PointingHandCursor);
        QObject::connect(m_download, &QPushButton::clicked, &view, [&view, book] { view.download(book); });
        auto* downloadPage = new QWidget(m_status);
        auto* downloadRow = new QHBoxLayout(downloadPage);
        downloadRow->setContentsMargins(0, 0, 0, 0);
        downloadRow->addWidget(m_download);
        downloadRow->addStretch(1);
        m_status->addWidget(downloadPage);
        m_status->setFixedHeight(m_download->sizeHint().height());
        column->addWidget(m_status);
        column->addStretch(1);
    }

    const CatalogBook& book() const { return m_book; }
    QPushButton* downloadButton() const { return m_download; }

    void setState(const ExploreModel& model)
    {
        if (model.downloaded().contains(m_book.id))
            m_status->setCurrentIndex(0);
        else if (model.downloading().contains(m_book.id))
            m_status->setCurrentIndex(1);
        else
            m_status->setCurrentIndex(2);
    }

private:
    CatalogBook m_book;
    QStackedWidget* m_status = nullptr;
    QPushButton* m_download = nullptr;
};

// Lays cards out in as many columns of at least 150 pixels as fit.
class ExploreGrid : public QWidget {
public:
    using QWidget::QWidget;

    void setCards(QList<ExploreCard*> cards)
    {
        m_cards = std::move(cards);
        relayout();
    }
    void setFooter(QWidget* footer) { m_footer = footer; }

    int columns() const { return std::max(1, (width() + gridSpacing) / (minimumColumnWidth + gridSpacing)); }

    void relayout()
    {
        const int cols = columns();
        const int cellWidth = std::max(10, (width() - (cols - 1) * gridSpacing) / cols);
        int y = 0;
        for (qsizetype start = 0; start < m_cards.size(); start += cols) {
            int rowHeight = 0;
            for (qsizetype i = start; i < std::min(m_cards.size(), start + cols); ++i)
                rowHeight = std::max(rowHeight, m_cards[i]->heightForWidth(cellWidth));
            for (qsizetype i = start; i < std::min(m_cards.size(), start + cols); ++i) {
                const int col = int(i - start);
                m_cards[i]->setGeometry(col * (cellWidth + gridSpacing), y, cellWidth, rowHeight);
                m_cards[i]->show();
            }
            y += rowHeight + gridSpacing;
        }
        if (m_footer && m_footer->isVisibleTo(this)) {
            const int h = m_footer->sizeHint().height();
            m_footer->setGeometry(0, y, width(), h);
            y += h + gridSpacing;
        }
        setMinimumHeight(y);
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    QList<ExploreCard*> m_cards;
    QWidget* m_footer = nullptr;
};

ExploreView::ExploreView(LibraryCoordinating& coordinator, CatalogClient client,
    std::function<void()> onLibraryChanged, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_onLibraryChanged(std::move(onLibraryChanged))
    , m_model(new ExploreModel(std::move(client), {}, this))
    , m_tab(CatalogTab::all().first())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* searchBar = new SearchField({ 16, 22, QMargins(16, 12, 16, 12), 10 }, this);
    m_search = searchBar->edit();
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; font-size: 16px; }"));
    m_clear = new QToolButton(searchBar);
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("xmark.circle.fill"), 16,
        palette().color(QPalette::PlaceholderText), devicePixelRatioF())));
    m_clear->setCursor(Qt::PointingHandCursor);
    FocusRing::setRadius(m_clear, FocusRing::capsule);
    searchBar->row()->addWidget(m_clear);
    column->addWidget(searchBar);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setQuery(text);
        m_model->queryChanged();
    });
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);

    // Subject chips.
    m_chipScroll = new QScrollArea(this);
    // Not a stop of its own: Tab goes to the controls inside, which scroll into view.
    m_chipScroll->setFocusPolicy(Qt::NoFocus);
    m_chipScroll->setFrameShape(QFrame::NoFrame);
    m_chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setWidgetResizable(true);
    scrollSidewaysByWheel(m_chipScroll);
    auto* chipHost = new QWidget;
    auto* chips = new QHBoxLayout(chipHost);
    // Room for the focus ring of the first and last chip.
    chips->setContentsMargins(FocusRing::outside, 2, FocusRing::outside, 2);
    chips->setSpacing(8);
    for (const CatalogTab& tab : CatalogTab::all()) {
        auto* chip = new QPushButton(tab.title, chipHost);
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, tab] { selectTab(tab); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch(1);
    m_chipScroll->setWidget(chipHost);
    m_chipScroll->setFixedHeight(chipHost->sizeHint().height() + 4);
    capsuleBorderCompat(chipHost);
    column->addWidget(m_chipScroll);

    // Notice banner.
    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("exploreNotice"));
    m_notice->setAttribute(Qt::WA_StyledBackground);
    m_notice->setStyleSheet(
        QStringLiteral("#exploreNotice { background: rgba(0, 122, 255, 31); border-radius: 20px; }"));
    auto* noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(12, 12, 12, 12);
    m_noticeText = plainLabel(QString(), 14, QFont::Normal, m_notice);
    m_noticeText->setWordWrap(true);
    noticeRow->addWidget(m_noticeText, 1);
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), m_notice);
    dismiss->setFlat(true);
    dismiss->setAutoDefault(false);
    dismiss->setForegroundRole(QPalette::PlaceholderText);
    connect(dismiss, &QPushButton::clicked, this, [this] { m_model->setNotice(std::nullopt); });
    noticeRow->addWidget(dismiss);
    column->addWidget(m_notice);

    // Content: spinner, grid or message.
    m_stack = new QStackedWidget(this);
    auto* spinnerPage = new QWidget(m_stack);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new BusyIndicator(24, spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerPage);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* gridHost = new QWidget;
    auto* gridColumn = new QVBoxLayout(gridHost);
    // Room for the focus ring of a card at either side.
    gridColumn->setContentsMargins(FocusRing::outside, 0, FocusRing::outside, 0);
    gridColumn->setSpacing(0);
    auto* anchor = new ScrollTopAnchor(m_scroll->viewport(), gridHost);
    gridColumn->addWidget(anchor);
    m_grid = new ExploreGrid(gridHost);
    gridColumn->addWidget(m_grid);
    gridColumn->addStretch(1);
    auto* footer = new QWidget(m_grid);
    auto* footerLayout = new QHBoxLayout(footer);
    m_footer = plainLabel(QString(), 13, QFont::Normal, footer);
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    m_footer->setWordWrap(true);
    footerLayout->addWidget(m_footer, 1);
    m_footerBusy = new BusyIndicator(16, footer);
    footerLayout->addWidget(m_footerBusy, 0, Qt::AlignCenter);
    m_grid->setFooter(footer);
    m_scroll->setWidget(gridHost);
    connect(anchor, &ScrollTopAnchor::offsetChanged, this,
        [this](qreal offset) { topScrollFade(m_scroll->viewport(), offset < -2, 28); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ExploreView::checkLastCard);
    m_stack->addWidget(m_scroll);

    auto* messagePage = new QWidget(m_stack);
    auto* messageLayout = new QVBoxLayout(messagePage);
    messageLayout->setSpacing(8);
    messageLayout->addStretch(1);
    m_message = new QLabel(messagePage);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    messageLayout->addWidget(m_message);
    m_retry = new QPushButton(QStringLiteral("Try again"), messagePage);
    m_retry->setAutoDefault(false);
    connect(m_retry, &QPushButton::clicked, this, [this] { reload(); });
    messageLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    messageLayout->addStretch(1);
    m_stack->addWidget(messagePage);
    column->addWidget(m_stack, 1);

    connect(m_model, &ExploreModel::changed, this, &ExploreView::refresh);
    refresh();
}

ExploreView::~ExploreView() = default;

void ExploreView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The chips' colours come from the palette.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void ExploreView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared) return;
    m_appeared = true;
    m_model->prefetchAll(m_tab);
}

void ExploreView::selectTab(const CatalogTab& tab)
{
    m_tab = tab;
    // A tab chosen while the first one is still loading is asked for at once.
    if (m_appeared) m_model->prefetchAll(m_tab);
    refresh();
}

ExploreModel::Feed ExploreView::feed() const
{
    return m_model->isSearching() ? m_model->search() : m_model->feed(m_tab.id);
}

ExploreView::Content ExploreView::contentFor(const ExploreModel::Feed& feed, bool isSearching)
{
    if (feed.items.isEmpty() && (feed.loading || (feed.page == 0 && !feed.error && !isSearching)))
        return Content::spinner;
    if (!feed.items.isEmpty()) return Content::grid;
    return Content::message;
}

QString ExploreView::byline(const CatalogBook& book)
{
    QStringList parts;
    if (!book.authors.isEmpty()) parts.append(book.authors.join(QStringLiteral(", ")));
    if (book.year) parts.append(QString::number(*book.year));
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" \u00B7 "));
}

QCoro::Task<> ExploreView::reload()
{
    QPointer<ExploreModel> model(m_model);
    if (m_model->isSearching()) {
        QCoro::Task<> loading = model->loadMoreSearch();
        co_await std::move(loading);
    } else {
        QCoro::Task<> loading = model->loadMore(m_tab);
        co_await std::move(loading);
    }
}

QCoro::Task<> ExploreView::download(CatalogBook book)
{
    QPointer<ExploreView> self(this);
    QCoro::Task<std::optional<Book>> downloading = m_model->download(book, m_coordinator);
    co_await std::move(downloading);
    if (self && m_onLibraryChanged) m_onLibraryChanged();
}

void ExploreView::refresh()
{
    const bool searching = m_model->isSearching();
    m_clear->setVisible(!m_model->query().isEmpty());
    m_chipScroll->setVisible(!searching);
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const bool selected = CatalogTab::all()[i] == m_tab;
        m_chips[i]->setChecked(selected);
        // Bordered and tinted: the accent for the chosen subject, the secondary colour otherwise; the
        // label made as dark or light as it takes to read on its tint as small text.
        const QColor tint
            = selected ? Appearance::accent(palette()) : Appearance::secondary(Appearance::scheme(this));
        const QColor fill = Appearance::withOpacity(tint, 0.15);
        const QColor surface = palette().color(QPalette::Window);
        QPalette chipPalette = palette();
        chipPalette.setColor(QPalette::ButtonText,
            Appearance::withContrast(Appearance::opaqueOver(tint, surface),
                { Appearance::opaqueOver(fill, surface) }, Appearance::textContrast));
        chipPalette.setColor(QPalette::Button, fill);
        m_chips[i]->setPalette(chipPalette);
    }
    m_notice->setVisible(m_model->notice().has_value());
    m_noticeText->setText(m_model->notice().value_or(QString()));

    const ExploreModel::Feed shown = feed();
    switch (contentFor(shown, searching)) {
    case Content::spinner:
        m_stack->setCurrentIndex(0);
        break;
    case Content::grid:
        m_stack->setCurrentIndex(1);
        break;
    case Content::message:
        m_stack->setCurrentIndex(2);
        m_message->setText(shown.error.value_or(QStringLiteral("Nothing found.")));
        m_retry->setVisible(shown.error.has_value());
        break;
    }
    m_footer->setVisible(shown.error.has_value());
    m_footer->setText(shown.error.value_or(QString()));
    m_footerBusy->setVisible(!shown.error && shown.loading);
    m_footer->parentWidget()->setVisible(shown.error || shown.loading);

    // Another feed starts at its top, without the fade of the one before.
    const QString feedKey = searching ? QStringLiteral("search ") + m_model->query() : m_tab.id;
    if (feedKey != m_feedKey) {
        m_feedKey = feedKey;
        m_scroll->verticalScrollBar()->setValue(0);
        topScrollFade(m_scroll->viewport(), false, 28);
    }
    QStringList ids;
    for (const CatalogBook& book : shown.items)
        ids.append(book.id);
    if (ids != m_cardIDs) {
        m_cardIDs = ids;
        rebuildCards();
    } else {
        m_grid->relayout();
    }
    for (ExploreCard* card : m_cards)
        card->setState(*m_model);
    checkLastCard();
}

void ExploreView::rebuildCards()
{
    for (ExploreCard* card : m_cards)
        card->deleteLater();
    m_cards.clear();
    m_lastCardVisible = false;
    for (const CatalogBook& book : feed().items)
        m_cards.append(new ExploreCard(book, *this, m_grid));
    m_grid->setCards(m_cards);
}

void ExploreView::checkLastCard()
{
    // The next page is asked for each time the last card comes into view.
    bool visible = false;
    if (!m_cards.isEmpty() && m_stack->currentIndex() == 1 && isVisible()) {
        const QRect card(m_cards.last()->mapTo(m_scroll->viewport(), QPoint(0, 0)), m_cards.last()->size());
        visible = card.intersects(m_scroll->viewport()->rect());
    }
    const bool appeared = visible && !m_lastCardVisible;
    m_lastCardVisible = visible;
    if (appeared) reload();
}
