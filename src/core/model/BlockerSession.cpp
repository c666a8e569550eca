/*
 * Moves one session forward through its phases, and each step checks the current phase and does
 * nothing outside it, so a call made out of order is ignored. startReading stamps startedAt,
 * didVisitPage advances furthestPage only while reading, and tapDone ends the session only when
 * isDoneEnabled holds: by pages reached for a pages goal, by time elapsed otherwise.
 */
#include "core/model/BlockerSession.h"

#include <algorithm>
#include <limits>

// slicePageCount is raised to at least 1, so the pages target is page 0 or later; a count of 0
// becomes 1.
BlockerSession::BlockerSession(BlockerPhase phase, ReadingGoal goal, qint64 slicePageCount,
    qint64 furthestPage, bool doneTapped, std::optional<QDateTime> startedAt, bool postponeUsed)
    : phase(phase)
    , goal(goal)
    , slicePageCount(std::max<qint64>(slicePageCount, 1))
    , furthestPage(furthestPage)
    , doneTapped(doneTapped)
    , startedAt(std::move(startedAt))
    , postponeUsed(postponeUsed)
{
}

void BlockerSession::blurFinished(const QDateTime&)
{
    if (phase == BlockerPhase::blurring) phase = BlockerPhase::intro;
}

void BlockerSession::startReading(const QDateTime& now)
{
    if (phase != BlockerPhase::intro) return;
    phase = BlockerPhase::reading;
    startedAt = now;
}

void BlockerSession::didVisitPage(qint64 page)
{
    // Only while reading; furthestPage never goes back and never drops below 0, so visiting page 3
    // then page 1 leaves it at 3.
    if (phase == BlockerPhase::reading) furthestPage = std::max({ qint64(0), furthestPage, page });
}

bool BlockerSession::pagesReached() const
{
    return furthestPage >= slicePageCount - 1;
}

bool BlockerSession::timeReached(const QDateTime& now) const
{
    if (goal.kind() != ReadingGoal::Kind::time || !startedAt) return false;
    const double elapsed = double(startedAt->msecsTo(now)) / 1000.0;
    return elapsed >= double(minutesToSeconds(goal.amount()));
}

bool BlockerSession::isDoneEnabled(const QDateTime& now) const
{
    if (phase != BlockerPhase::reading || doneTapped) return false;
    return goal.kind() == ReadingGoal::Kind::pages ? pagesReached() : timeReached(now);
}

bool BlockerSession::tapDone(const QDateTime& now)
{
    if (!isDoneEnabled(now)) return false;
    doneTapped = true;
    phase = BlockerPhase::done;
    return true;
}

qint64 BlockerSession::pagesVisited() const
{
    if (furthestPage == std::numeric_limits<qint64>::max()) return furthestPage;
    return std::max<qint64>(0, furthestPage + 1);
}

std::optional<double> BlockerSession::elapsedSeconds(const QDateTime& now) const
{
    if (!startedAt) return std::nullopt;
    return std::max(0.0, double(startedAt->msecsTo(now)) / 1000.0);
}
