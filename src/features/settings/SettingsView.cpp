/*
 * Builds the scrollable settings page: a centred column of header, profile, reading times,
 * schedule, goal, tracking, reader and read-aloud sections separated by dividers. Controls write
 * through SettingsCoordinating setters, most of them passing coordinator.now(). The coordinator's
 * and reader's change signals call the refresh methods, which reload the controls under signal
 * blockers so a refresh never writes back. The constructor builds every section first, because the
 * builders set the member pointers that the refreshes read, and only then connects and runs the
 * refreshes. The "move next session" picker keeps its own pending date, m_nextDate, which is sent
 * only by Set next time and only if it lies in the future.
 */
#include "features/settings/SettingsView.h"

#include "features/session/ReaderSettings.h"
#include "features/session/SessionText.h"
#include "features/settings/PillMenuButton.h"
#include "features/settings/SettingsCoordinating.h"
#include "ui/AccessibleRoles.h"
#include "ui/Appearance.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"
#include "ui/KeyboardMenu.h"
#include "ui/PlainLabel.h"
#include "ui/ScrollTopFade.h"
#include "ui/SymbolIcons.h"
#include "ui/TimeFormat.h"

#include <QDateTimeEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace {

// The column's maximum width; in a wider window the stretches beside it take the rest and centre
// it.
constexpr int columnWidth = 560;

// The card's faint rounded tint behind its content.
class SettingsCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints its own rounded tint rather than using a style sheet, at the card radius token.
    void paintEvent(QPaintEvent*) override { SessionText::paintTint(this, SpacingTokens::cardRadius); }
};

// Tints with near's palette role and pixel ratio as they are at call time, in a fixed square of
// px.
QLabel* symbolLabel(const QString& symbol, int px, QPalette::ColorRole role, QWidget* near)
{
    auto* label = new QLabel;
    label->setPixmap(SymbolIcons::tinted(symbol, px, near->palette().color(role), near->devicePixelRatioF()));
    label->setFixedSize(px, px);
    return label;
}

// Zero margins so nested rows line up with the card's content. With no host, the caller adds the
// layout to another layout.
QHBoxLayout* row(QWidget* host = nullptr)
{
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Returns an empty string for any value outside the four cases.
QString describeFrequency(ReadingFrequency frequency)
{
    switch (frequency) {
    case ReadingFrequency::daily:
        return QStringLiteral("Every day at your reading time.");
    case ReadingFrequency::twiceDaily:
        return QStringLiteral("Two sessions a day, morning and evening.");
    case ReadingFrequency::every3Days:
        return QStringLiteral("Every 3 days from today at your reading time.");
    case ReadingFrequency::weekly:
        return QStringLiteral("Once a week from today at your reading time.");
    }
    return {};
}

// An out-of-range pair falls back to midnight, e.g. (25, 0) or (7, 75) both give 00:00.
QTime timeOf(qint64 hour, qint64 minute)
{
    const QTime time { int(hour), int(minute) };
    return time.isValid() ? time : QTime { 0, 0 };
}

} // namespace

// m_nextDate starts one day (86,400 s) after now, so the picker first offers a time in the future.
SettingsView::SettingsView(SettingsCoordinating& coordinator, ReaderSettings& reader,
    NaturalVoiceLibrary& natural, ReadAloudSettingsSection::Services readAloud, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_reader(reader)
    , m_nextDate(coordinator.now().addSecs(86'400))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // Not a stop of its own: Tab goes to the controls inside, which scroll into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto* content = new QWidget;
    auto* centring = new QVBoxLayout(content);
    centring->setContentsMargins(16, 0, 16, 0);
    // The anchor sits at the top of the content; its offsetChanged signal drives the scroll fade
    // below.
    auto* anchor = new ScrollTopAnchor(m_scroll->viewport(), content);
    centring->addWidget(anchor);
    auto* column = new QWidget;
    column->setMaximumWidth(columnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(32);
    // Created apart from the other sections because it is a member of its own, taking the
    // coordinator, the voice library and the moved services.
    m_readAloud = new ReadAloudSettingsSection(coordinator, natural, std::move(readAloud));
    // The list order is the visual order, and each builder also sets the member pointers its
    // refresh method uses.
    const QList<QWidget*> parts { header(), profileSection(), timesSection(), scheduleSection(),
        goalSection(), trackingSection(), readerSection(), m_readAloud };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // A divider goes between parts only, none above the first.
        if (i > 0) stack->addWidget(divider());
        stack->addWidget(parts[i]);
    }
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* middle = new QHBoxLayout;
    // Zero-factor stretches beside a factor-1 column: the column grows to its maximum width, then
    // the stretches share what is left and centre it.
    middle->addStretch(0);
    middle->addWidget(column, 1);
    middle->addStretch(0);
    centring->addLayout(middle);
    // Keeps the sections at the top when they are shorter than the viewport.
    centring->addStretch(1);
    m_scroll->setWidget(content);
    connect(anchor, &ScrollTopAnchor::offsetChanged, this, [this](qreal offset) {
        // Counts as scrolled once the content has moved more than 2 px up; the fade is 28 px tall.
        m_isSettingsScrolled = offset < -2;
        topScrollFade(m_scroll->viewport(), m_isSettingsScrolled, 28);
    });

    connect(&coordinator, &SettingsCoordinating::profileNameChanged, this, &SettingsView::refreshProfile);
    connect(&coordinator, &SettingsCoordinating::scheduleChanged, this, &SettingsView::refreshSchedule);
    connect(&coordinator, &SettingsCoordinating::goalChanged, this, &SettingsView::refreshGoal);
    connect(&coordinator, &SettingsCoordinating::completedDaysChanged, this, &SettingsView::refreshTracking);
    // Both tracking signals share one refresh, which recomputes every stat.
    connect(&coordinator, &SettingsCoordinating::totalSecondsChanged, this, &SettingsView::refreshTracking);
    connect(&reader, &ReaderSettings::textScaleChanged, this, &SettingsView::refreshReader);
    connect(&reader, &ReaderSettings::appearanceChanged, this, &SettingsView::refreshReader);
    // Run once after all sections exist, to fill every control before the first change signal
    // arrives.
    refreshProfile();
    refreshSchedule();
    refreshGoal();
    refreshTracking();
    refreshReader();
}

// opacity scales the Mid colour's alpha: 0.5 halves it, making the line fainter inside cards.
QFrame* SettingsView::divider(qreal opacity)
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    // A lighter colour rather than an opacity effect, which would nest inside the scrolled page.
    QPalette palette = line->palette();
    QColor colour = palette.color(QPalette::Mid);
    colour.setAlphaF(colour.alphaF() * opacity);
    palette.setColor(QPalette::Mid, colour);
    line->setPalette(palette);
    return line;
}

QWidget* SettingsView::sectionTitle(const QString& title, const QString& systemImage)
{
    auto* heading = new QWidget;
    auto* layout = row(heading);
    layout->setSpacing(8);
    // The symbol is 17 px, matching the title's pixel size.
    layout->addWidget(symbolLabel(systemImage, 17, QPalette::WindowText, heading));
    auto* text = new AccessibleRoles::HeadingLabel(title);
    QFont font = text->font();
    font.setPixelSize(17);
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    layout->addWidget(text);
    layout->addStretch(1);
    return heading;
}

// content receives the section's layout after the title and caption are in it, so whatever it adds
// appears below them.
QWidget* SettingsView::section(
    const QString& title, const QString& systemImage, const QString& subtitle, const Content& content)
{
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sectionTitle(title, systemImage));
    auto* caption = SessionText::secondaryLabel(subtitle, 13, section);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    content(layout);
    return section;
}

// Content is aligned to the top with 16 px padding, and is built by the callback into the card's
// layout.
QWidget* SettingsView::card(const Content& content)
{
    auto* card = new SettingsCard;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop);
    content(layout);
    return card;
}

// Converts to the calendar's zone first, so the date and time shown belong to that zone and not to
// the machine's, e.g. "3 Mar 2025, " followed by the short time.
QString SettingsView::formatDate(const QDateTime& date, const Calendar& calendar)
{
    const QDateTime local = date.toTimeZone(calendar.zone());
    const QLocale locale;
    return locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ")
        + locale.toString(local.time(), shortTimeFormat());
}

// A pending fire still in the future wins over any recomputation. Otherwise the schedule's next
// fire, from the lower-bound pick, supplies the date and a source that names the reason.
QString SettingsView::nextFireSummary(
    const DailySchedule& schedule, const QDateTime& now, const Calendar& calendar)
{
    auto fires = [&](const QDateTime& date, const QString& why) {
        return QStringLiteral("Fires %1 (%2).").arg(formatDate(date, calendar), why);
    };
    // A pending fire at or before now is ignored, and the summary is recomputed instead.
    if (schedule.pendingFire && *schedule.pendingFire > now) {
        // pendingFire is engaged here, so the optionals compare equal only when an override exists
        // at exactly the same moment; that case reads "(one-time time)".
        const bool moved = schedule.nextOverride == schedule.pendingFire;
        return fires(
            *schedule.pendingFire, moved ? QStringLiteral("one-time time") : QStringLiteral("scheduled"));
    }
    const auto next = schedule.nextFire(now, calendar, DailySchedule::lowerBoundPick());
    // An empty result from nextFire means nothing is scheduled at all.
    if (!next) return QStringLiteral("No upcoming session.");
    switch (next->source) {
    case FireSource::override:
        return fires(next->date, QStringLiteral("one-time time"));
    case FireSource::window:
        return fires(next->date, QStringLiteral("window"));
    case FireSource::exact:
        // The exact case falls through to the shared return below, which also catches any value
        // not listed.
        break;
    }
    return fires(next->date, QStringLiteral("exact time"));
}

// The page's own title, larger than section titles and built apart from section().
QWidget* SettingsView::header()
{
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = new AccessibleRoles::HeadingLabel(QStringLiteral("Settings"));
    QFont font = FontTokens::header(32);
    font.setLetterSpacing(QFont::AbsoluteSpacing, FontTokens::headerTracking(32));
    title->setFont(font);
    layout->addWidget(title);
    auto* caption = SessionText::secondaryLabel(
        QStringLiteral(
            "Reading times, schedule, and how progress is tracked. Changes apply everywhere right away."),
        15, header);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    return header;
}

QWidget* SettingsView::profileSection()
{
    return section(QStringLiteral("Profile"), QStringLiteral("person.crop.circle"),
        QStringLiteral("What Tomelio calls you on the library and session screens."), [this](QVBoxLayout* s) {
            s->addWidget(card([this](QVBoxLayout* c) {
                auto* label = plainLabel(QStringLiteral("First name"), 13, QFont::DemiBold, nullptr);
                label->setForegroundRole(QPalette::PlaceholderText);
                c->addWidget(label);
                // Created unparented and added to the card's layout, which parents it;
                // refreshProfile fills it.
                m_name = new QLineEdit;
                m_name->setPlaceholderText(QStringLiteral("First name"));
                m_name->setAccessibleName(QStringLiteral("First name"));
                m_name->setFont(SessionText::font(17));
                m_name->setFrame(false);
                m_name->setTextMargins(14, 10, 14, 10);
                m_name->setStyleSheet(
                    QStringLiteral("QLineEdit { border-radius: 12px; background: palette(window); }"));
                // Every keystroke is stored as typed.
                connect(m_name, &QLineEdit::textEdited, this,
                    [this](const QString& text) { m_coordinator.setProfileName(text); });
                c->addWidget(m_name);
            }));
        });
}

// edit is a reference to the caller's member pointer, so that member holds the new editor when
// this returns.
QWidget* SettingsView::timeRow(const QString& label, QTimeEdit*& edit)
{
    auto* host = new QWidget;
    auto* layout = row(host);
    QLabel* title = plainLabel(label, 15, QFont::Normal, nullptr);
    layout->addWidget(title);
    layout->addStretch(1);
    edit = new QTimeEdit;
    // Named and labelled by the text beside it: a spin box has no name of its own.
    edit->setAccessibleName(label);
    // The label's mnemonic moves focus to the editor.
    title->setBuddy(edit);
    edit->setDisplayFormat(shortTimeFormat());
    // No spin buttons; the time is changed by typing or by arrow keys.
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edit->setAlignment(Qt::AlignCenter);
    FocusRing::replaceStyleSign(edit);
    layout->addWidget(edit);
    return host;
}

QWidget* SettingsView::timesSection()
{
    return section(QStringLiteral("Reading times"), QStringLiteral("clock"),
        QStringLiteral("When Tomelio fires. The next session preview updates as you edit."),
        [this](QVBoxLayout* s) {
            s->addWidget(card([this](QVBoxLayout* c) {
                c->addWidget(timeRow(QStringLiteral("First session"), m_firstTime));
                m_secondRow = new QWidget;
                auto* second = new QVBoxLayout(m_secondRow);
                second->setContentsMargins(0, 0, 0, 0);
                second->setSpacing(12);
                second->addWidget(divider(0.5));
                second->addWidget(timeRow(QStringLiteral("Second session"), m_secondTime));
                c->addWidget(m_secondRow);
            }));
            // Connected after the card is built, because m_firstTime and m_secondTime are set
            // inside the card callback. timeChanged also fires on programmatic setTime, which is
            // why refreshSchedule blocks these editors.
            connect(m_firstTime, &QTimeEdit::timeChanged, this, [this](QTime time) {
                m_coordinator.setFirstTime(time.hour(), time.minute(), m_coordinator.now());
            });
            connect(m_secondTime, &QTimeEdit::timeChanged, this, [this](QTime time) {
                m_coordinator.setSecondTime(time.hour(), time.minute(), m_coordinator.now());
            });

            s->addWidget(card([this](QVBoxLayout* c) {
                c->addWidget(plainLabel(QStringLiteral("Next session"), 15, QFont::DemiBold, nullptr));
                m_summary = SessionText::secondaryLabel({}, 13, this);
                m_summary->setWordWrap(true);
                c->addWidget(m_summary);

                // Shown only while a future one-time override exists; the move box below takes its
                // place otherwise.
                m_overrideRow = new QWidget;
                auto* overrideLayout = row(m_overrideRow);
                m_overrideText = SessionText::secondaryLabel({}, 13, m_overrideRow);
                overrideLayout->addWidget(m_overrideText);
                overrideLayout->addStretch(1);
                auto* clear = new QPushButton(QStringLiteral("Clear"));
                clear->setFlat(true);
                clear->setCursor(Qt::PointingHandCursor);
                clear->setFont(SessionText::font(13, QFont::DemiBold));
                clear->setStyleSheet(
                    QStringLiteral("QPushButton { color: palette(highlight); border: none; }"));
                connect(clear, &QPushButton::clicked, this,
                    [this] { m_coordinator.clearNextOverride(m_coordinator.now()); });
                m_clearOverride = clear;
                overrideLayout->addWidget(clear);
                c->addWidget(m_overrideRow);

                // The picker, its error and the Set button, shown only when no future override
                // exists.
                m_moveBox = new QWidget;
                auto* move = new QVBoxLayout(m_moveBox);
                move->setContentsMargins(0, 0, 0, 0);
                move->setSpacing(12);
                auto* pickerRow = row();
                QLabel* pickerTitle
                    = plainLabel(QStringLiteral("Move next session to"), 14, QFont::Normal, nullptr);
                pickerRow->addWidget(pickerTitle);
                pickerRow->addStretch(1);
                m_nextEdit = new QDateTimeEdit;
                m_nextEdit->setAccessibleName(pickerTitle->text());
                pickerTitle->setBuddy(m_nextEdit);
                FocusRing::replaceStyleSign(m_nextEdit);
                m_nextEdit->setCalendarPopup(true);
                m_nextEdit->setFont(SessionText::font(14));
                m_nextEdit->setDisplayFormat(QStringLiteral("d MMM yyyy ") + shortTimeFormat());
                connect(m_nextEdit, &QDateTimeEdit::dateTimeChanged, this,
                    [this](const QDateTime& date) { m_nextDate = date; });
                pickerRow->addWidget(m_nextEdit);
                move->addLayout(pickerRow);
                m_nextErrorLabel = plainLabel({}, 13, QFont::Normal, nullptr);
                Appearance::showAsError(m_nextErrorLabel);
                // Hidden until setNextError shows a message.
                m_nextErrorLabel->hide();
                move->addWidget(m_nextErrorLabel);
                auto* buttonRow = row();
                buttonRow->addStretch(1);
                auto* setNext = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Set next time"));
                setNext->setFont(SessionText::font(13));
                connect(setNext, &QAbstractButton::clicked, this, &SettingsView::setNextTime);
                m_setNext = setNext;
                buttonRow->addWidget(setNext);
                move->addLayout(buttonRow);
                c->addWidget(m_moveBox);
            }));
        });
}

QWidget* SettingsView::scheduleSection()
{
    return section(QStringLiteral("Schedule"), QStringLiteral("calendar"),
        QStringLiteral("How often sessions fire. Interval schedules restart from today."),
        [this](QVBoxLayout* s) {
            s->addWidget(card([this](QVBoxLayout* c) {
                auto* frequencyRow = row();
                frequencyRow->addWidget(plainLabel(QStringLiteral("Frequency"), 15, QFont::Normal, nullptr));
                frequencyRow->addStretch(1);
                // The menu's items are filled by rebuildFrequencyMenu on every schedule refresh.
                m_frequencyButton = new PillMenuButton;
                m_frequencyMenu = new QMenu(m_frequencyButton);
                KeyboardMenu::highlightFirstWhenKeyed(m_frequencyMenu);
                m_frequencyButton->setMenu(m_frequencyMenu);
                frequencyRow->addWidget(m_frequencyButton);
                c->addLayout(frequencyRow);
                m_frequencyText = SessionText::secondaryLabel({}, 13, this);
                c->addWidget(m_frequencyText);
                auto* postpone = row();
                postpone->setSpacing(6);
                m_postponeIcon = new QLabel;
                m_postponeIcon->setFixedSize(13, 13);
                postpone->addWidget(m_postponeIcon);
                m_postponeText = SessionText::secondaryLabel({}, 13, this);
                m_postponeText->setWordWrap(true);
                postpone->addWidget(m_postponeText, 1);
                c->addLayout(postpone);
            }));
        });
}

// Each rebuild clears the menu, which deletes the old actions and with them their connections, and
// then adds one action per frequency. Only the current frequency gets the checkmark icon.
void SettingsView::rebuildFrequencyMenu()
{
    m_frequencyMenu->clear();
    const ReadingFrequency current = m_coordinator.schedule().frequency;
    for (const ReadingFrequency frequency : ReadingFrequencies::allCases()) {
        QAction* item = m_frequencyMenu->addAction(ReadingFrequencies::label(frequency));
        if (frequency == current) item->setIcon(SymbolIcons::icon(QStringLiteral("checkmark")));
        // Chosen again, the current frequency still restarts its count from today.
        connect(item, &QAction::triggered, this,
            [this, frequency] { m_coordinator.setFrequency(frequency, m_coordinator.now()); });
    }
}

// Writes only when the stored name differs, so a refresh caused by typing in this field leaves its
// text and cursor alone.
void SettingsView::refreshProfile()
{
    const QString name = m_coordinator.profileName();
    if (m_name->text() != name) m_name->setText(name);
}

void SettingsView::refreshSchedule()
{
    const DailySchedule schedule = m_coordinator.schedule();
    const QDateTime now = m_coordinator.now();
    const Calendar calendar = m_coordinator.calendar();
    // A schedule without a second time shows 18:00 in the second editor. Each editor is blocked
    // only while its time is set.
    for (auto [edit, time] : { std::pair { m_firstTime, timeOf(schedule.exactHour, schedule.exactMinute) },
             std::pair { m_secondTime,
                 timeOf(schedule.secondHour.value_or(18), schedule.secondMinute.value_or(0)) } }) {
        const QSignalBlocker quiet(edit);
        edit->setTime(time);
    }
    // The second time is visible only for the twice-daily frequency.
    m_secondRow->setVisible(schedule.frequency == ReadingFrequency::twiceDaily);

    m_summary->setText(nextFireSummary(schedule, now, calendar));
    // An override at or before now counts as none: the override row hides and the picker shows.
    const bool overridden = schedule.nextOverride && *schedule.nextOverride > now;
    m_overrideRow->setVisible(overridden);
    m_moveBox->setVisible(!overridden);
    if (overridden)
        m_overrideText->setText(
            QStringLiteral("One-time override: ") + formatDate(*schedule.nextOverride, calendar));
    {
        const QSignalBlocker quiet(m_nextEdit);
        // The minimum is now. The pending date is then read back, so m_nextDate matches whatever
        // the editor holds once that minimum applies.
        m_nextEdit->setMinimumDateTime(now.toLocalTime());
        m_nextEdit->setDateTime(m_nextDate.toLocalTime());
        m_nextDate = m_nextEdit->dateTime();
    }

    m_frequencyButton->setText(ReadingFrequencies::shortLabel(schedule.frequency));
    // Read with the label beside it, as a choice is.
    m_frequencyButton->setAccessibleName(QStringLiteral("Frequency: ") + m_frequencyButton->text());
    // The pill's text width may have changed, so the layout must ask for its size again.
    m_frequencyButton->updateGeometry();
    rebuildFrequencyMenu();
    m_frequencyText->setText(describeFrequency(schedule.frequency));
    // The icon and text switch together: a filled clock with the postponed text, or a plain clock
    // with the available one.
    const bool postponed = schedule.postponeUsed;
    m_postponeIcon->setPixmap(
        SymbolIcons::tinted(postponed ? QStringLiteral("clock.fill") : QStringLiteral("clock"), 13,
            palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    m_postponeText->setText(postponed
            ? QStringLiteral("Postponed today — the screen stays until you finish reading.")
            : QStringLiteral("Postpone available — once per day, to a later time today."));
}

// Stores the pending date and shows it in the picker without firing dateTimeChanged.
void SettingsView::setNextDate(const QDateTime& date)
{
    m_nextDate = date;
    const QSignalBlocker quiet(m_nextEdit);
    m_nextEdit->setDateTime(date.toLocalTime());
}

// Rejects a pending date that is not after now, e.g. one left behind after the minute passed, and
// shows an error. The error is cleared only after a successful set.
void SettingsView::setNextTime()
{
    const QDateTime now = m_coordinator.now();
    if (!(m_nextDate > now)) {
        setNextError(QStringLiteral("Pick a future time."));
        return;
    }
    m_coordinator.setNextTime(m_nextDate, now);
    setNextError(std::nullopt);
}

// nullopt hides the label and empties it; any string shows it.
void SettingsView::setNextError(std::optional<QString> error)
{
    m_nextError = std::move(error);
    m_nextErrorLabel->setText(m_nextError.value_or(QString()));
    m_nextErrorLabel->setVisible(m_nextError.has_value());
}
