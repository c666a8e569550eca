#pragma once
// The observable state of the running session: its state machine, the pages reached within the
// session's slice, and its read-aloud model.
#include "core/model/BlockerSession.h"
#include "features/readaloud/ReadAloudController.h"

#include <QObject>
#include <memory>

class SessionCoordinator;

class LiveSession : public QObject {
    Q_OBJECT
public:
    LiveSession(ReadingGoal goal, qint64 sliceLen, bool postponeUsed, qint64 startPage,
        std::unique_ptr<ReadAloudController> readAloud, QObject* parent = nullptr);

    // None when the index names no book of the coordinator's library.
    static LiveSession* make(SessionCoordinator& coordinator, qint64 bookIndex, qint64 startPage);

    // Every page a reader or the voice reports, 0-based over the whole book. `skipped` is how many
    // pages the reporter's jumps (links, Home and End, the scroll bar) have carried it past what was
    // read, counted forwards: the session counts from `page` less those, so a jump alone counts
    // nothing and reading on from where it lands counts page by page.
    void trackAbsolutePage(qint64 page, qint64 skipped = 0);

    BlockerSession& session() { return m_session; }
    const BlockerSession& session() const { return m_session; }
    // Call after changing the session through session().
    void notifySessionChanged() { Q_EMIT sessionChanged(); }

    bool continued() const { return m_continued; }
    void setContinued(bool continued);
    qint64 furthestRel() const { return m_furthestRel; }
    // The jumps' pages at the report that reached `furthestRel`: where reading stopped is that many
    // pages past (or, when negative, before) `startPage` + `furthestRel`.
    qint64 skippedAtFurthest() const { return m_skippedAtFurthest; }
    // Where reading stopped, relative to `startPage`.
    qint64 stoppedRel() const;
    qint64 page() const { return m_page; }
    qint64 totalPages() const { return m_totalPages; }
    qint64 startPage() const { return m_startPage; }
    qint64 sliceLen() const { return m_sliceLen; }
    // Lives exactly as long as the session; its changes are not the session's.
    ReadAloudController& readAloud() const { return *m_readAloud; }

Q_SIGNALS:
    void sessionChanged();
    void continuedChanged();
    void furthestRelChanged();
    void pageChanged();
    void totalPagesChanged();

private:
    BlockerSession m_session;
    bool m_continued = false;
    qint64 m_furthestRel = 0;
    qint64 m_skippedAtFurthest = 0;
    qint64 m_page = 0;
    qint64 m_totalPages = 1;
    const std::unique_ptr<ReadAloudController> m_readAloud;
    const qint64 m_startPage;
    const qint64 m_sliceLen;
};
