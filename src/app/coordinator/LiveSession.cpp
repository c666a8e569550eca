#include "app/coordinator/LiveSession.h"

#include "app/coordinator/SessionCoordinator.h"

#include <QtNumeric>

#include <limits>

LiveSession::LiveSession(ReadingGoal goal, qint64 sliceLen, bool postponeUsed, qint64 startPage,
    std::unique_ptr<ReadAloudController> readAloud, QObject* parent)
    : QObject(parent)
    , m_session(
          BlockerPhase::blurring, goal, std::max<qint64>(sliceLen, 1), 0, false, std::nullopt, postponeUsed)
    , m_totalPages(std::max<qint64>(sliceLen, 1))
    , m_readAloud(std::move(readAloud))
    , m_startPage(startPage)
    , m_sliceLen(std::max<qint64>(sliceLen, 1))
{
}

LiveSession* LiveSession::make(SessionCoordinator& coordinator, qint64 bookIndex, qint64 startPage)
{
    const auto& books = coordinator.books();
    if (bookIndex < 0 || bookIndex >= books.size()) return nullptr;
    const ReadingGoal goal = coordinator.goal();
    const qint64 slice = Book::slicePageCount(goal, books[bookIndex].book);
    return new LiveSession(
        goal, slice, coordinator.schedule().postponeUsed, startPage, coordinator.makeReadAloud());
}

void LiveSession::setContinued(bool continued)
{
    m_continued = continued;
    Q_EMIT continuedChanged();
}

qint64 LiveSession::stoppedRel() const
{
    qint64 rel = 0;
    if (qAddOverflow(m_furthestRel, m_skippedAtFurthest, &rel)) return std::numeric_limits<qint64>::max();
    return rel;
}

void LiveSession::trackAbsolutePage(qint64 page, qint64 skipped)
{
    // The page reading has got to; pages before the start count as 0. Reports come from outside:
    // a difference out of range saturates, and subtracting a negative start page could overflow.
    qint64 read = 0;
    if (qSubOverflow(page, skipped, &read))
        read = skipped > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    const qint64 rel = read > m_startPage ? read - m_startPage : 0;
    if (rel > m_furthestRel) {
        m_furthestRel = rel;
        m_skippedAtFurthest = skipped;
    }
    Q_EMIT furthestRelChanged();
    m_page = std::min(m_sliceLen - 1, rel);
    Q_EMIT pageChanged();
    m_totalPages = m_sliceLen;
    Q_EMIT totalPagesChanged();
    if (m_session.phase == BlockerPhase::reading) {
        m_session.didVisitPage(rel);
        Q_EMIT sessionChanged();
    }
}
