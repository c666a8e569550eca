/*
 * Builds the permissions step: a header, three rows each with a title, a detail line, a granted
 * check and one button, and a note below them. stateChanged finds each row's labels again by
 * object name and its button by type, then rewrites them from rows() of the bound state. A click
 * runs the matching request callback and then reads the statuses again. While the step is shown, a
 * one-second timer keeps reading them, so grants made outside the app appear without a click.
 */
#include "features/onboarding/PermissionsStepView.h"

#include "ui/Appearance.h"
#include "ui/FocusRing.h"
#include "ui/PlainLabel.h"
#include "ui/PressFeedback.h"
#include "ui/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

PermissionsStepView::PermissionsStepView(OnboardingBinding state, PermissionReader::Sources sources,
    std::function<void()> onRequestNotifications, std::function<void()> onRequestLaunchAtLogin,
    std::function<void()> onRequestAccessibility, QWidget* parent)
    : OnboardingStepView(parent)
    , m_state(std::move(state))
    , m_sources(std::move(sources))
    , m_requests { std::move(onRequestNotifications), std::move(onRequestLaunchAtLogin),
        std::move(onRequestAccessibility) }
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    auto* bell = new QLabel(this);
    bell->setPixmap(SymbolIcons::tinted(
        QStringLiteral("bell.badge.fill"), 44, Appearance::accent(palette()), devicePixelRatioF()));
    column->addWidget(bell, 0, Qt::AlignHCenter);
    column->addWidget(new StepHeader(QStringLiteral("Let Tomelio show up"),
        QStringLiteral("Three optional permissions so your reading starts on time and stays put."), this));
    // Close enough for the note below the rows to show in the window's first size.
    column->addSpacing(8);

    // Built in the order rows() returns: 0 notifications, 1 launch at login, 2 accessibility;
    // m_requests and m_rowWidgets use the same index.
    for (qsizetype i = 0; i < 3; ++i) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("permissionRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(
            QStringLiteral("#permissionRow { background: rgba(128,128,128,20); border-radius: 20px; }"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 12, 12, 12);
        auto* text = new QVBoxLayout;
        // stateChanged looks up this label and the other two by their object names, so those names
        // must match the ones it asks for.
        auto* title = plainLabel(QString(), 17, QFont::DemiBold, row);
        title->setObjectName(QStringLiteral("title"));
        auto* detail = plainLabel(QString(), 13, QFont::Normal, row);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setWordWrap(true);
        detail->setForegroundRole(QPalette::PlaceholderText);
        text->addWidget(title);
        text->addWidget(detail);
        layout->addLayout(text, 1);
        layout->addSpacing(12);
        auto* check = new QLabel(row);
        check->setObjectName(QStringLiteral("granted"));
        check->setAccessibleName(QStringLiteral("Granted"));
        check->setPixmap(SymbolIcons::tinted(
            QStringLiteral("checkmark.circle.fill"), 30, Appearance::systemGreen(), devicePixelRatioF()));
        layout->addWidget(check);
        // stateChanged finds this as the row's only QPushButton, by type and not by name.
        auto* button = new QPushButton(row);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QPushButton { font-size: 14px; font-weight: 600; padding: 6px 18px;"
                           " border-radius: 15px; border: 1px solid rgba(128,128,128,120); }"));
        pressable(button);
        FocusRing::setRadius(button, FocusRing::capsule);
        // Focused, it shows with its row's title and reason.
        button->setProperty("revealWith", QVariant::fromValue(static_cast<QObject*>(row)));
        // Requests can take effect late, so refreshSoon reads now and twice more; only the
        // notifications row also checks whether any service answers.
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (m_requests[i]) m_requests[i]();
            PermissionReader::refreshSoon(m_sources, readerBinding());
            if (i == 0) checkNotificationService();
        });
        layout->addWidget(button);
        column->addWidget(row);
        m_rowWidgets.append(row);
    }
    auto* note = plainLabel(
        QStringLiteral("Skip any of these and Tomelio runs in soft mode: it still covers your screens, "
                       "but can't pin above everything."),
        13, QFont::Normal, this);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);

    // Started in showEvent and stopped in hideEvent, so polling runs only while this step is
    // visible.
    m_polling.setInterval(1000);
    connect(&m_polling, &QTimer::timeout, this,
        [this] { PermissionReader::refresh(m_sources, readerBinding()); });
    // Fills the empty labels from the current state before the step is first shown.
    stateChanged();
}

// Launch at login takes three states, with enabled winning: enabled gives granted even if approval
// is also pending; approval pending alone gives needsApproval, its own detail line and an Open
// Settings button.
QList<PermissionsStepView::Row> PermissionsStepView::rows(const OnboardingState& s)
{
    return {
        { QStringLiteral("Notifications"), QStringLiteral("Reminds you when it's time to read."),
            s.notificationsGranted ? Status::granted : Status::off },
        { QStringLiteral("Launch at Login"),
            s.launchAtLoginNeedsApproval
                ? QStringLiteral("Approve Tomelio in Login Items, then come back.")
                : QStringLiteral("Starts Tomelio after a restart so no session is missed."),
            s.launchAtLoginEnabled             ? Status::granted
                : s.launchAtLoginNeedsApproval ? Status::needsApproval
                                               : Status::off },
        { QStringLiteral("Accessibility"),
            QStringLiteral("Blocks app switching so the reading screen stays put."),
            s.accessibilityTrusted ? Status::granted : Status::off },
    };
}

void PermissionsStepView::stateChanged()
{
    const QList<Row> current = rows(m_state.get());
    for (qsizetype i = 0; i < current.size(); ++i) {
        QWidget* row = m_rowWidgets[i];
        row->findChild<QLabel*>(QStringLiteral("title"))->setText(current[i].title);
        const bool granted = current[i].status == Status::granted;
        // The flag is never cleared, but its line shows only while notifications are ungranted;
        // once granted, the row's usual detail returns.
        const bool noService = i == 0 && !granted && m_noNotificationService;
        row->findChild<QLabel*>(QStringLiteral("detail"))
            ->setText(noService ? noNotificationService() : current[i].detail);
        row->findChild<QLabel*>(QStringLiteral("granted"))->setVisible(granted);
        auto* button = row->findChild<QPushButton*>();
        // Exactly one of the check and the button is visible in each row.
        button->setVisible(!granted);
        const bool approval = current[i].status == Status::needsApproval;
        button->setText(approval ? QStringLiteral("Open Settings") : QStringLiteral("Enable"));
        button->setAccessibleName(
            (approval ? QStringLiteral("Open Settings for ") : QStringLiteral("Enable ")) + current[i].title);
    }
}

QString PermissionsStepView::noNotificationService()
{
    return QStringLiteral("This desktop has no notification service running, so reminders can't be shown.");
}

void PermissionsStepView::checkNotificationService()
{
    // The answer may arrive after this view is destroyed; the guarded pointer turns that case into
    // nothing.
    QPointer<PermissionsStepView> self(this);
    PermissionReader::current(m_sources, [self](PermissionReader::Flags flags) {
        // Unread (not the application itself), or granted: nothing to say.
        if (!self || !flags.notifications || *flags.notifications) return;
        self->m_noNotificationService = true;
        self->stateChanged();
    });
}

// Copies the onboarding binding into the reader's type; sharing the owner makes readings stop once
// that owner is gone.
PermissionReader::Binding PermissionsStepView::readerBinding() const
{
    const OnboardingBinding state = m_state;
    return { state.owner, state.get, state.set };
}

void PermissionsStepView::showEvent(QShowEvent* event)
{
    OnboardingStepView::showEvent(event);
    // An immediate read on show, so statuses changed while another step was visible appear without
    // waiting for the first tick.
    PermissionReader::refresh(m_sources, readerBinding());
    m_polling.start();
}

void PermissionsStepView::hideEvent(QHideEvent* event)
{
    OnboardingStepView::hideEvent(event);
    m_polling.stop();
}
