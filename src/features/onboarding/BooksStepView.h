/*
 * BooksStepView owns the list of added books, the import status and the failure lines. The host
 * supplies the import through PickBooks, which gets a progress callback. It supplies the
 * suggestions strip through Discover, which gets a callback for each book added from it.
 */
#pragma once
// The books step: pick book files, see the covers of the books added so far, and the catalogue
// suggestions below.
#include "features/onboarding/OnboardingParts.h"

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class CoverStack;

class BooksStepView : public OnboardingStepView {
    Q_OBJECT
public:
    using PickBooks
        = std::function<QCoro::Task<BookImportOutcome>(std::function<void(const QString&)> progress)>;
    using Discover = std::function<QWidget*(std::function<void(const OnboardedBookPreview&)> onAdded)>;

    // existingBooks seed the cover stack; onSkip may be empty; discover may be empty or return
    // null.
    BooksStepView(OnboardingBinding state, QList<OnboardedBookPreview> existingBooks, PickBooks onPickBooks,
        std::function<void()> onSkip, const Discover& discover, QWidget* parent = nullptr);
    void stateChanged() override;

    const QList<OnboardedBookPreview>& addedBooks() const { return m_addedBooks; }
    const std::optional<QString>& importStatus() const { return m_importStatus; }
    const QStringList& failures() const { return m_failures; }
    QCoro::Task<> pickBooks();
    void bookDiscovered(const OnboardedBookPreview& preview);

private:
    void refresh();

    OnboardingBinding m_state;
    QList<OnboardedBookPreview> m_addedBooks;
    PickBooks m_onPickBooks;
    // Holds the status text while an import runs; it is empty when idle.
    std::optional<QString> m_importStatus;
    // The failure lines of the last import, cleared when the next import starts.
    QStringList m_failures;
    QAbstractButton* m_pick = nullptr;
    CoverStack* m_covers = nullptr;
    QWidget* m_statusBusy = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_failureList = nullptr;
    QVBoxLayout* m_failureRows = nullptr;
    QAbstractButton* m_skip = nullptr;
};
