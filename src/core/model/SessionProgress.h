#pragma once
// The bookkeeping rules of sessions: pages a finished session counts, which book comes next.
#include "core/model/BlockerSession.h"
#include "core/model/Book.h"

#include <QList>

namespace SessionProgress {
// Pages a completed session moves the bookmark by: the pages visited, and at least the slice
// for a pages goal or one page for a time goal.
qint64 completionAdvance(qint64 pagesVisited, const ReadingGoal& goal, qint64 slicePageCount);
qint64 consumedPages(const BlockerSession& session, const ReadingGoal& goal);
std::optional<qint64> firstUnfinished(const QList<Book>& books);
// The next unfinished book after `after`, going round; never `after` itself.
std::optional<qint64> nextUnfinished(qint64 after, const QList<Book>& books);
void recordCompletion(QList<QDateTime>& days, const QDateTime& date);
} // namespace SessionProgress

// The time left on a minutes goal.
namespace GoalTime {
std::optional<double> remaining(
    const ReadingGoal& goal, const std::optional<QDateTime>& startedAt, const QDateTime& now);
// "m:ss", seconds rounded up; minutes may exceed 59.
QString format(double seconds);
} // namespace GoalTime
