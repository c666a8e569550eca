#pragma once
// The small shared pieces of the onboarding steps: a book as onboarding shows it, the outcome of
// one pick of files, the binding through which steps read and change the answers, the title block
// of a step and the flow's large capsule button.
#include "core/model/OnboardingState.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;

struct OnboardedBookPreview {
    QUuid id;
    QString title;
    std::optional<QByteArray> coverData;

    bool operator==(const OnboardedBookPreview&) const = default;
};

struct BookImportOutcome {
    QList<OnboardedBookPreview> added;
    QStringList failures;
};

// Two-way access to the flow's answers while `owner` (the flow) lives.
struct OnboardingBinding {
    QPointer<QObject> owner;
    std::function<OnboardingState()> get;
    std::function<void(const OnboardingState&)> set;

    void update(const std::function<void(OnboardingState&)>& change) const
    {
        if (!owner) return;
        OnboardingState state = get();
        change(state);
        set(state);
    }
};

// A step's content; told when the answers changed while it is shown.
class OnboardingStepView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void stateChanged() { }
};

// The title of a step in the header font with an optional line below.
class StepHeader : public QWidget {
    Q_OBJECT
public:
    StepHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
};

namespace PillButton {
// The filled capsule for the main action, a bordered capsule otherwise.
QAbstractButton* make(const QString& title, bool prominent, QWidget* parent);
// Less padding above and below the title, for a window too short for the full size.
void setCompact(QAbstractButton* button, bool compact);
} // namespace PillButton
