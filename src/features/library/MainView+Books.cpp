#include "core/ProcessMemory.h"
#include "core/model/Json.h"
#include "features/library/BusyIndicator.h"
#include "features/library/LibraryCoordinating.h"
#include "features/library/MainView.h"
#include "features/library/PickedFiles.h"
#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"
#include "ui/ScrollTopFade.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace {

// A cover file decoded to fill `size` device pixels, keeping its proportions; null when the file
// is missing or no image. Large images are scaled while they are decoded, which is far cheaper.
QImage cardCover(const QString& file, QSize size)
{
    QImageReader reader(file);
    const QSize full = reader.size();
    if (!full.isEmpty())
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatioByExpanding).boundedTo(full));
    return reader.read();
}

// One thread decodes covers, so a large library's covers never take every processor from the window.
QThreadPool& coverThread()
{
    static QThreadPool* pool = [] {
        auto* pool = new QThreadPool(qApp);
        pool->setMaxThreadCount(1);
        pool->setThreadPriority(QThread::LowPriority);
        return pool;
    }();
    return *pool;
}

QLabel* textLabel(int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row on a tinted rounded rectangle.
QWidget* tintedRow(QWidget* parent, const QString& color)
{
    auto* row = new QWidget(parent);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setObjectName(QStringLiteral("tintedRow"));
    row->setStyleSheet(QStringLiteral("#tintedRow { background: %1; border-radius: 20px; }").arg(color));
    return row;
}

} // namespace

QString MainView::greeting(const QString& profileName)
{
    const QString name = profileName.trimmed();
    return name.isEmpty() ? QStringLiteral("Howdy") : QStringLiteral("Howdy, ") + name;
}

QWidget* MainView::buildMyBooks()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // The rows above the books: they stand over the grid, or scroll with it in a short window.
    m_books.header = new QWidget(page);
    auto* rows = new QVBoxLayout(m_books.header);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    column->addWidget(m_books.header);
    QWidget* header = m_books.header;
    m_books.pageColumn = column;

    m_books.greeting = new QLabel(header);
    QFont font = FontTokens::header(32);
    font.setLetterSpacing(QFont::AbsoluteSpacing, FontTokens::headerTracking(32));
    m_books.greeting->setFont(font);
    m_books.greeting->setContentsMargins(0, 24, 0, 0);
    m_books.greeting->setTextFormat(Qt::PlainText);
    rows->addWidget(m_books.greeting);

    m_books.statusRow = new QWidget(header);
    auto* status = new QHBoxLayout(m_books.statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    status->addWidget(new BusyIndicator(16, m_books.statusRow));
    m_books.statusText = textLabel(13, m_books.statusRow);
    m_books.statusText->setWordWrap(false);
    m_books.statusText->setForegroundRole(QPalette::PlaceholderText);
    status->addWidget(m_books.statusText, 1);
    // A hostile file can take long to read; the user may give up on it.
    auto* stop = new QPushButton(QStringLiteral("Stop"), m_books.statusRow);
    stop->setObjectName(QStringLiteral("stopImport"));
    stop->setFlat(true);
    stop->setCursor(Qt::PointingHandCursor);
    stop->setStyleSheet(QStringLiteral("QPushButton { border: none; font-size: 13px; font-weight: 500; }"));
    stop->setForegroundRole(QPalette::PlaceholderText);
    connect(stop, &QPushButton::clicked, this, [this] { m_coordinator.cancelImports(); });
    status->addWidget(stop);
    rows->addWidget(m_books.statusRow);

    // Where the status of an import shows, near the button that started it, rather than below
    // the books at the foot of a tall window.
    m_books.error = textLabel(13, header);
    Appearance::showAsError(m_books.error);
    rows->addWidget(m_books.error);

    m_books.banner = textLabel(14, header);
    m_books.banner->setObjectName(QStringLiteral("missedBanner"));
    m_books.banner->setAttribute(Qt::WA_StyledBackground);
    m_books.banner->setStyleSheet(
        QStringLiteral("#missedBanner { background: rgba(255, 149, 0, 38); border-radius: 20px; }"));
    // Margins rather than the style's padding, so that the height its lines need counts them.
    m_books.banner->setContentsMargins(12, 12, 12, 12);
    // As wide as its text where the row has room, wrapping onto more lines (and growing) where not.
    // Aligned in its row instead, it would take the label's narrowed preferred width and the
    // row's one-line height.
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(0, 0, 0, 0);
    m_books.banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bannerRow->addWidget(m_books.banner, 1);
    bannerRow->addStretch(0);
    rows->addLayout(bannerRow);

    m_books.noticeRow = tintedRow(header, QStringLiteral("rgba(0, 122, 255, 31)"));
    auto* notice = new QHBoxLayout(m_books.noticeRow);
    notice->setContentsMargins(12, 12, 12, 12);
    notice->setSpacing(8);
    m_books.noticeText = textLabel(14, m_books.noticeRow);
    notice->addWidget(m_books.noticeText, 1);
    m_books.retrying = new BusyIndicator(14, m_books.noticeRow);
    m_books.retrying->hide();
    notice->addWidget(m_books.retrying);
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), m_books.noticeRow);
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setStyleSheet(
        QStringLiteral("QPushButton { border: none; font-size: 13px; font-weight: 500; }"));
    dismiss->setForegroundRole(QPalette::PlaceholderText);
    connect(dismiss, &QPushButton::clicked, this, [this] {
        m_coordinator.setLibraryNotice(std::nullopt);
        // A notice that stays is a failed save, which the coordinator is now trying again.
        if (m_coordinator.libraryNotice()) setRetrying(true);
    });
    m_books.dismiss = dismiss;
    notice->addWidget(dismiss);
    rows->addWidget(m_books.noticeRow);

    m_books.empty = textLabel(15, header);
    m_books.empty->setText(QStringLiteral("No books yet. Import an EPUB to start your streak."));
    m_books.empty->setForegroundRole(QPalette::PlaceholderText);
    rows->addWidget(m_books.empty);

    m_books.scroll = new QScrollArea(page);
    // Not a stop of its own: Tab goes to the controls inside, which scroll into view.
    m_books.scroll->setFocusPolicy(Qt::NoFocus);
    m_books.scroll->setObjectName(QStringLiteral("libraryScroll"));
    m_books.scroll->setFrameShape(QFrame::NoFrame);
    m_books.scroll->setWidgetResizable(true);
    m_books.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* gridHost = new QWidget;
    auto* gridColumn = new QVBoxLayout(gridHost);
    // Room for the focus ring of a card at either side.
    gridColumn->setContentsMargins(FocusRing::outside, 4, FocusRing::outside, 4);
    // The content grows with the cards at once, rather than squeezing them until the scroll area
    // catches up.
    gridColumn->setSizeConstraint(QLayout::SetMinimumSize);
    gridColumn->setSpacing(0);
    m_books.gridColumn = gridColumn;
    auto* anchor = new ScrollTopAnchor(m_books.scroll->viewport(), gridHost);
    gridColumn->addWidget(anchor);
    m_books.grid = new QGridLayout;
    m_books.grid->setHorizontalSpacing(12);
    m_books.grid->setVerticalSpacing(12);
    m_books.grid->setColumnStretch(0, 1);
    m_books.grid->setColumnStretch(1, 1);
    m_books.grid->setColumnMinimumWidth(0, 10);
    m_books.grid->setColumnMinimumWidth(1, 10);
    gridColumn->addLayout(m_books.grid);
    gridColumn->addStretch(1);
    m_books.scroll->setWidget(gridHost);
    connect(anchor, &ScrollTopAnchor::offsetChanged, this, [this](qreal offset) {
        m_isLibraryScrolled = offset < -2;
        if (m_books.scroll) topScrollFade(m_books.scroll->viewport(), m_isLibraryScrolled, 28);
    });
    column->addWidget(m_books.scroll, 1);

    column->addStretch(0);

    page->installEventFilter(this);
    header->installEventFilter(this);
    refreshMyBooks();
    return page;
}

void MainView::fitHeader()
{
    if (!m_books.header) return;
    QWidget* header = m_books.header;
    const QWidget* page = m_books.scroll->parentWidget();
    const int cardHeight = m_books.grid->count() > 0 && m_books.scroll->isVisibleTo(page)
        ? m_books.grid->itemAt(0)->widget()->sizeHint().height()
        : 0;
    // Measured at the page's width either way, so that where the rows stand does not change it.
    const int headerHeight
        = header->hasHeightForWidth() ? header->heightForWidth(page->width()) : header->sizeHint().height();
    const QMargins grid = m_books.gridColumn->contentsMargins();
    const int room = page->height() - headerHeight - m_books.pageColumn->spacing();
    const bool scrolls = cardHeight > 0 && room < cardHeight + grid.top() + grid.bottom();
    if (scrolls == m_books.headerScrolls) return;
    m_books.headerScrolls = scrolls;
    // Moving the rows takes the focus from a control among them; it stays there.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInside = focus && header->isAncestorOf(focus);
    const bool ringed = focusInside && FocusRing::ringed() == focus;
    if (scrolls) {
        m_books.pageColumn->removeWidget(header);
        // After the anchor, so that the top fade shows as soon as anything scrolls.
        m_books.gridColumn->insertWidget(1, header);
        header->setContentsMargins(0, 0, 0, m_books.pageColumn->spacing());
    } else {
        m_books.gridColumn->removeWidget(header);
        m_books.pageColumn->insertWidget(0, header);
        header->setContentsMargins(0, 0, 0, 0);
    }
    header->show();
    if (focusInside) focus->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

bool MainView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_books.header && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        && (watched == m_books.header || watched == m_books.scroll->parentWidget()))
        fitHeader();
    return QWidget::eventFilter(watched, event);
}

void MainView::refreshMyBooks()
{
    if (!m_books.greeting) return;
    m_books.greeting->setText(greeting(m_coordinator.profileName()));
    m_books.statusRow->setVisible(m_importStatus.has_value());
    m_books.statusText->setText(m_importStatus.value_or(QString()));
    const auto banner = m_coordinator.missedBanner();
    m_books.banner->setVisible(banner.has_value());
    m_books.banner->setText(banner.value_or(QString()));
    const QMargins pad = m_books.banner->contentsMargins();
    m_books.banner->setMaximumWidth(m_books.banner->fontMetrics().horizontalAdvance(m_books.banner->text())
        + pad.left() + pad.right() + 2 * m_books.banner->margin() + 2);
    const auto notice = m_coordinator.libraryNotice();
    m_books.noticeRow->setVisible(notice.has_value());
    m_books.noticeText->setText(notice.value_or(QString()));
    const bool empty = m_coordinator.books().isEmpty();
    m_books.empty->setVisible(empty);
    m_books.scroll->setVisible(!empty);
    m_books.error->setVisible(m_importError.has_value());
    m_books.error->setText(m_importError.value_or(QString()));
    rebuildGrid();
    fitHeader();
}

void MainView::rebuildGrid()
{
    // Every card down to the bottom of the view is built again at once, so the place the reader
    // scrolled to stays in view.
    const int viewBottom
        = m_books.scroll->verticalScrollBar()->value() + m_books.scroll->viewport()->height();
    qint64 inView = 0;
    // The card that has the focus gets it back in its new form.
    const std::optional<std::pair<QUuid, qint64>> focused = focusedCard();
    // Cleared first: hiding the focused card would hand the focus down the chain of cards on
    // their way out.
    if (QWidget* focus = window()->focusWidget(); focused && focus) focus->clearFocus();
    while (QLayoutItem* item = m_books.grid->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->y() < viewBottom) ++inView;
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_cardBatches.stop();
    m_cardCount = 0;
    m_hoveringID.reset();
    // One row more than was in view, so the scroll range still reaches the old place.
    addCards(std::max(firstCards, inView + 2));
    if (focused) focusCard(focused->first, focused->second);
}

void MainView::addCards(qint64 count)
{
    if (!m_books.grid) return;
    const QList<Book> books = m_coordinator.books();
    const qint64 end = std::min<qint64>(books.size(), m_cardCount + count);
    for (; m_cardCount < end; ++m_cardCount)
        m_books.grid->addWidget(bookCard(books.at(m_cardCount)), int(m_cardCount / 2), int(m_cardCount % 2));
    if (m_cardCount < books.size()) m_cardBatches.start();
}

QCoro::Task<> MainView::reloadCovers()
{
    const quint64 load = ++m_coverLoad;
    const QDir folder(m_coordinator.libraryDir());
    QList<QUuid> ids;
    QStringList files;
    for (const Book& book : m_coordinator.books()) {
        ids.append(book.id);
        files.append(folder.filePath(QStringLiteral("cover-") + Json::uuidString(book.id)));
    }
    m_coverIDs = QSet<QUuid>(ids.cbegin(), ids.cend());
    const QSize size = (QSizeF(cardCoverSize) * devicePixelRatioF()).toSize();
    QPointer<MainView> self(this);
    // A file read and decoded in full takes milliseconds per cover: a large library would hold
    // the window for seconds.
    QFuture<QImage> decoding = QtConcurrent::mapped(&coverThread(), files, [size](const QString& file) {
        ProcessMemory::reachThisThread();
        return cardCover(file, size);
    });
    if (!files.isEmpty()) co_await decoding;
    if (!self || load != m_coverLoad) co_return;
    const QList<QImage> images = decoding.results();
    m_covers.clear();
    for (qsizetype i = 0; i < images.size(); ++i)
        if (!images[i].isNull()) m_covers.insert(ids[i], images[i]);
    showCovers();
}

void MainView::setRetrying(bool retrying)
{
    if (retrying)
        m_retryShown.start();
    else
        m_retryShown.stop();
    if (!m_books.noticeRow) return;
    m_books.retrying->setVisible(retrying);
    m_books.dismiss->setEnabled(!retrying);
    m_books.dismiss->setText(retrying ? QStringLiteral("Trying again\u2026") : QStringLiteral("Dismiss"));
}

void MainView::setImportStatus(std::optional<QString> status)
{
    m_importStatus = std::move(status);
    if (m_books.statusRow) {
        m_books.statusRow->setVisible(m_importStatus.has_value());
        m_books.statusText->setText(m_importStatus.value_or(QString()));
    }
}

void MainView::setImportError(std::optional<QString> error)
{
    m_importError = std::move(error);
    if (m_books.error) {
        m_books.error->setVisible(m_importError.has_value());
        m_books.error->setText(m_importError.value_or(QString()));
    }
}

QCoro::Task<> MainView::importFiles(QStringList files)
{
    if (files.isEmpty()) co_return;
    const QString file = files.first();
    setImportStatus(PickedFiles::progressText(1, 0, PickedFiles::displayName(file)));

    QPointer<MainView> self(this);
    // A moment for the status row to be drawn before a blocking import.
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(50);
    co_await pause;
    if (!self) co_return;

    QCoro::Task<std::expected<Book, ImportError>> importing = m_coordinator.importBook(file);
    const auto result = co_await std::move(importing);
    if (!self) co_return;
    if (result) {
        setImportError(std::nullopt);
        m_coordinator.setLibraryNotice(std::nullopt);
        reloadCovers();
        showAddedBook(result->id);
    } else if (result.error().cancelled) {
        // Stopped on request: nothing to report.
    } else if (result.error().library
        && result.error().library->kind == LibraryImportError::Kind::duplicate) {
        setImportError(result.error().library->message());
    } else {
        setImportError(QStringLiteral("Couldn't import that file: ") + result.error().message());
    }
    setImportStatus(std::nullopt);
}

void MainView::showAddedBook(const QUuid& id)
{
    if (m_selectedTab != LibraryTab::myBooks || !m_books.grid) return;
    const std::optional<qint64> index = indexOf(id);
    if (!index) return;
    // The keyboard, left on the add menu (or wherever it was in this window), goes on to the new
    // card, so that the book is found where it landed, below the fold of a long library; a screen
    // reader then reads it out. A pointer user sees it scrolled into view.
    const QWidget* focus = window()->focusWidget();
    if (focus && isAncestorOf(focus)) {
        focusCard(id, *index);
        return;
    }
    if (*index >= m_cardCount) addCards(*index + 1 - m_cardCount);
    if (QLayoutItem* item = m_books.grid->itemAt(int(*index)); item && item->widget()) {
        QWidget* card = item->widget();
        card->show();
        // Once the grid has laid the card out.
        QMetaObject::invokeMethod(
            this,
            [this, card = QPointer<QWidget>(card)] {
                if (card && m_books.scroll)
                    m_books.scroll->ensureWidgetVisible(card, 0, FocusRing::outside + 6);
            },
            Qt::QueuedConnection);
    }
}
