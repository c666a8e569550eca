/*
 * Builds the two closing onboarding views. The guide is a header and a column of three icon tips,
 * centred as a block. The done view greets the user by first name and summarises strict or soft
 * mode from the permission flags in the state. Its next action depends on whether any book was
 * added: start a session now or finish, or only finish.
 */
#include "features/onboarding/FinalStepViews.h"

#include "ui/PressFeedback.h"
#include "ui/TipRow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

GuideStepView::GuideStepView(QWidget* parent)
    : OnboardingStepView(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addWidget(new StepHeader(QStringLiteral("How it works"),
        QStringLiteral("When it's time, Tomelio covers your screen with today's reading."), this));
    column->addSpacing(24);
    // One column of tips, centred as a whole, so that their icons line up.
    auto* tips = new QWidget(this);
    auto* tipColumn = new QVBoxLayout(tips);
    tipColumn->setContentsMargins(0, 0, 0, 0);
    tipColumn->setSpacing(16);
    // Each pair is a symbol name and the text of its tip.
    for (const auto& [symbol, text] : {
             std::pair { "clock", "Need more time? Postpone the session once per day." },
             std::pair { "lock", "After that, the screen stays until you finish today's reading." },
             std::pair { "calendar",
                 "Plans change: move your reading time from the side rail during a session, or any time in "
                 "Settings." },
         })
        tipColumn->addWidget(new TipRow(QString::fromLatin1(symbol), QString::fromUtf8(text), tips));
    // The block is capped at TipRow::maxWidth; the 1:100 stretches let it use that width and keep
    // equal space on either side.
    tips->setMaximumWidth(TipRow::maxWidth);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(tips, 100);
    centred->addStretch(1);
    column->addLayout(centred);
}

// When strict mode is not ready and notifications and accessibility are off, the result names
// "notifications, accessibility" after "Missing", in the order the checks below run.
QString DoneStepView::strictSummary(const OnboardingState& state)
{
    if (state.strictModeReady())
        return QStringLiteral("Strict mode is on: Tomelio will hold your screen above everything.");
    QStringList missing;
    if (!state.notificationsGranted) missing.append(QStringLiteral("notifications"));
    if (!state.launchAtLoginEnabled) missing.append(QStringLiteral("launch at login"));
    if (!state.accessibilityTrusted) missing.append(QStringLiteral("accessibility"));
    return QStringLiteral("Soft mode: still covers your screens, but can't pin above everything. Missing ")
        + missing.join(QStringLiteral(", ")) + QStringLiteral(". You can enable them later in Settings.");
}

// timeSummary is spliced into the button and note texts as given.
DoneStepView::DoneStepView(const OnboardingState& state, const QString& timeSummary,
    std::function<void()> onReadNow, std::function<void()> onFinish, QWidget* parent)
    : OnboardingStepView(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addWidget(
        new StepHeader(QStringLiteral("You're set, ") + state.firstName.trimmed() + QLatin1Char('.'),
            strictSummary(state), this));
    // Builds the small, grey, centred, wrapping notes placed under the buttons.
    auto note = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setForegroundRole(QPalette::PlaceholderText);
        QFont font = label->font();
        font.setPixelSize(13);
        label->setFont(font);
        return label;
    };
    column->addSpacing(8);
    // With at least one book, the main action is "Read now" with a link to finish instead. With
    // none, "Open Tomelio" finishes and the note says when the first session starts.
    if (state.bookCount >= 1) {
        QAbstractButton* readNow = PillButton::make(QStringLiteral("Read now"), true, this);
        connect(
            readNow, &QAbstractButton::clicked, this, [onReadNow = std::move(onReadNow)] { onReadNow(); });
        column->addWidget(readNow, 0, Qt::AlignHCenter);
        column->addWidget(
            note(QStringLiteral("Starts your first session and covers your screen until you're done.")));
        auto* later = new QPushButton(QStringLiteral("I'll read at ") + timeSummary, this);
        later->setFlat(true);
        later->setAutoDefault(false);
        later->setCursor(Qt::PointingHandCursor);
        later->setStyleSheet(QStringLiteral(
            "QPushButton { border: none; padding: 2px 8px; font-size: 16px; color: palette(link); }"));
        pressable(later);
        connect(later, &QPushButton::clicked, this, [onFinish = std::move(onFinish)] { onFinish(); });
        column->addWidget(later, 0, Qt::AlignHCenter);
    } else {
        QAbstractButton* open = PillButton::make(QStringLiteral("Open Tomelio"), true, this);
        connect(open, &QAbstractButton::clicked, this, [onFinish = std::move(onFinish)] { onFinish(); });
        column->addWidget(open, 0, Qt::AlignHCenter);
        column->addWidget(
            note(QStringLiteral("Add a book from your library. Your first session will start at ")
                + timeSummary + QLatin1Char('.')));
    }
}
