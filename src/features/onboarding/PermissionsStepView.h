#pragma once
// The permissions step: three optional permissions, each with its live status and one button.
#include "features/onboarding/OnboardingParts.h"
#include "features/onboarding/PermissionReader.h"

#include <QTimer>

class PermissionsStepView : public OnboardingStepView {
    Q_OBJECT
public:
    enum class Status { off, needsApproval, granted };
    struct Row {
        QString title;
        QString detail;
        Status status;
    };

    PermissionsStepView(OnboardingBinding state, PermissionReader::Sources sources,
        std::function<void()> onRequestNotifications, std::function<void()> onRequestLaunchAtLogin,
        std::function<void()> onRequestAccessibility, QWidget* parent = nullptr);
    void stateChanged() override;

    // The three rows as the answers show them.
    static QList<Row> rows(const OnboardingState& state);
    const QTimer& polling() const { return m_polling; }
    // The notifications row's line once Enable found nothing on the desktop to show them.
    static QString noNotificationService();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PermissionReader::Binding readerBinding() const;
    // After Enable for notifications: whether the desktop answered at all.
    void checkNotificationService();

    OnboardingBinding m_state;
    PermissionReader::Sources m_sources;
    QList<std::function<void()>> m_requests;
    QList<QWidget*> m_rowWidgets;
    QTimer m_polling;
    bool m_noNotificationService = false;
};
