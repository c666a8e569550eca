/*
 * Lets the user set a per-session reading goal in minutes or pages. A two-button switch picks the
 * kind, a slider offers that kind's presets, and a label restates the choice. Slider picks and
 * kind switches write the goal through the OnboardingBinding. stateChanged rebuilds the slider and
 * label from the stored state. The shown kind lives in m_kind rather than in the state.
 */
#include "features/onboarding/GoalStepView.h"

#include "ui/GoalSlider.h"
#include "ui/SegmentButton.h"
#include "ui/SymbolIcons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

GoalStepView::GoalStepView(OnboardingBinding state, QWidget* parent)
    : OnboardingStepView(parent)
    , m_state(std::move(state))
{
    // A stored pages goal opens on Pages; a time goal, or no goal at all, opens on Time.
    const auto goal = m_state.get().goal;
    m_kind = goal && goal->kind() == ReadingGoal::Kind::pages ? GoalKind::pages : GoalKind::time;

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addWidget(new StepHeader(QStringLiteral("How much do you want to read?"),
        QStringLiteral("Each session ends when you've read for a set time, or a set number of pages."),
        this));

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(0);
    m_kinds = new QButtonGroup(this);
    // Each button's id is its GoalKind's integer value, so idClicked's id converts straight back
    // to a kind and button(int(kind)) finds the button.
    for (const auto& [kind, title, symbol] : { std::tuple { GoalKind::time, "Time", "clock" },
             std::tuple { GoalKind::pages, "Pages", "book.pages" } }) {
        auto* button = new SegmentButton(
            SymbolIcons::icon(QString::fromLatin1(symbol)), QString::fromLatin1(title), this);
        button->setAutoDefault(false);
        button->setMinimumWidth(150);
        m_kinds->addButton(button, int(kind));
        switchRow->addWidget(button);
    }
    m_kinds->button(int(m_kind))->setChecked(true);
    column->addSpacing(12);
    column->addLayout(switchRow);
    switchRow->setAlignment(Qt::AlignHCenter);

    m_slider = new GoalSlider(this);
    m_slider->setMaximumWidth(440);
    column->addWidget(m_slider);
    m_summary = new QLabel(this);
    QFont font = m_summary->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    m_summary->setFont(font);
    m_summary->setAlignment(Qt::AlignCenter);
    column->addWidget(m_summary);

    connect(m_kinds, &QButtonGroup::idClicked, this, [this](int id) { setKind(GoalKind(id)); });
    // A pick stores a goal of the kind the switch shows, e.g. 20 with Pages selected stores
    // ReadingGoal::pages(20).
    connect(m_slider, &GoalSlider::selectionChanged, this, [this](int value) {
        m_state.update([&](OnboardingState& s) {
            s.goal = m_kind == GoalKind::time ? ReadingGoal::time(value) : ReadingGoal::pages(value);
        });
    });
    // Fills the slider and label once for the starting state, since no change has been reported
    // yet.
    stateChanged();
}

void GoalStepView::showEvent(QShowEvent* event)
{
    OnboardingStepView::showEvent(event);
    // A state without a goal gets 10 minutes when the step appears; a stored goal of either kind
    // is kept. update does nothing once the binding's owner is gone.
    if (!m_state.get().goal) m_state.update([](OnboardingState& s) { s.goal = ReadingGoal::time(10); });
}

void GoalStepView::setKind(GoalKind kind)
{
    // Clicking the kind already shown keeps the current goal and its amount.
    if (kind == m_kind) return;
    m_kind = kind;
    m_kinds->button(int(kind))->setChecked(true);
    const auto goal = m_state.get().goal;
    const auto wanted = kind == GoalKind::time ? ReadingGoal::Kind::time : ReadingGoal::Kind::pages;
    // Switching kind replaces a goal of the other kind, or a missing one, with 10 of the new kind;
    // a goal already of that kind keeps its amount.
    if (!goal || goal->kind() != wanted)
        m_state.update([&](OnboardingState& s) {
            s.goal = kind == GoalKind::time ? ReadingGoal::time(10) : ReadingGoal::pages(10);
        });
    // Called directly because the goal may already match, in which case no state change comes back
    // to switch the slider to the other presets.
    stateChanged();
}

QString GoalStepView::summary(const std::optional<ReadingGoal>& goal, GoalKind kind)
{
    // A valid 15-minute goal gives "Every session: 15 minutes."; an absent or invalid goal gives a
    // prompt for the switch's kind, not the goal's.
    if (goal && goal->isValid())
        return QStringLiteral("Every session: %1%2")
            .arg(goal->amount())
            .arg(goal->kind() == ReadingGoal::Kind::time ? QStringLiteral(" minutes.")
                                                         : QStringLiteral(" pages."));
    return kind == GoalKind::time ? QStringLiteral("Choose minutes per session.")
                                  : QStringLiteral("Choose pages per session.");
}

void GoalStepView::stateChanged()
{
    const auto goal = m_state.get().goal;
    const bool time = m_kind == GoalKind::time;
    QList<int> values;
    for (const qint64 v : time ? ReadingGoal::timePresets() : ReadingGoal::pagePresets())
        values.append(int(v));
    m_slider->setValues(values);
    m_slider->setLabel(
        [time](int v) { return time ? QString::number(v) + QLatin1Char('m') : QString::number(v); });
    // The slider shows the stored amount only when the goal's kind matches the switch; otherwise
    // it selects 10, the same default that setKind and showEvent store.
    const bool sameKind = goal && (goal->kind() == ReadingGoal::Kind::time) == time;
    m_slider->setSelection(sameKind ? int(goal->amount()) : 10);
    m_summary->setText(summary(goal, m_kind));
}
