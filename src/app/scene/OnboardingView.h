#pragma once
// The first-run flow shown until onboarding is finished. This is the least the window scene
// needs of it: a first name, books picked from files, and the two ways to finish. It reaches
// the rest of the app only through the callbacks it is given.
#include "core/model/OnboardingState.h"

#include <QByteArray>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class StyledButton;

struct OnboardedBookPreview {
    QUuid id;
    QString title;
    std::optional<QByteArray> coverData;
};

struct BookImportOutcome {
    QList<OnboardedBookPreview> added;
    QStringList failures;
};

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onRequestNotifications;
        std::function<void()> onRequestLaunchAtLogin;
        std::function<void()> onRequestAccessibility;
        std::function<QCoro::Task<BookImportOutcome>(std::function<void(const QString&)> progress)>
            onPickBooks;
        std::function<QWidget*(std::function<void(const OnboardedBookPreview&)> onAdded)> discoverBooks;
        std::function<void(const OnboardingState&)> onReadNow;
        std::function<void(const OnboardingState&)> onFinish;
    };

    OnboardingView(QList<OnboardedBookPreview> existingBooks, Callbacks callbacks, QWidget* parent = nullptr);

    // The answers so far, with every step's defaults filled in.
    OnboardingState finishedState() const;

private:
    QCoro::Task<> pickBooks();
    void updateBooks();

    QList<OnboardedBookPreview> m_books;
    Callbacks m_callbacks;
    QLineEdit* m_name = nullptr;
    QLabel* m_booksLabel = nullptr;
    QLabel* m_status = nullptr;
    StyledButton* m_finish = nullptr;
    StyledButton* m_readNow = nullptr;
};
