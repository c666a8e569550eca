#pragma once
// The strip of free catalogue books on the books step: search, a row of small cards with Add,
// and the outcome of the last download. It owns its own catalogue model.
#include "features/library/ExploreModel.h"
#include "features/onboarding/OnboardingParts.h"

class LibraryCoordinating;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

class OnboardingSuggestions : public QWidget {
    Q_OBJECT
public:
    OnboardingSuggestions(LibraryCoordinating& coordinator, CatalogClient client,
        std::function<void(const OnboardedBookPreview&)> onAdded, QWidget* parent = nullptr);

    ExploreModel& model() { return *m_model; }
    ExploreModel::Feed feed() const;
    // Downloads the book and tells the books step about the book that was really added.
    QCoro::Task<> add(CatalogBook book);
    QCoro::Task<> more();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // The message of an empty row (a failure) at the height its lines need at the present width.
    void fitPlaceholder();
    void checkLastCard();

    LibraryCoordinating& m_coordinator;
    std::function<void(const OnboardedBookPreview&)> m_onAdded;
    ExploreModel* m_model = nullptr;
    bool m_started = false;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QLabel* m_placeholder = nullptr;
    QWidget* m_placeholderBusy = nullptr;
    // Under a failed first page: asks for it again.
    QPushButton* m_retry = nullptr;
    QLabel* m_notice = nullptr;
    QStringList m_cardIDs;
    QList<QWidget*> m_cards;
    bool m_lastVisible = false;
};
