#pragma once
// The first-run flow: seven steps that collect a first name, first books, reading times, a goal
// and three optional permissions, kept as a draft in the user defaults until they are finished.
// It reaches the rest of the app only through the callbacks it is given.
#include "features/onboarding/BooksStepView.h"
#include "features/onboarding/OnboardingParts.h"
#include "features/onboarding/PermissionReader.h"
#include "features/onboarding/StepTransition.h"

#include <QPointer>
#include <QSettings>

class QAbstractButton;
class QLabel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class StepProgressBar;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onRequestNotifications;
        std::function<void()> onRequestLaunchAtLogin;
        std::function<void()> onRequestAccessibility;
        BooksStepView::PickBooks onPickBooks;
        BooksStepView::Discover discoverBooks;
        std::function<void(const OnboardingState&)> onReadNow;
        std::function<void(const OnboardingState&)> onFinish;
    };

    // `defaults` holds the draft and must outlive the view.
    OnboardingView(QList<OnboardedBookPreview> existingBooks, Callbacks callbacks, QSettings& defaults,
        PermissionReader::Sources permissions, QWidget* parent = nullptr);

    const OnboardingState& state() const { return m_state; }
    void setState(const OnboardingState& state);
    OnboardingStepView* stepView() const { return m_stepView; }
    QAbstractButton* continueButton() const { return m_continue; }
    QAbstractButton* backButton() const { return m_back; }
    // The move to the step shown now, while it runs.
    StepTransition* transition() const { return m_transition; }
    // Defaults to the desktop's animation setting: with reduced motion steps only cross-fade.
    void setReduceMotion(bool reduceMotion) { m_reduceMotion = reduceMotion; }

    // "Step 3 of 6", or "Done".
    static QString stepText(OnboardingStep step);

    void advance();
    void back();
    void skipBooks();
    void readNow();
    void finish();

    // The band at the top of the step area that text fades out in while it is scrolled.
    static constexpr int fadeHeight = 24;
    // Shorter than this, the progress stands beside Back and Continue rather than above the step.
    static constexpr int compactHeight = 480;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showStep();
    void updateChrome();
    // Gives the keyboard focus to the shown step's first control.
    void focusStep();
    // Scrolls the focused `control` of the step into view with room for its ring (and the rest of
    // its row, where it names one), and keeps the step's heading in view with it where both fit.
    void reveal(QWidget* control);
    // The focus of a control the step has just hidden (a permission granted) goes to the step's
    // next control, or to Continue, never on to Back.
    void keepFocusInStep(QWidget* had);
    // A short window gives the step area the room the header and the buttons' margins take.
    void fitChrome();
    // Shows the step's title in the step, or pinned above it in a short window.
    void placeTitle();
    // Where the step starts in the scrolled content: scrolled no further, nothing is hidden above.
    int stepTop() const;
    OnboardingBinding binding();
    PermissionReader::Binding readerBinding();

    QList<OnboardedBookPreview> m_existingBooks;
    Callbacks m_callbacks;
    QSettings& m_defaults;
    PermissionReader::Sources m_permissions;
    OnboardingState m_state;
    // The direction of the last move, which the next step's transition takes.
    bool m_forward = true;
    bool m_reduceMotion;

    StepProgressBar* m_header = nullptr;
    QScrollArea* m_scroll = nullptr;
    OnboardingStepView* m_stepView = nullptr;
    QHBoxLayout* m_headerRow = nullptr;
    QLabel* m_pinnedTitle = nullptr;
    QWidget* m_navRow = nullptr;
    QAbstractButton* m_back = nullptr;
    QAbstractButton* m_continue = nullptr;
    QPointer<StepTransition> m_transition;
};
