#pragma once
// The Explore tab: subject chips, a search field and a grid of catalogue books, each with a
// one-click download into the library. It owns its catalogue model for as long as it is shown.
#include "features/library/ExploreModel.h"

#include <QWidget>
#include <functional>

class LibraryCoordinating;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class ExploreCard;
class ExploreGrid;

class ExploreView : public QWidget {
    Q_OBJECT
public:
    enum class Content { spinner, grid, message };

    ExploreView(LibraryCoordinating& coordinator, CatalogClient client,
        std::function<void()> onLibraryChanged, QWidget* parent = nullptr);
    ~ExploreView() override;

    ExploreModel& model() { return *m_model; }
    const CatalogTab& tab() const { return m_tab; }
    void selectTab(const CatalogTab& tab);

    // The feed on screen: the search while searching, else the chosen tab's.
    ExploreModel::Feed feed() const;
    // What the area under the chips shows for a feed.
    static Content contentFor(const ExploreModel::Feed& feed, bool isSearching);
    Content content() const { return contentFor(feed(), m_model->isSearching()); }
    // "Author, Author · 1901", either part left out when empty.
    static QString byline(const CatalogBook& book);

    // Loads the next page of the feed on screen.
    QCoro::Task<> reload();
    QCoro::Task<> download(CatalogBook book);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuildCards();
    void checkLastCard();

    LibraryCoordinating& m_coordinator;
    std::function<void()> m_onLibraryChanged;
    ExploreModel* m_model = nullptr;
    CatalogTab m_tab;
    bool m_appeared = false;

    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QScrollArea* m_chipScroll = nullptr;
    QList<QPushButton*> m_chips;
    QWidget* m_notice = nullptr;
    QLabel* m_noticeText = nullptr;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    ExploreGrid* m_grid = nullptr;
    QLabel* m_footer = nullptr;
    QWidget* m_footerBusy = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QList<ExploreCard*> m_cards;
    QStringList m_cardIDs;
    // Which feed the grid shows: the tab's id, or the search and its text.
    QString m_feedKey;
    bool m_lastCardVisible = false;
};
