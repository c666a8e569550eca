/*
 * Builds the onboarding step that sets how often to read and at what time or times. Two blocks of
 * drum wheels (hour 1–12, minute, AM or PM) write a 24-hour hour and a minute into the shared
 * OnboardingState through m_state.update, with TimeWheels converting between wheel values and
 * stored hours. A menu button writes the frequency. stateChanged reads the state back into every
 * wheel, shows the second block only for twice a day, and refreshes the button text, the menu
 * checkmark and the summary line. The constructor calls it last, so that the widgets match the
 * state from the start.
 */
#include "features/onboarding/TimeStepView.h"

#include "ui/DrumPicker.h"
#include "ui/KeyboardMenu.h"
#include "ui/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using TimeWheels::Block;

namespace {

// Returns a reference, so that one wheel handler can both read the block's stored hour and assign
// the new one; Block::first maps to exactHour and every other block to secondExactHour.
std::optional<qint64>& hourOf(OnboardingState& s, Block block)
{
    return block == Block::first ? s.exactHour : s.secondExactHour;
}
// Same mapping as hourOf, for the minute fields.
std::optional<qint64>& minuteOf(OnboardingState& s, Block block)
{
    return block == Block::first ? s.exactMinute : s.secondExactMinute;
}

} // namespace

TimeStepView::TimeStepView(OnboardingBinding state, QWidget* parent)
    : OnboardingStepView(parent)
    , m_state(std::move(state))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addWidget(new StepHeader(QStringLiteral("When do you read?"),
        QStringLiteral("Tomelio starts your session on schedule. Pick a time that sticks."), this));
    // Both blocks must exist before the stateChanged call at the end, which writes into each of
    // their pickers.
    m_first = sessionDrums(QStringLiteral("First session"), Block::first);
    column->addWidget(m_first.block, 0, Qt::AlignHCenter);
    m_second = sessionDrums(QStringLiteral("Second session"), Block::second);
    column->addWidget(m_second.block, 0, Qt::AlignHCenter);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("frequencyRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(
        QStringLiteral("#frequencyRow { background: rgba(128,128,128,20); border-radius: 28px; }"));
    row->setMaximumWidth(420);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(24, 14, 24, 14);
    auto* caption = new QLabel(QStringLiteral("Frequency"), row);
    QFont captionFont = caption->font();
    captionFont.setPixelSize(17);
    caption->setFont(captionFont);
    caption->setForegroundRole(QPalette::PlaceholderText);
    rowLayout->addWidget(caption);
    rowLayout->addStretch(1);
    m_frequency = new QToolButton(row);
    // InstantPopup opens the menu on any click. Right-to-left places the chevron icon after the
    // text.
    m_frequency->setPopupMode(QToolButton::InstantPopup);
    m_frequency->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_frequency->setLayoutDirection(Qt::RightToLeft);
    m_frequency->setIcon(SymbolIcons::icon(QStringLiteral("chevron.up.chevron.down")));
    m_frequency->setStyleSheet(
        QStringLiteral("QToolButton { font-size: 17px; font-weight: 600; padding: 12px 20px;"
                       " border: none; border-radius: 22px; background: palette(window); }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(m_frequency);
    KeyboardMenu::highlightFirstWhenKeyed(menu);
    // Each action keeps its frequency as an int in its data, which stateChanged compares against
    // to place the checkmark.
    for (const ReadingFrequency f : ReadingFrequencies::allCases()) {
        QAction* item = menu->addAction(ReadingFrequencies::label(f));
        item->setData(int(f));
        connect(item, &QAction::triggered, this, [this, f] { selectFrequency(f); });
    }
    m_frequency->setMenu(menu);
    rowLayout->addWidget(m_frequency);
    column->addWidget(row, 0, Qt::AlignHCenter);

    m_summary = new QLabel(this);
    QFont summaryFont = m_summary->font();
    summaryFont.setPixelSize(15);
    summaryFont.setWeight(QFont::DemiBold);
    m_summary->setFont(summaryFont);
    m_summary->setAlignment(Qt::AlignCenter);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    // Runs last because it writes into every widget built above.
    stateChanged();
}

TimeStepView::Drums TimeStepView::sessionDrums(const QString& title, Block block)
{
    Drums drums;
    drums.block = new QWidget(this);
    auto* column = new QVBoxLayout(drums.block);
    column->setSpacing(8);
    auto* caption = new QLabel(title, drums.block);
    QFont captionFont = caption->font();
    captionFont.setPixelSize(14);
    captionFont.setWeight(QFont::DemiBold);
    caption->setFont(captionFont);
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    auto* wheels = new QHBoxLayout;
    QFont font;
    font.setPixelSize(28);
    QVariantList hours, minutes;
    // The hour wheel offers 1 to 12 and starts on 8. The minute wheel offers 0 to 59, drawn with
    // two digits, so 5 shows as "05".
    for (int h = 1; h <= 12; ++h)
        hours.append(h);
    for (int m = 0; m < 60; ++m)
        minutes.append(m);
    drums.hour = new DrumPicker(
        8, hours, font, 48, 3, title + QStringLiteral(" hour"),
        [](const QVariant& v) { return QString::number(v.toInt()); }, drums.block);
    drums.hour->setFixedWidth(76);
    drums.minute = new DrumPicker(
        0, minutes, font, 48, 3, title + QStringLiteral(" minute"),
        [](const QVariant& v) { return QStringLiteral("%1").arg(v.toInt(), 2, 10, QLatin1Char('0')); },
        drums.block);
    drums.minute->setFixedWidth(76);
    drums.meridiem = new DrumPicker(
        QStringLiteral("AM"), { QStringLiteral("AM"), QStringLiteral("PM") }, font, 48, 3,
        title + QStringLiteral(" AM or PM"), [](const QVariant& v) { return v.toString(); }, drums.block);
    drums.meridiem->setFixedWidth(88);
    auto* colon = new QLabel(QStringLiteral(":"), drums.block);
    colon->setFont(font);
    wheels->addWidget(drums.hour);
    wheels->addWidget(colon);
    wheels->addWidget(drums.minute);
    wheels->addWidget(drums.meridiem);
    column->addLayout(wheels);

    // The wheel gives only 1 to 12. hourForWheel keeps the stored hour's half of the day, so with
    // 20 (8 PM) stored, turning to 9 stores 21.
    connect(drums.hour, &DrumPicker::selectionChanged, this, [this, block](const QVariant& v) {
        m_state.update([&](OnboardingState& s) {
            hourOf(s, block) = TimeWheels::hourForWheel(v.toInt(), hourOf(s, block), block);
        });
    });
    connect(drums.minute, &DrumPicker::selectionChanged, this, [this, block](const QVariant& v) {
        m_state.update([&](OnboardingState& s) { minuteOf(s, block) = v.toInt(); });
    });
    // With 9 stored, choosing PM stores 21. With no second hour stored, the fallback 20 is already
    // PM, so 20 is stored.
    connect(drums.meridiem, &DrumPicker::selectionChanged, this, [this, block](const QVariant& v) {
        m_state.update([&](OnboardingState& s) {
            hourOf(s, block) = TimeWheels::hourForMeridiem(v.toString(), hourOf(s, block), block);
        });
    });
    return drums;
}

void TimeStepView::selectFrequency(ReadingFrequency frequency)
{
    m_state.update([&](OnboardingState& s) { s.frequency = frequency; });
    // Choosing twice a day with no second hour yet stores 18:00 for the second session. A second
    // time that is already stored is kept.
    if (frequency == ReadingFrequency::twiceDaily && !m_state.get().secondExactHour) {
        m_state.update([](OnboardingState& s) { s.secondExactHour = 18; });
        m_state.update([](OnboardingState& s) { s.secondExactMinute = 0; });
    }
}

// An unset first time reads as 8:00 AM. For example, daily with exactHour 20 and exactMinute 5
// gives "Every day at 8:05 PM.". The empty return covers a frequency outside the four cases.
QString TimeStepView::summary(const OnboardingState& state)
{
    const QString first = TimeWheels::formatTime(state.exactHour.value_or(8), state.exactMinute.value_or(0));
    switch (state.frequency) {
    case ReadingFrequency::daily:
        return QStringLiteral("Every day at ") + first + QLatin1Char('.');
    case ReadingFrequency::twiceDaily:
        return QStringLiteral("Twice a day at ") + first + QStringLiteral(" and ")
            + TimeWheels::formatTime(state.secondExactHour.value_or(20), state.secondExactMinute.value_or(0))
            + QLatin1Char('.');
    case ReadingFrequency::every3Days:
        return QStringLiteral("Every 3 days at ") + first + QLatin1Char('.');
    case ReadingFrequency::weekly:
        return QStringLiteral("Every week at ") + first + QLatin1Char('.');
    }
    return {};
}

void TimeStepView::stateChanged()
{
    // One copy of the state feeds every widget below.
    const OnboardingState s = m_state.get();
    for (const auto& [drums, block, hour, minute] :
        { std::tuple { &m_first, Block::first, s.exactHour, s.exactMinute },
            std::tuple { &m_second, Block::second, s.secondExactHour, s.secondExactMinute } }) {
        // The blockers stop setSelection from firing selectionChanged. That keeps the handlers
        // from writing the shown values back into the state, so an unset hour is shown at its
        // fallback without being stored.
        const QSignalBlocker h(drums->hour), m(drums->minute), a(drums->meridiem);
        drums->hour->setSelection(TimeWheels::hour12(hour, block));
        drums->minute->setSelection(int(minute.value_or(0)));
        drums->meridiem->setSelection(TimeWheels::meridiem(hour, block));
    }
    // The second block shows only for twice a day. Its stored times stay when it is hidden.
    m_second.block->setVisible(s.frequency == ReadingFrequency::twiceDaily);
    m_frequency->setText(ReadingFrequencies::shortLabel(s.frequency));
    // Read with the label beside it, as a choice is.
    m_frequency->setAccessibleName(QStringLiteral("Frequency: ") + m_frequency->text());
    // A checkmark on the current item only; checkable items would show a box on every one.
    for (QAction* item : m_frequency->menu()->actions())
        item->setIcon(item->data().toInt() == int(s.frequency)
                ? SymbolIcons::icon(QStringLiteral("checkmark"))
                : QIcon());
    // The summary is rebuilt on every state change, frequency included.
    m_summary->setText(summary(s));
}
