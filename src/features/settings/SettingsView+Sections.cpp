/*
 * Builds the goal, tracking and reader sections of the settings page and reloads them from the
 * coordinator and the reader settings. Each builder creates its widgets through section() and
 * card(), stores the controls in members and wires their signals to a coordinator or reader
 * setter. The matching refresh method writes current values back into those same controls under
 * QSignalBlocker, so showing a value never writes it again. Builders must run before their
 * refreshes, because the refreshes dereference the stored members. Goal writes pass the
 * coordinator's current time; reader writes go straight to ReaderSettings.
 */
#include "features/settings/SettingsView.h"

#include "core/model/ReadingProgress.h"
#include "features/session/ReaderSettings.h"
#include "features/session/SessionText.h"
#include "features/settings/SettingsCoordinating.h"
#include "ui/Appearance.h"
#include "ui/GoalSlider.h"
#include "ui/PlainLabel.h"
#include "ui/SegmentButton.h"
#include "ui/SymbolIcons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <cmath>

namespace {

// Converts each value to int in the same order, for GoalSlider::setValues, which takes an int
// list.
QList<int> ints(const QList<qint64>& values)
{
    QList<int> out;
    for (const qint64 v : values)
        out.append(int(v));
    return out;
}

// A row of checkable buttons of which one is chosen, drawn as one segmented control.
QButtonGroup* segmented(
    QHBoxLayout* layout, QWidget* owner, const QList<std::pair<QString, QString>>& segments)
{
    // The group is parented to owner so it lives as long as the view; the buttons go into the
    // layout and are parented by whatever widget holds it.
    auto* group = new QButtonGroup(owner);
    // With one button always chosen, a change emits idToggled twice, once unchecked for the old id
    // and once checked for the new, so callers act only on checked.
    group->setExclusive(true);
    // Zero spacing makes the segments touch and read as one control.
    layout->setSpacing(0);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto* button = new SegmentButton(segments[i].first);
        button->setCursor(Qt::PointingHandCursor);
        // A segment with an empty symbol name gets no icon, as the appearance segments do.
        if (!segments[i].second.isEmpty()) button->setIcon(SymbolIcons::icon(segments[i].second));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The id is the segment's position, so callers map ids back by index: for the goal kinds 0
        // is Time and 1 is Pages.
        group->addButton(button, int(i));
        layout->addWidget(button);
    }
    return group;
}

} // namespace

// Reads the kind from the stored goal, not from the checked segment, so the slider handler always
// builds a goal of the kind actually saved.
SettingsView::GoalKind SettingsView::goalKind() const
{
    return m_coordinator.goal().kind() == ReadingGoal::Kind::pages ? GoalKind::pages : GoalKind::time;
}

// Replaces the whole goal, amount included; the slider's presets and label follow once goalChanged
// reaches refreshGoal.
void SettingsView::setGoalKind(GoalKind kind)
{
    // A switch always starts from 10, a preset of both kinds.
    m_coordinator.setGoal(
        kind == GoalKind::pages ? ReadingGoal::pages(10) : ReadingGoal::time(10), m_coordinator.now());
}

// Rounds to a whole percent with no decimals, e.g. 1.234 becomes 123.4, then "123%".
QString SettingsView::textSizePercent(double scale)
{
    return QString::number(std::round(scale * 100), 'f', 0) + u'%';
}

// steps is -1 or +1 from the stepper buttons. The sum is clamped to the range first, so a scale
// stored beyond a bound jumps to that bound on its first step.
void SettingsView::stepTextScale(int steps)
{
    const double stepped
        = std::clamp(m_reader.textScale() + steps * textScaleStep, minTextScale, maxTextScale);
    // Whole hundredths, so that repeated steps land on the marks and not beside them.
    m_reader.setTextScale(std::round(stepped * 100) / 100);
}

QWidget* SettingsView::goalSection()
{
    return section(QStringLiteral("Reading goal"), QStringLiteral("target"),
        QStringLiteral("How much each session asks for. Time stops the clock; pages move the bookmark."),
        [this](QVBoxLayout* s) {
            s->addWidget(card([this](QVBoxLayout* c) {
                auto* kinds = new QHBoxLayout;
                m_goalKind = segmented(kinds, this,
                    { { QStringLiteral("Time"), QStringLiteral("clock") },
                        { QStringLiteral("Pages"), QStringLiteral("book.pages") } });
                c->addLayout(kinds);
                // The second segment (id 1) is Pages. Only the checked toggle acts, because the
                // unchecked one for the old segment arrives too.
                connect(m_goalKind, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
                    if (checked) setGoalKind(id == 1 ? GoalKind::pages : GoalKind::time);
                });
                m_goalSlider = new GoalSlider;
                // The value is the amount in the current kind's unit, minutes or pages. The
                // coordinator drops it if it is not one of that kind's presets.
                connect(m_goalSlider, &GoalSlider::selectionChanged, this, [this](int value) {
                    const ReadingGoal goal = goalKind() == GoalKind::pages ? ReadingGoal::pages(value)
                                                                           : ReadingGoal::time(value);
                    m_coordinator.setGoal(goal, m_coordinator.now());
                });
                c->addWidget(m_goalSlider);
                // Left empty here; refreshGoal fills it from the goal's label.
                m_goalLine = SessionText::secondaryLabel({}, 13, this);
                m_goalLine->setFont(SessionText::font(13, QFont::DemiBold));
                m_goalLine->setWordWrap(true);
                c->addWidget(m_goalLine);
            }));
        });
}

void SettingsView::refreshGoal()
{
    const ReadingGoal goal = m_coordinator.goal();
    const bool pages = goal.kind() == ReadingGoal::Kind::pages;
    {
        // Scoped so that only this check is silenced: an unblocked setChecked would reach
        // setGoalKind and reset the amount to 10.
        const QSignalBlocker quiet(m_goalKind);
        m_goalKind->button(pages ? 1 : 0)->setChecked(true);
    }
    // Blocks the slider for the rest of the method; setValues and setSelection would otherwise
    // emit selectionChanged and save the goal again.
    const QSignalBlocker quiet(m_goalSlider);
    m_goalSlider->setValues(ints(pages ? ReadingGoal::pagePresets() : ReadingGoal::timePresets()));
    // One branch is wrapped in std::function because two lambdas have distinct types and the
    // conditional needs a common one. Pages show "20", time shows "20m".
    m_goalSlider->setLabel(pages ? std::function<QString(int)>([](int v) { return QString::number(v); })
                                 : [](int v) { return QString::number(v) + u'm'; });
    m_goalSlider->setSelection(int(goal.amount()));
    m_goalLine->setText(goal.label() + QStringLiteral(" — applies to the next session and every one after."));
}

// Each value label is appended to m_statValues in creation order, and refreshTracking reads them
// by index, so the calls in trackingSection must stay Streak, Longest, Total.
QWidget* SettingsView::statColumn(const QString& icon, const QString& title)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* symbol = new QLabel;
    // Tinted once, with the palette and pixel ratio current at build time.
    symbol->setPixmap(SymbolIcons::tinted(icon, 18, Appearance::accent(palette()), devicePixelRatioF()));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(SessionText::secondaryLabel(title, 12, column), 0, Qt::AlignHCenter);
    auto* value = new QLabel;
    value->setFont(SessionText::font(15, QFont::DemiBold));
    layout->addWidget(value, 0, Qt::AlignHCenter);
    m_statValues.append(value);
    return column;
}

QWidget* SettingsView::trackingRow(const QString& icon, const QString& text)
{
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        SymbolIcons::tinted(icon, 14, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    // A fixed icon width keeps the texts of every rule row aligned.
    symbol->setFixedWidth(20);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* label = SessionText::secondaryLabel(text, 13, line);
    label->setWordWrap(true);
    layout->addWidget(label, 1, Qt::AlignTop);
    return line;
}

QWidget* SettingsView::trackingSection()
{
    return section(QStringLiteral("How reading is tracked"), QStringLiteral("chart.bar"),
        QStringLiteral("Completing a session advances the bookmark and the streak."), [this](QVBoxLayout* s) {
            s->addWidget(card([this](QVBoxLayout* c) {
                auto* stats = new QHBoxLayout;
                stats->setSpacing(0);
                // Index 0 of m_statValues; the two columns below become 1 and 2.
                stats->addWidget(statColumn(QStringLiteral("flame.fill"), QStringLiteral("Streak")), 1);
                stats->addWidget(statColumn(QStringLiteral("trophy.fill"), QStringLiteral("Longest")), 1);
                stats->addWidget(statColumn(QStringLiteral("clock.fill"), QStringLiteral("Total")), 1);
                c->addLayout(stats);
                c->addWidget(divider(0.5));
                auto* rules = new QVBoxLayout;
                rules->setSpacing(8);
                rules->addWidget(trackingRow(QStringLiteral("timer"),
                    QStringLiteral("Time goal: Done unlocks after the minutes elapse. The bookmark moves by "
                                   "pages you actually visited.")));
                rules->addWidget(trackingRow(QStringLiteral("book.pages"),
                    QStringLiteral("Pages goal: Done unlocks at the end of the section. The bookmark moves "
                                   "the full slice.")));
                rules->addWidget(trackingRow(QStringLiteral("flame"),
                    QStringLiteral(
                        "A day counts when you finish a session. Miss a day and the streak restarts.")));
                c->addLayout(rules);
            }));
        });
}

// Both completedDaysChanged and totalSecondsChanged land here and recompute all three values. Only
// the current streak depends on now; the longest streak uses the days and the calendar alone.
void SettingsView::refreshTracking()
{
    const QList<QDateTime> days = m_coordinator.completedDays();
    const Calendar calendar = m_coordinator.calendar();
    m_statValues[0]->setText(
        ReadingProgress::formatDayCount(ReadingProgress::currentStreak(days, m_coordinator.now(), calendar)));
    m_statValues[1]->setText(ReadingProgress::formatDayCount(ReadingProgress::longestStreak(days, calendar)));
    m_statValues[2]->setText(ReadingProgress::formatCompactTime(m_coordinator.totalSeconds()));
}

QWidget* SettingsView::readerSection()
{
    return section(QStringLiteral("Reader"), QStringLiteral("textformat.size"),
        QStringLiteral("Text size and appearance apply to every reading session."), [this](QVBoxLayout* s) {
            s->addWidget(card([this](QVBoxLayout* c) {
                auto* size = new QHBoxLayout;
                auto* sizeLabel = plainLabel(QStringLiteral("Text size"), 15, QFont::Normal, nullptr);
                size->addWidget(sizeLabel);
                size->addStretch(1);
                m_textSize = SessionText::secondaryLabel({}, 14, this);
                m_textSize->setFont(SessionText::font(14, QFont::DemiBold));
                m_textSize->setMinimumWidth(48);
                m_textSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                size->addWidget(m_textSize);
                // A stepper of two buttons: it shows a stored scale outside its range as it is and
                // writes only when stepped.
                for (auto [button, text, steps] :
                    { std::tuple { &m_smaller, "−", -1 }, std::tuple { &m_larger, "+", 1 } }) {
                    auto* step = new QToolButton;
                    step->setText(QString::fromUtf8(text));
                    // Holding the button keeps stepping; once the clamp is reached, further
                    // repeats store the same bound.
                    step->setAutoRepeat(true);
                    step->setAccessibleName(
                        steps < 0 ? QStringLiteral("Smaller text") : QStringLiteral("Larger text"));
                    // Steps are captured by value, one handler per button.
                    connect(step, &QToolButton::clicked, this, [this, steps] { stepTextScale(steps); });
                    size->addWidget(step);
                    *button = step;
                }
                c->addLayout(size);
                c->addWidget(divider(0.5));
                auto* look = new QHBoxLayout;
                auto* lookLabel = plainLabel(QStringLiteral("Appearance"), 15, QFont::Normal, nullptr);
                look->addWidget(lookLabel);
                look->addStretch(1);
                auto* segments = new QWidget;
                // A fixed width gives the three expanding segments equal shares.
                segments->setFixedWidth(240);
                auto* segmentRow = new QHBoxLayout(segments);
                segmentRow->setContentsMargins(0, 0, 0, 0);
                m_appearance = segmented(segmentRow, this,
                    { { QStringLiteral("System"), {} }, { QStringLiteral("Light"), {} },
                        { QStringLiteral("Dark"), {} } });
                connect(m_appearance, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
                    // The segment id (0 System, 1 Light, 2 Dark) is stored as the appearance
                    // number.
                    if (checked) m_reader.setAppearance(id);
                });
                look->addWidget(segments);
                c->addLayout(look);
            }));
        });
}

// A bound disables only its own button: a scale stored above the maximum still shows its own
// percent, with the larger button disabled and the smaller one enabled.
void SettingsView::refreshReader()
{
    const double scale = m_reader.textScale();
    m_textSize->setText(textSizePercent(scale));
    m_smaller->setEnabled(scale > minTextScale);
    m_larger->setEnabled(scale < maxTextScale);
    // Blocked for the rest of the method, so checking the stored segment does not write the
    // appearance back.
    const QSignalBlocker quiet(m_appearance);
    // Any other stored number follows the system.
    const int appearance = m_reader.appearance();
    m_appearance->button(appearance >= 0 && appearance <= 2 ? appearance : 0)->setChecked(true);
}
