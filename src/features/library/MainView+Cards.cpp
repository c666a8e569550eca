#include "core/BidiText.h"
#include "features/library/LibraryCoordinating.h"
#include "features/library/MainView.h"
#include "ui/Appearance.h"
#include "ui/BookCover.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/KeyboardMenu.h"
#include "ui/PressFeedback.h"
#include "ui/ProgressBars.h"
#include "ui/SymbolIcons.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

// One book of the grid. It keeps the book's id, not its place: the library may change between
// drawing the card and clicking it.
class BookCardView : public QAbstractButton {
public:
    BookCardView(MainView& view, const Book& book, const QImage& cover)
        : QAbstractButton(nullptr)
        , m_view(view)
        , m_id(book.id)
        , m_clickable(!book.isFinished())
    {
        setObjectName(QStringLiteral("bookCard"));
        // The grid's two columns share the width equally, whatever the texts ask for.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        FocusRing::setRadius(this, cornerRadius);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        row->setAlignment(Qt::AlignTop);
        m_cover = new BookCover(book.title, std::nullopt, MainView::cardCoverSize.width(),
            MainView::cardCoverSize.height(), this);
        m_cover->setImage(cover);
        row->addWidget(m_cover, 0, Qt::AlignTop);

        auto* text = new QVBoxLayout;
        text->setSpacing(6);
        // The title keeps clear of the menu button in the top-right corner; the lines below it
        // take the whole width, so that the place line fits a narrow window.
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(0);
        titleRow->addWidget(label(book.title, 2, 17, QFont::DemiBold, false), 1);
        titleRow->addSpacing(24);
        text->addLayout(titleRow);
        if (book.author) text->addWidget(label(*book.author, 1, 13, QFont::Normal, true));
        auto* place = new QHBoxLayout;
        place->setSpacing(4);
        if (MainView::articleDomain(book) && book.format == BookFormat::article) {
            auto* globe = new QLabel(this);
            globe->setPixmap(SymbolIcons::tinted(QStringLiteral("globe"), 11,
                Appearance::secondary(Appearance::scheme(&view)), devicePixelRatioF()));
            place->addWidget(globe);
        }
        QLabel* placeLine = label(MainView::placeLine(book), 1, 13, QFont::Normal, true);
        placeLine->setObjectName(QStringLiteral("placeLine"));
        place->addWidget(placeLine, 1);
        text->addLayout(place);
        auto* bar = new BookProgressBar(MainView::readFraction(book),
            QString::number(MainView::percentRead(book)) + QStringLiteral("% read"), this);
        text->addWidget(bar);
        text->addStretch(1);
        row->addLayout(text, 1);

        if (m_clickable) {
            const QString hint = QStringLiteral("Continue reading ") + BidiText::isolated(book.title);
            setToolTip(hint);
            setAccessibleName(QStringLiteral("Continue reading ") + BidiText::spoken(book.title));
            setCursor(Qt::PointingHandCursor);
            pressable(this);
            connect(this, &QAbstractButton::clicked, &view, [this] { m_view.continueReading(m_id); });
        } else {
            // Not clickable, but reachable by Tab for its menu.
            setAccessibleName(BidiText::spoken(book.title));
            setFocusPolicy(Qt::TabFocus);
        }

        m_menuButton = new QToolButton(this);
        m_menuButton->setObjectName(QStringLiteral("cardMenu"));
        // Named after its book, so that one card's menu is told from the next one's.
        m_menuButton->setAccessibleName(QStringLiteral("More for ") + BidiText::spoken(book.title));
        m_menuButton->setPopupMode(QToolButton::InstantPopup);
        m_menuButton->setFixedSize(32, 32);
        FocusRing::setRadius(m_menuButton, FocusRing::capsule);
        m_menuButton->setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("ellipsis"), 15,
            Appearance::secondary(Appearance::scheme(&view)), devicePixelRatioF())));
        m_menuButton->setStyleSheet(QStringLiteral(
            "QToolButton { border: none; border-radius: 16px; background: rgba(128,128,128,31); }"
            "QToolButton::menu-indicator { image: none; width: 0; }"));
        m_menuButton->setCursor(Qt::PointingHandCursor);
        auto* menu = new QMenu(m_menuButton);
        KeyboardMenu::highlightFirstWhenKeyed(menu);
        QAction* remove = menu->addAction(QStringLiteral("Remove book"));
        QAction* reset = menu->addAction(QStringLiteral("Reset progress"));
        QAction* complete = menu->addAction(QStringLiteral("Mark as completed"));
        connect(remove, &QAction::triggered, &view, [this] { m_view.requestRemoval(m_id); });
        connect(reset, &QAction::triggered, &view, [this] { m_view.resetProgress(m_id); });
        connect(complete, &QAction::triggered, &view, [this] { m_view.markCompleted(m_id); });
        m_menuButton->setMenu(menu);
        // The menu takes the pointer's moves while it is open: where the pointer went meanwhile
        // is read when it closes.
        connect(menu, &QMenu::aboutToHide, this, [this] {
            if (m_view.m_hoveringID == m_id && !rect().contains(mapFromGlobal(QCursor::pos())))
                setHovering(std::nullopt);
        });
        m_menuButton->installEventFilter(this);
        m_menuButton->hide();
    }

    const QUuid& bookID() const { return m_id; }
    QToolButton* menuButton() const { return m_menuButton; }
    void setCover(const QImage& cover) { m_cover->setImage(cover); }

    // A card is as tall as its texts need at the narrowest it can be, whatever its width. Its height
    // then follows from plain size hints: the grid's height is known as soon as cards are added, and
    // never waits for a height-for-width pass of the scroll area, which lags a turn behind and
    // squeezes the cards meanwhile.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return QSize(layout()->sizeHint().width(), fullHeight()); }
    QSize minimumSizeHint() const override { return QSize(layout()->minimumSize().width(), fullHeight()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(
            shape, Appearance::withOpacity(Appearance::secondary(Appearance::scheme(this)), 0.08));
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        m_menuButton->move(width() - 8 - m_menuButton->width(), 8);
        m_menuButton->raise();
    }
    // One card at a time is the one under the pointer: a leave that never came (the pointer left
    // while the card's menu held it) must not leave this card's button shown beside the next one's.
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        setHovering(m_id);
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        if (m_view.m_hoveringID == m_id) setHovering(std::nullopt);
    }
    // The menu button shows while the pointer is over the card or the keyboard is on it, so Tab
    // reaches it after the card; the menu key opens the menu directly.
    void focusInEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusInEvent(event);
        showMenuButton();
        // Shift+Tab from beyond the card comes to its menu button first, as Tab leaves by it: a
        // button hidden until then is skipped by the focus chain.
        const bool fromOwnMenu = std::exchange(m_backFromMenu, false);
        if (event->reason() == Qt::BacktabFocusReason && !fromOwnMenu && m_menuButton->isVisible())
            m_menuButton->setFocus(Qt::BacktabFocusReason);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusOutEvent(event);
        showMenuButton();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_menuButton && event->type() == QEvent::FocusOut) {
            m_backFromMenu = static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
            showMenuButton();
        }
        return QAbstractButton::eventFilter(watched, event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        m_menuButton->show();
        m_menuButton->showMenu();
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A finished book's card takes no clicks.
        if (m_clickable)
            QAbstractButton::mousePressEvent(event);
        else
            event->ignore();
    }

private:
    static constexpr qreal cornerRadius = 20;

    int fullHeight() const
    {
        const QSize least = layout()->totalMinimumSize();
        return std::max(least.height(), layout()->totalHeightForWidth(least.width()));
    }

    void showMenuButton()
    {
        const bool hovered = m_view.m_hoveringID == m_id && underMouse();
        m_menuButton->setVisible(hovered || hasFocus() || m_menuButton->hasFocus());
    }

    void setHovering(std::optional<QUuid> id)
    {
        m_view.m_hoveringID = id;
        if (!m_view.m_books.grid) return;
        for (int i = 0; i < m_view.m_books.grid->count(); ++i)
            static_cast<BookCardView*>(m_view.m_books.grid->itemAt(i)->widget())->showMenuButton();
    }

    QLabel* label(const QString& text, int maxLines, int size, QFont::Weight weight, bool secondary)
    {
        auto* label = elidedLabel(text, maxLines, size, weight, this);
        if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }

    MainView& m_view;
    QUuid m_id;
    bool m_clickable;
    BookCover* m_cover = nullptr;
    QToolButton* m_menuButton = nullptr;
    // The menu button just gave the focus back to the card with Shift+Tab.
    bool m_backFromMenu = false;
};

std::optional<QString> MainView::articleDomain(const Book& book)
{
    if (!book.sourceURL) return std::nullopt;
    const QUrl url(*book.sourceURL, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
    if (host.isEmpty()) return std::nullopt;
    return host;
}

QString MainView::placeLine(const Book& book)
{
    if (book.format == BookFormat::article)
        if (const auto domain = articleDomain(book))
            return book.isFinished() ? *domain + QStringLiteral(" \u00B7 Finished") : *domain;
    if (!book.isFinished())
        return QStringLiteral("Page %1 of %2").arg(book.currentPage + 1).arg(book.totalPages);
    return QStringLiteral("Finished");
}

double MainView::readFraction(const Book& book)
{
    if (book.totalPages < 1) return 0;
    return std::clamp(double(book.currentPage) / double(book.totalPages), 0.0, 1.0);
}

int MainView::percentRead(const Book& book)
{
    if (book.totalPages < 1) return 0;
    const double fraction = std::min(double(book.currentPage) / double(book.totalPages), 1.0);
    return fraction <= 0 ? 0 : int(std::round(fraction * 100));
}

QWidget* MainView::bookCard(const Book& book)
{
    return new BookCardView(*this, book, m_covers.value(book.id));
}

void MainView::showCovers()
{
    if (!m_books.grid) return;
    for (int i = 0; i < m_books.grid->count(); ++i) {
        auto* card = static_cast<BookCardView*>(m_books.grid->itemAt(i)->widget());
        card->setCover(m_covers.value(card->bookID()));
    }
}

std::optional<std::pair<QUuid, qint64>> MainView::focusedCard() const
{
    if (!m_books.grid) return std::nullopt;
    // The window's own focus, which it keeps while a dialog or a menu has the keyboard.
    const QWidget* focus = window()->focusWidget();
    for (int i = 0; i < m_books.grid->count(); ++i) {
        auto* card = static_cast<BookCardView*>(m_books.grid->itemAt(i)->widget());
        if (card == focus || card->isAncestorOf(focus) || card->menuButton()->menu()->isVisible())
            return std::pair(card->bookID(), qint64(i));
    }
    return std::nullopt;
}

void MainView::focusCard(const QUuid& id, qint64 index)
{
    if (!m_books.grid || m_books.grid->count() == 0) return;
    const QList<Book> books = m_coordinator.books();
    qint64 place = std::min<qint64>(index, books.size() - 1);
    if (const auto found = indexOf(id)) place = *found;
    // The card may be one of those still to come in a later batch.
    if (place >= m_cardCount) addCards(place + 1 - m_cardCount);
    QLayoutItem* item = m_books.grid->itemAt(int(place));
    QWidget* card = item ? item->widget() : nullptr;
    if (!card) return;
    // Neither a Tab nor a click: the ring shows as it did before.
    // A card just built is shown on a later turn; it takes the focus only once shown.
    card->show();
    card->setFocus(Qt::OtherFocusReason);
    m_books.scroll->ensureWidgetVisible(card, 0, 0);
}

std::optional<qint64> MainView::indexOf(const QUuid& id) const
{
    const QList<Book> books = m_coordinator.books();
    for (qint64 i = 0; i < books.size(); ++i)
        if (books[i].id == id) return i;
    return std::nullopt;
}

void MainView::continueReading(const QUuid& id)
{
    if (const auto index = indexOf(id)) m_coordinator.fireBook(*index, QDateTime::currentDateTimeUtc());
}

void MainView::markCompleted(const QUuid& id)
{
    if (const auto index = indexOf(id)) m_coordinator.markCompleted(*index);
}

void MainView::resetProgress(const QUuid& id)
{
    if (const auto index = indexOf(id)) m_coordinator.resetProgress(*index);
}

void MainView::requestRemoval(const QUuid& id)
{
    if (const auto index = indexOf(id)) requestRemoval(*index);
}

void MainView::requestRemoval(qint64 index)
{
    const QList<Book> books = m_coordinator.books();
    if (index < 0 || index >= books.size()) return;
    if (books[index].currentPage < 1) {
        m_coordinator.removeBook(index);
        reloadCovers();
        return;
    }
    m_pendingRemoval = books[index].id;
    m_removalIndex = index;
    showRemovalDialog();
}

QString MainView::removalTitle() const
{
    if (m_pendingRemoval)
        for (const Book& book : m_coordinator.books())
            if (book.id == *m_pendingRemoval)
                return QStringLiteral("Remove ") + BidiText::quoted(book.title) + QLatin1Char('?');
    return QStringLiteral("Remove this book?");
}

void MainView::showRemovalDialog()
{
    // The dialog before is no longer the one that answers: closing it must not clear the
    // removal just asked for.
    if (QPointer<QMessageBox> before = std::exchange(m_removalDialog, nullptr)) before->close();
    auto* dialog = new QMessageBox(this);
    m_removalDialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setText(removalTitle());
    dialog->setInformativeText(QStringLiteral("You've started this book. Removing it deletes your progress "
                                              "and listening position, and can't be undone."));
    QPushButton* remove = dialog->addButton(QStringLiteral("Remove book"), QMessageBox::DestructiveRole);
    dialog->setDefaultButton(dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
        if (dialog != m_removalDialog) return;
        const QUuid id = m_pendingRemoval.value_or(QUuid());
        if (dialog->clickedButton() == remove) confirmRemoval();
        m_pendingRemoval.reset();
        // Back to the card, or to the one now in its place, rather than wherever the window's
        // focus was before the dialog.
        focusCard(id, m_removalIndex);
    });
    dialog->open();
}

void MainView::confirmRemoval()
{
    if (m_pendingRemoval) {
        if (const auto index = indexOf(*m_pendingRemoval)) {
            m_coordinator.removeBook(*index);
            reloadCovers();
        }
    }
    m_pendingRemoval.reset();
}
