#pragma once
// The session screen of one firing on one display: turns the coordinator's data for the firing's
// book into the session view, picks the reader, sends its page reports to the live session, and
// runs Done, postpone, next time and switch book from the rail. Every display gets its own host;
// all of them share the coordinator, the live session and the reader settings.
#include "app/coordinator/LoadedBook.h"
#include "core/model/Calendar.h"
#include "features/readaloud/ReadAloudBar.h"
#include "features/session/BlockerView.h"
#include "features/session/ReaderSlot.h"
#include "features/session/TimeSheet.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class HoverRail;
class LiveSession;
class ReaderSettings;
class SessionCoordinator;
class SessionListening;

class BlockerHost : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // Shared by every host; not owned. Without one the host keeps settings of its own.
        ReaderSettings* settings = nullptr;
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<Calendar()> calendar = [] { return Calendar::current(); };
        // The reader of the book; the real readers unless replaced.
        ReaderFactory makeReader;
        // The opening wipe; the session view's own unless replaced.
        BlockerView::WipeFactory makeWipe;
        // Emits `wakeSignal` (no arguments) after the system wakes from sleep; read-aloud pauses.
        QObject* wakeSource = nullptr;
        const char* wakeSignal = nullptr;
    };

    BlockerHost(SessionCoordinator& coordinator, ActiveFiring firing, LiveSession& live, Services services,
        QWidget* parent = nullptr);
    ~BlockerHost() override;

    const ActiveFiring& firing() const { return m_firing; }
    const SessionHostModel::ReaderChoice& readerChoice() const { return m_choice; }
    BlockerView& view() const { return *m_view; }
    // Present once the session has left its blur.
    HoverRail* rail() const { return m_rail; }
    // The open postpone or next-time sheet.
    TimeSheet* sheet() const { return m_sheet; }
    // The listening controls under the reader, once the reader card is built.
    ReadAloudBar* readAloudBar() const { return m_bar; }
    SessionListening& listening() const { return *m_listening; }
    // In how many milliseconds the clock wakes the screen next; none while nothing on it follows
    // the clock.
    std::optional<int> nextTickMs() const;

    // The rail's actions.
    void openPostpone();
    void openNextTime();
    void switchBook();
    void cycleTextScale();
    void cycleAppearance();
    void doneFromRail();
    // The sheets' Confirm.
    void confirmPostpone(const QDateTime& time);
    void confirmNextTime(const QDateTime& time);

protected:
    bool event(QEvent* event) override;

private Q_SLOTS:
    void pauseReadAloud();

private:
    // The firing as the coordinator holds it now: a removed book before it moves its index.
    ActiveFiring currentFiring() const;
    const LoadedBook* book() const;
    bool isCurrent() const;
    // Re-evaluates everything that follows the coordinator, the live session and the clock.
    void refresh();
    void scheduleTick(const QDateTime& now);
    void refreshRail();
    void applyAppearance();
    QWidget* makeContent(QWidget* parent);
    void finishDone(std::optional<double> elapsed);
    void stopReadAloud();
    void openSheet(
        const QString& title, const QDateTime& preset, std::function<void(const QDateTime&)> confirm);
    void closeSheet();

    QPointer<SessionCoordinator> m_coordinator;
    const ActiveFiring m_firing;
    QPointer<LiveSession> m_live;
    // This display's reader has shown the end of the book.
    bool m_readToEnd = false;
    Services m_services;
    QPointer<ReaderSettings> m_settings;
    SessionHostModel::ReaderChoice m_choice;
    BlockerView* m_view = nullptr;
    QPointer<HoverRail> m_rail;
    QList<QList<RailItem>> m_railShown;
    std::function<void(double)> m_setReaderScale;
    QPointer<TimeSheet> m_sheet;
    SessionListening* m_listening = nullptr;
    QPointer<ReadAloudBar> m_bar;
    QTimer m_clock;
};
