/*
 * Builds the library window's top bar, with three tab pills and the blue add menu, and swaps the
 * content below it whenever a tab is chosen. The constructor first sets default file-picker,
 * catalogue and settings factories, then two timers, then the bar, the coordinator hookups and the
 * first tab's content. Only one tab's content lives at a time: showTabContent deletes the old
 * widget, clears the My Books pointers and stops card batches before building the new one. The
 * coordinator's signals refresh My Books only while that tab is shown, and the bar drops the add
 * menu's title when the window is too narrow for it.
 */
#include "features/library/MainView.h"

#include "core/catalog/CatalogFetcher.h"
#include "features/library/AddLinkSheet.h"
#include "features/library/BookFilePicker.h"
#include "features/library/ExploreView.h"
#include "features/library/LibraryCoordinating.h"
#include "ui/Appearance.h"
#include "ui/FocusRing.h"
#include "ui/KeyboardMenu.h"
#include "ui/PressFeedback.h"
#include "ui/SymbolIcons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

// One tab of the top bar: a capsule with the tab's symbol and title (or the symbol alone).
class TabPill : public QAbstractButton {
public:
    TabPill(
        MainView::LibraryTab tab, const QString& title, const QString& symbol, bool iconOnly, QWidget* parent)
        : QAbstractButton(parent)
        , m_tab(tab)
        , m_symbol(symbol)
        , m_iconOnly(iconOnly)
    {
        // The title is also the tooltip and accessible name, so an icon-only pill still has one to
        // show and speak.
        setText(title);
        setToolTip(title);
        setAccessibleName(title);
        setFont(pillFont());
        setCursor(Qt::PointingHandCursor);
        pressable(this);
        FocusRing::setRadius(this, FocusRing::capsule);
    }

    MainView::LibraryTab tab() const { return m_tab; }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }

    // Width is 16 of padding, the 16-pixel icon and 16 more, plus a 6 gap and the text when it is
    // shown. For example, a text advance of 60 gives 48 + 66 = 114.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        int width = 16 + 16 + 16;
        if (!m_iconOnly) width += 6 + metrics.horizontalAdvance(text());
        return { width, std::max(16, metrics.height()) + 20 };
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = Appearance::scheme(this);
        const bool dark = scheme == ColorScheme::dark;
        QColor fill;
        QColor content;
        // A selected pill inverts the scheme: black on white in dark mode, white on black in
        // light.
        if (m_selected) {
            fill = dark ? Qt::white : Qt::black;
            content = dark ? Qt::black : Qt::white;
        } else {
            fill = Appearance::withOpacity(Appearance::secondary(scheme), 0.07);
            content = Appearance::secondary(scheme);
        }
        const QRectF bounds = rect();
        QPainterPath capsule;
        // A radius of half the height makes the ends fully round at any size.
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, fill);

        const QPixmap icon = SymbolIcons::tinted(m_symbol, 16, content, devicePixelRatioF());
        const QFontMetrics metrics(font());
        const int textWidth = m_iconOnly ? 0 : 6 + metrics.horizontalAdvance(text());
        // Centres the icon and text as one group. With width 114 and textWidth 66, x = (114 - 16 -
        // 66) / 2 = 16, and the text starts at x + 22, past the icon and its 6 gap.
        const qreal x = (bounds.width() - 16 - textWidth) / 2;
        painter.drawPixmap(QPointF(x, (bounds.height() - 16) / 2), icon);
        if (!m_iconOnly) {
            painter.setPen(content);
            painter.drawText(
                QRectF(x + 22, 0, textWidth, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        }
    }

private:
    static QFont pillFont()
    {
        QFont font;
        font.setPixelSize(14);
        font.setWeight(QFont::Medium);
        return font;
    }

    MainView::LibraryTab m_tab;
    QString m_symbol;
    bool m_iconOnly;
    bool m_selected = false;
};

namespace {

// The blue capsule of the add menu: plus, title and chevron in white.
QToolButton* makeAddMenu(QWidget* parent, MainView* view)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("addMenu"));
    button->setAccessibleName(QStringLiteral("Add something to read"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setCursor(Qt::PointingHandCursor);
    FocusRing::setRadius(button, FocusRing::capsule);
    // The system blue, as much darker as its white title, not large text, needs to read.
    const QColor fill
        = Appearance::withContrast(QColor(0x00, 0x7A, 0xFF), { QColor(Qt::white) }, Appearance::textContrast);
    button->setStyleSheet(
        QStringLiteral("QToolButton#addMenu { background: %1; border: none; border-radius: 22px; }"
                       "QToolButton#addMenu:pressed { background: %2; }"
                       "QToolButton#addMenu::menu-indicator { image: none; width: 0; }")
            .arg(fill.name(), fill.darker(120).name()));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(8);
    const qreal ratio = parent->devicePixelRatioF();
    auto symbol = [&](const char* name, int size) {
        auto* label = new QLabel(button);
        label->setPixmap(SymbolIcons::tinted(QString::fromLatin1(name), size, Qt::white, ratio));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    row->addWidget(symbol("plus", 13));
    auto* title = new QLabel(QStringLiteral("Add something to read"), button);
    title->setObjectName(QStringLiteral("addMenuTitle"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 600;"));
    row->addWidget(title);
    row->addWidget(symbol("chevron.down", 11));
    button->setToolTip(button->accessibleName());
    // At least 44 tall, which matches the 22px border radius so the ends form a capsule.
    button->setFixedSize(row->sizeHint().expandedTo(QSize(0, 44)));
    // The width with the title shown, kept so fitTopBar can restore it after narrowing the button.
    button->setProperty("fullWidth", button->width());

    auto* menu = new QMenu(button);
    KeyboardMenu::highlightFirstWhenKeyed(menu);
    QAction* file = menu->addAction(QStringLiteral("Add a file\u2026"));
    QAction* link = menu->addAction(QStringLiteral("Add a link\u2026"));
    // The symbols take the menu's text colour, in the scheme it opens in.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, file, link] {
        for (const auto& [action, symbol] : { std::pair(file, "doc"), std::pair(link, "link") })
            action->setIcon(QIcon(SymbolIcons::tinted(QString::fromLatin1(symbol), 16,
                menu->palette().color(QPalette::Text), menu->devicePixelRatioF())));
    });
    // Both actions reach slots that do nothing while the Settings tab is shown.
    QObject::connect(file, &QAction::triggered, view, &MainView::openFileImporter);
    QObject::connect(link, &QAction::triggered, view, &MainView::openAddLinkSheet);
    button->setMenu(menu);
    return button;
}

} // namespace

MainView::MainView(LibraryCoordinating& coordinator, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
{
    // The default hooks are set before the first showTabContent below, which may call them.
    pickFiles = [](QWidget* parent, std::function<void(QStringList)> done) {
        BookFilePicker::open(parent, false, std::move(done));
    };
    makeCatalogClient
        = [] { return CatalogClient(std::make_shared<CatalogFetcher>(CatalogFetcher::makeSession())); };
    makeSettingsView = [] {
        auto* place = new QWidget;
        place->setObjectName(QStringLiteral("settingsPlace"));
        return place;
    };

    // A zero-interval single shot fires on the next event-loop turn, adding one batch of
    // cardsPerBatch cards.
    m_cardBatches.setSingleShot(true);
    m_cardBatches.setInterval(0);
    connect(&m_cardBatches, &QTimer::timeout, this, [this] { addCards(cardsPerBatch); });
    // Holds the retry display for at least retryShownMs before setRetrying(false) clears it.
    m_retryShown.setSingleShot(true);
    m_retryShown.setInterval(retryShownMs);
    connect(&m_retryShown, &QTimer::timeout, this, [this] { setRetrying(false); });

    FocusRing::install(this);
    Appearance::keepSecondaryReadable(this);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(24, 24, 24, 24);
    m_root->setSpacing(16);
    buildTopBar(m_root);

    connect(&m_coordinator, &LibraryCoordinating::booksChanged, this, [this] {
        // The My Books rows exist only while that tab is shown; elsewhere m_books is empty.
        if (m_selectedTab == LibraryTab::myBooks) refreshMyBooks();
        // Books that came in another way than an import (a library restored, say) bring their
        // covers too.
        const QList<Book> books = m_coordinator.books();
        // A book whose id the last cover load did not cover triggers a new load.
        if (std::any_of(
                books.cbegin(), books.cend(), [this](const Book& b) { return !m_coverIDs.contains(b.id); }))
            reloadCovers();
    });
    // The retry is over once the notice changes: the save went through, or failed some other way.
    connect(&m_coordinator, &LibraryCoordinating::libraryNoticeChanged, this, [this] { setRetrying(false); });
    // libraryNoticeChanged also reaches the retry handler above. That handler was connected first,
    // so the retry is cleared before the rows are refreshed.
    for (auto signal : { &LibraryCoordinating::profileNameChanged, &LibraryCoordinating::missedBannerChanged,
             &LibraryCoordinating::libraryNoticeChanged })
        connect(&m_coordinator, signal, this, [this] {
            if (m_selectedTab == LibraryTab::myBooks) refreshMyBooks();
        });

    reloadCovers();
    showTabContent();
}

MainView::~MainView() = default;

void MainView::buildTopBar(QVBoxLayout* root)
{
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    struct Pill {
        LibraryTab tab;
        const char* title;
        const char* symbol;
        bool iconOnly;
    };
    // Settings is the only pill drawn as its symbol alone.
    for (const Pill& p : { Pill { LibraryTab::myBooks, "My Books", "book.closed", false },
             Pill { LibraryTab::library, "Explore", "books.vertical", false },
             Pill { LibraryTab::settings, "Settings", "gearshape", true } }) {
        auto* pill = new TabPill(
            p.tab, QString::fromLatin1(p.title), QString::fromLatin1(p.symbol), p.iconOnly, this);
        // The tab is captured by value, so each pill selects its own tab.
        connect(pill, &QAbstractButton::clicked, this, [this, tab = p.tab] { selectTab(tab); });
        pills->addWidget(pill);
        m_pills.append(pill);
    }
    bar->addLayout(pills);
    bar->addStretch(1);
    m_addMenu = makeAddMenu(this, this);
    bar->addWidget(m_addMenu, 0, Qt::AlignVCenter);
    root->addLayout(bar);
}

void MainView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The bar is refitted on every resize, because whether the title fits depends on the window's
    // width.
    fitTopBar();
}

void MainView::fitTopBar()
{
    auto* title = m_addMenu->findChild<QLabel*>(QStringLiteral("addMenuTitle"));
    const QMargins margins = m_root->contentsMargins();
    int pills = 0;
    // Each pill counts with one 8-pixel spacing after it.
    for (TabPill* pill : std::as_const(m_pills))
        pills += pill->sizeHint().width() + 8;
    // Hiding the title also removes one layout spacing from the button.
    const int titleWidth = title->sizeHint().width() + m_addMenu->layout()->spacing();
    const int full = m_addMenu->property("fullWidth").toInt();
    // For example, a 600 window with 24 margins leaves 552. Pills of 306 plus a full button of 250
    // give 556, which does not fit, so the button shrinks to 250 minus titleWidth.
    const bool fits = pills + full <= width() - margins.left() - margins.right();
    title->setVisible(fits);
    m_addMenu->setFixedWidth(fits ? full : full - titleWidth);
}

void MainView::focusFirstControl()
{
    FocusRing::giveOnOpen(m_pills.first());
}

void MainView::selectTab(LibraryTab tab)
{
    // Choosing the shown tab again keeps its content and state instead of rebuilding it.
    if (tab == m_selectedTab) return;
    m_selectedTab = tab;
    showTabContent();
    // Covers are reloaded on return to My Books, since books may have been added from Explore.
    if (tab == LibraryTab::myBooks) reloadCovers();
}

void MainView::showTabContent()
{
    for (TabPill* pill : m_pills)
        pill->setSelected(pill->tab() == m_selectedTab);
    // Hidden on Settings, where both add actions would do nothing anyway.
    m_addMenu->setVisible(m_selectedTab != LibraryTab::settings);

    // Only the chosen tab's content exists; leaving a tab discards its state.
    if (m_content) {
        m_root->removeWidget(m_content);
        // deleteLater frees the old content on a later event-loop turn, after it has left the
        // layout.
        m_content->deleteLater();
        m_content = nullptr;
    }
    // With the grid pointer cleared and the timer stopped, the card code returns early, and no
    // batch adds cards to a discarded grid.
    m_books = {};
    m_cardBatches.stop();
    m_cardCount = 0;
    switch (m_selectedTab) {
    case LibraryTab::myBooks:
        m_content = buildMyBooks();
        break;
    case LibraryTab::library:
        // Each Explore tab gets a fresh catalogue client, and a callback that reloads covers when
        // it adds books.
        m_content = new ExploreView(m_coordinator, makeCatalogClient(), [this] { reloadCovers(); });
        break;
    case LibraryTab::settings:
        m_content = makeSettingsView();
        break;
    }
    // The factories can return widgets without a parent, so this view adopts it. The widget is
    // shown explicitly because a reparented widget stays hidden.
    m_content->setParent(this);
    m_root->addWidget(m_content, 1);
    m_content->show();
}

void MainView::openFileImporter()
{
    if (m_selectedTab == LibraryTab::settings || !pickFiles) return;
    // The picker may answer after this view is gone; the guard drops the files then.
    QPointer<MainView> self(this);
    pickFiles(this, [self](QStringList files) {
        if (self) self->importFiles(std::move(files));
    });
}

void MainView::openAddLinkSheet()
{
    if (m_selectedTab == LibraryTab::settings) return;
    auto* sheet = new AddLinkSheet(
        m_coordinator, [this] { reloadCovers(); }, this);
    // The sheet deletes itself when closed, so nothing here keeps a pointer to it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}
