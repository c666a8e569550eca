#pragma once
// The library window shown once onboarding is finished: the tab bar with the add menu, and below
// it My Books (greeting, status rows, the grid of book cards), Explore or the Settings place.
#include "core/catalog/CatalogClient.h"
#include "core/model/Book.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class LibraryCoordinating;
class QGridLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TabPill;

class MainView : public QWidget {
    Q_OBJECT
public:
    enum class LibraryTab { myBooks, library, settings };

    // Asks for book files and reports the picked ones (none when cancelled); the app's is a
    // window-modal file dialog.
    using FilePicker = std::function<void(QWidget* parent, std::function<void(QStringList)> done)>;

    explicit MainView(LibraryCoordinating& coordinator, QWidget* parent = nullptr);
    ~MainView() override;

    FilePicker pickFiles;
    // The catalogue client of each new Explore tab.
    std::function<CatalogClient()> makeCatalogClient;
    // The Settings tab's content, built each time the tab is chosen.
    std::function<QWidget*()> makeSettingsView;

    // "Howdy" or "Howdy, <name>".
    static QString greeting(const QString& profileName);
    // The host of a saved article's link without a leading "www.", in lower case.
    static std::optional<QString> articleDomain(const Book& book);
    // Where the reader stands: "Page 3 of 10", "Finished", or the article's domain.
    static QString placeLine(const Book& book);
    static double readFraction(const Book& book);
    // The read fraction as a whole percentage, halves rounded up.
    static int percentRead(const Book& book);

    // Gives the first tab the focus, ringed, as a screen the keyboard arrives on.
    void focusFirstControl();
    LibraryTab selectedTab() const { return m_selectedTab; }
    void selectTab(LibraryTab tab);
    QWidget* tabContent() const { return m_content; }

    // Cards built at once when the grid is built, and then per event-loop turn.
    static constexpr qint64 firstCards = 12;
    static constexpr qint64 cardsPerBatch = 8;
    static constexpr int retryShownMs = 1500;

    // Re-reads every book's cover file off the GUI thread, decoded at the size a card draws it;
    // the cards show them once they are in.
    QCoro::Task<> reloadCovers();
    const QHash<QUuid, QImage>& covers() const { return m_covers; }

    void openFileImporter();
    void openAddLinkSheet();
    // Imports the first of the picked files (there is one per pick).
    QCoro::Task<> importFiles(QStringList files);
    const std::optional<QString>& importStatus() const { return m_importStatus; }
    const std::optional<QString>& importError() const { return m_importError; }

    // The card actions; each finds its book again by id when it runs.
    void continueReading(const QUuid& id);
    void markCompleted(const QUuid& id);
    void resetProgress(const QUuid& id);
    void requestRemoval(qint64 index);
    void requestRemoval(const QUuid& id);
    void confirmRemoval();
    const std::optional<QUuid>& pendingRemoval() const { return m_pendingRemoval; }
    // "Remove “<title>”?", or "Remove this book?" when the book is gone.
    QString removalTitle() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTopBar(QVBoxLayout* root);
    // Drops the add menu's title when the top bar would not fit otherwise.
    void fitTopBar();
    void showTabContent();
    QWidget* buildMyBooks();
    void refreshMyBooks();
    // Lets the rows above the grid scroll with the books when, standing over them, they would
    // leave less room than one card and its focus ring take.
    void fitHeader();
    // Builds the grid again: the cards in view (at least a first screenful) at once, the rest a
    // batch per event-loop turn, so a large library never holds up the window.
    void rebuildGrid();
    void addCards(qint64 count);
    // Gives the cards built so far their covers as loaded.
    void showCovers();
    QWidget* bookCard(const Book& book);
    // The card of the book with `id`, or the card now at `index` (the last one when the grid
    // has become shorter), takes the focus: the keyboard stays where it was after a card's action.
    void focusCard(const QUuid& id, qint64 index);
    // The book and place of the card that has the focus (or whose menu does), if any.
    std::optional<std::pair<QUuid, qint64>> focusedCard() const;
    std::optional<qint64> indexOf(const QUuid& id) const;
    // The card of a book just added comes into view, with the keyboard focus when it was here.
    void showAddedBook(const QUuid& id);
    void setImportStatus(std::optional<QString> status);
    void setImportError(std::optional<QString> error);
    // Shows, in place of Dismiss, that the failed save behind the notice is being tried again.
    void setRetrying(bool retrying);
    void showRemovalDialog();

    static constexpr QSize cardCoverSize { 72, 108 };

    LibraryCoordinating& m_coordinator;
    LibraryTab m_selectedTab = LibraryTab::myBooks;
    QList<TabPill*> m_pills;
    QWidget* m_addMenu = nullptr;
    QVBoxLayout* m_root = nullptr;
    QWidget* m_content = nullptr;

    std::optional<QString> m_importStatus;
    std::optional<QString> m_importError;
    QHash<QUuid, QImage> m_covers;
    // Which cover load is the newest; an older one's result is dropped.
    quint64 m_coverLoad = 0;
    // The books the last cover load was for.
    QSet<QUuid> m_coverIDs;
    std::optional<QUuid> m_hoveringID;
    std::optional<QUuid> m_pendingRemoval;
    QPointer<QMessageBox> m_removalDialog;
    // Where the card that asked for the removal stood, to give its place the focus afterwards.
    qint64 m_removalIndex = 0;
    bool m_isLibraryScrolled = false;
    // Cards of the grid built so far, in library order, and the timer adding the rest.
    qint64 m_cardCount = 0;
    QTimer m_cardBatches;
    // How long the retry shows at least: a save that fails again leaves the notice as it was.
    QTimer m_retryShown;

    // The My Books rows, while that tab is shown.
    struct MyBooks {
        // The rows above the grid, greeting first; in the page's column, or at the top of the
        // grid's when the page is too short to show a card under them.
        QWidget* header = nullptr;
        QVBoxLayout* pageColumn = nullptr;
        QVBoxLayout* gridColumn = nullptr;
        bool headerScrolls = false;
        QLabel* greeting = nullptr;
        QWidget* statusRow = nullptr;
        QLabel* statusText = nullptr;
        QLabel* banner = nullptr;
        QWidget* noticeRow = nullptr;
        QLabel* noticeText = nullptr;
        QWidget* retrying = nullptr;
        QPushButton* dismiss = nullptr;
        QLabel* empty = nullptr;
        QScrollArea* scroll = nullptr;
        QGridLayout* grid = nullptr;
        QLabel* error = nullptr;
    };
    MyBooks m_books;

    friend class BookCardView;
};
