#pragma once
// The observable state of the running session: its state machine, the pages reached within the
// session's slice, its read-aloud model and the text it speaks.
#include "core/model/BlockerSession.h"
#include "core/model/PagesShown.h"
#include "core/model/ReadOnPlace.h"
#include "features/readaloud/ReadAloudController.h"
#include "features/readaloud/SpokenText.h"

#include <QObject>
#include <functional>
#include <memory>

class SessionCoordinator;

class LiveSession : public QObject {
    Q_OBJECT
public:
    LiveSession(ReadingGoal goal, qint64 sliceLen, bool postponeUsed, qint64 startPage,
        std::unique_ptr<ReadAloudController> readAloud, QObject* parent = nullptr);

    // None when the index names no book of the coordinator's library.
    static LiveSession* make(SessionCoordinator& coordinator, qint64 bookIndex, qint64 startPage);

    // Every page a reader or the voice reports, 0-based over the whole book: the pages from `from`
    // to `page` came into view by one move (a move of up to about a screen, or the voice reading
    // on), or, with `from` left out, `page` alone (a move that passes over the way there). The
    // session counts each page shown once, the start page included. `end` is the first page not
    // wholly shown: for a reader, the page its view ends in; the voice is still in `page`.
    void trackAbsolutePage(
        qint64 page, std::optional<qint64> from = std::nullopt, std::optional<qint64> end = std::nullopt);
    // The same for the page a reader shows, which is also where listening starts once the view
    // has left the start page.
    void trackShownPage(
        qint64 page, std::optional<qint64> from = std::nullopt, std::optional<qint64> end = std::nullopt);

    BlockerSession& session() { return m_session; }
    const BlockerSession& session() const { return m_session; }
    // Call after changing the session through session().
    void notifySessionChanged() { Q_EMIT sessionChanged(); }

    // Whether the panel that says the goal is met is shown, waiting for Done or Continue. Its
    // wait is no reading: the seconds read stop there, and go on from a page shown meanwhile.
    void setGoalWaiting(bool waiting);
    // The seconds read so far: from the start of reading, less the goal panel's waits.
    std::optional<double> readingSeconds(const QDateTime& now) const;
    // When the goal was first found met, once it is; for a minutes goal, when its time was up.
    std::optional<QDateTime> goalMet(const QDateTime& now);
    // What the session's clock says now.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

    bool continued() const { return m_continued; }
    void setContinued(bool continued);
    // The pages shown, less one: the furthest page as if they had been read one after another.
    qint64 furthestRel() const { return m_furthestRel; }
    // The absolute page from which reading can go on without skipping a word, never before
    // `startPage`: where every end of the session leaves the bookmark.
    qint64 readOnPage() const { return m_readOn.place(); }
    // The page the reader shows, once it has shown one other than the start page.
    std::optional<qint64> shownPage() const { return m_shownPage; }
    qint64 page() const { return m_page; }
    qint64 totalPages() const { return m_totalPages; }
    qint64 startPage() const { return m_startPage; }
    qint64 sliceLen() const { return m_sliceLen; }
    // Lives exactly as long as the session; its changes are not the session's.
    ReadAloudController& readAloud() const { return *m_readAloud; }
    // The book's text as listening needs it, made once for every screen of the session.
    const std::shared_ptr<SpokenText>& spokenText() const { return m_spokenText; }

Q_SIGNALS:
    void sessionChanged();
    void continuedChanged();
    void furthestRelChanged();
    void pageChanged();
    void totalPagesChanged();

private:
    BlockerSession m_session;
    bool m_continued = false;
    std::optional<QDateTime> m_waitingSince;
    qint64 m_waitedMs = 0;
    std::optional<QDateTime> m_goalMet;
    qint64 m_furthestRel = 0;
    PagesShown m_shown;
    ReadOnPlace m_readOn;
    std::optional<qint64> m_shownPage;
    qint64 m_page = 0;
    qint64 m_totalPages = 1;
    const std::unique_ptr<ReadAloudController> m_readAloud;
    const std::shared_ptr<SpokenText> m_spokenText = std::make_shared<SpokenText>();
    const qint64 m_startPage;
    const qint64 m_sliceLen;
};
