/*
 * Builds the session screen's hover rail and runs what its buttons do. refreshRail gathers the
 * session, schedule, book list and reader settings into a RailState, lets SessionHostModel lay out
 * the button groups, attaches an action to each button by its id, and pushes the page and time
 * figures. Postpone and next time open a TimeSheet whose Confirm calls back into confirmPostpone
 * or confirmNextTime. Before touching its own members again, each action that hands work to the
 * coordinator first checks, through a QPointer, that the host still exists.
 */
#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/BlockerHost.h"
#include "app/scene/SessionListening.h"
#include "core/model/SessionProgress.h"
#include "features/session/ReaderSettings.h"
#include "features/session/TimeSheet.h"
#include "ui/HoverRail.h"

namespace {

// Shown on the open sheet when the coordinator refuses the chosen time, whether at the check or at
// the postpone itself; the sheet then stays open.
const QString laterToday = QStringLiteral("Pick a later time today.");

// Compares two layouts on every visible field: id, icon, tag, disabled state and reason, and
// accessible name. The action is left out because std::function has no equality, and refreshRail
// fills it from the id anyway. A different number of groups, or of items in a group, differs at
// once.
bool sameItems(const QList<QList<RailItem>>& a, const QList<QList<RailItem>>& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype g = 0; g < a.size(); ++g) {
        if (a[g].size() != b[g].size()) return false;
        for (qsizetype i = 0; i < a[g].size(); ++i) {
            const RailItem& x = a[g][i];
            const RailItem& y = b[g][i];
            if (x.id != y.id || x.icon != y.icon || x.tag != y.tag || x.disabled != y.disabled
                || x.disabledReason != y.disabledReason || x.accessibleName != y.accessibleName)
                return false;
        }
    }
    return true;
}

} // namespace

// Does nothing unless the rail exists and this host's firing is still the coordinator's active
// one. The page and time figures are pushed on every call; the buttons are replaced only when
// their layout changed.
void BlockerHost::refreshRail()
{
    if (!m_rail || !isCurrent()) return;
    const QDateTime now = m_services.clock();
    const BlockerSession& session = m_live->session();

    SessionHostModel::RailState state;
    state.phase = session.phase;
    state.goal = session.goal;
    state.sessionPostponeUsed = session.postponeUsed;
    state.schedulePostponeUsed = m_coordinator->schedule().postponeUsed;
    state.doneEnabled = session.isDoneEnabled(now);
    state.switchableBooks = m_coordinator->switchableBooks();
    state.showsPdfView = m_choice.kind == SessionHostModel::ReaderKind::pdf;
    state.textScale = m_settings->textScale();
    state.appearance = m_settings->appearance();
    QList<QList<RailItem>> groups = SessionHostModel::railGroups(state, m_listening->listenGroup());

    const QHash<QString, std::function<void()>> actions {
        { QStringLiteral("postpone"), [this] { openPostpone(); } },
        { QStringLiteral("next"), [this] { openNextTime(); } },
        { QStringLiteral("switch"), [this] { switchBook(); } },
        { QStringLiteral("text"), [this] { cycleTextScale(); } },
        { QStringLiteral("appearance"), [this] { cycleAppearance(); } },
        { QStringLiteral("done"), [this] { doneFromRail(); } },
    };
    // An item that arrives with its own action keeps it. Any other item gets the action for its
    // id, and an id missing from the table gets an empty function from value().
    for (QList<RailItem>& group : groups)
        for (RailItem& item : group)
            if (!item.action) item.action = actions.value(item.id);

    m_rail->setPage(int(m_live->page()));
    m_rail->setTotalPages(int(m_live->totalPages()));
    // The remaining time is worked out fresh from the goal, the start time and now, so each tick
    // sends the current figure.
    const auto remaining = GoalTime::remaining(session.goal, session.startedAt, now);
    m_rail->setTimeRemaining(remaining);
    m_rail->setTimeTotal(session.goal.requiredSeconds());
    // Rebuilding the buttons every second would restart their hover animations.
    if (sameItems(groups, m_railShown)) return;
    // Kept so that the next call compares against what the rail really shows.
    m_railShown = groups;
    m_rail->setGroups(groups);
}

void BlockerHost::openPostpone()
{
    // An hour from now, but never past today's last minute: the sheet's picker keeps the preset's
    // day, and a postpone must stay on the session's day.
    const QDateTime now = m_services.clock();
    QDateTime preset = now.addSecs(3600);
    // Example: at 23:30 an hour later would be 00:30 tomorrow, so the preset becomes 23:59 today.
    // If the calendar yields no 23:59 for today, the plain one-hour preset stays.
    if (const auto lastMinute = m_services.calendar().timeOfDay(23, 59, now))
        preset = std::min(preset, *lastMinute);
    openSheet(
        QStringLiteral("Read later today"), preset, [this](const QDateTime& time) { confirmPostpone(time); });
}

void BlockerHost::openNextTime()
{
    // Preset a day (86400 s) from now.
    openSheet(QStringLiteral("Next sessions at"), m_services.clock().addSecs(86400),
        [this](const QDateTime& time) { confirmNextTime(time); });
}

void BlockerHost::openSheet(
    const QString& title, const QDateTime& preset, std::function<void(const QDateTime&)> confirm)
{
    // Only one sheet is open at a time; the earlier one is closed, and its delete-on-close flag
    // removes it.
    closeSheet();
    auto* sheet = new TimeSheet(title, preset, this);
    // Once the sheet is deleted, the QPointer m_sheet turns null, so later checks see no sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setPalette(palette());
    sheet->onConfirm = std::move(confirm);
    m_sheet = sheet;
    // open(), never exec(): a nested loop would outlive a session the coordinator ends.
    sheet->open();
}

void BlockerHost::closeSheet()
{
    if (m_sheet) m_sheet->close();
}

void BlockerHost::confirmPostpone(const QDateTime& time)
{
    // Order matters: check the time, keep the pages read, silence the voice, move the audio to the
    // bookmark, then postpone.
    if (!m_coordinator || !m_live) return;
    const QDateTime now = m_services.clock();
    // Keep the pages only for a postpone that will go through; a refused one leaves the session
    // exactly as it was, so Done later counts nothing twice.
    if (!m_coordinator->checkPostpone(time, now)) {
        if (m_sheet) m_sheet->setError(laterToday);
        return;
    }
    QPointer<BlockerHost> self(this);
    m_coordinator->keepReadOnPage(currentFiring(), m_live->readOnPage());
    if (!self) return;
    stopReadAloud();
    m_listening->alignAudioToBookmark();
    // The coordinator can still refuse here after the check passed; the sheet then shows the error
    // instead of closing.
    const auto postponed = m_coordinator->postponeActive(time, now);
    if (!self) return;
    if (!postponed) {
        if (m_sheet) m_sheet->setError(laterToday);
        return;
    }
    closeSheet();
}

void BlockerHost::confirmNextTime(const QDateTime& time)
{
    if (!m_coordinator) return;
    QPointer<BlockerHost> self(this);
    // Whatever setNextTime decides, the sheet closes, provided this host survived the call.
    m_coordinator->setNextTime(time, m_services.clock());
    if (self) closeSheet();
}

void BlockerHost::switchBook()
{
    if (!m_coordinator || !m_live) return;
    stopReadAloud();
    QPointer<BlockerHost> self(this);
    // Keeping the pages can change the live session, so m_live is checked again as well as the
    // host.
    m_coordinator->keepReadOnPage(currentFiring(), m_live->readOnPage());
    if (!self || !m_live) return;
    m_listening->alignAudioToBookmark();
    // A new firing follows; the panel replaces this screen.
    m_coordinator->switchToNextBook();
}

void BlockerHost::cycleTextScale()
{
    if (!m_settings) return;
    // The settings emit a change signal that the host's constructor connects to a rail refresh, so
    // the rail needs no refresh here.
    m_settings->setTextScale(SessionHostModel::nextTextScale(m_settings->textScale()));
}

void BlockerHost::cycleAppearance()
{
    if (!m_settings) return;
    m_settings->setAppearance(SessionHostModel::nextAppearance(m_settings->appearance()));
}

void BlockerHost::doneFromRail()
{
    if (!m_live) return;
    const QDateTime now = m_services.clock();
    BlockerSession& session = m_live->session();
    // The elapsed time is read before tapDone changes the session. If Done is refused, nothing
    // else happens; otherwise finishDone swaps any present value for the live session's reading
    // seconds.
    const std::optional<double> elapsed = session.elapsedSeconds(now);
    if (!session.tapDone(now)) return;
    m_live->notifySessionChanged();
    finishDone(elapsed);
}
