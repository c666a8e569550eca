/*
 * Decides how far a finished session moves a bookmark, which unfinished book comes next in a list,
 * and how much time a minutes goal has left and how that is shown.
 */
#include "core/model/SessionProgress.h"

#include <cmath>

namespace SessionProgress {

qint64 completionAdvance(qint64 pagesVisited, const ReadingGoal& goal, qint64 slicePageCount)
{
    // A time goal counts the pages visited, but at least one. A pages goal counts at least its
    // slice, so visiting 3 pages of a 10-page slice advances 10.
    if (goal.kind() == ReadingGoal::Kind::time) return std::max<qint64>(1, pagesVisited);
    return std::max<qint64>({ slicePageCount, pagesVisited, 0 });
}

qint64 consumedPages(const BlockerSession& session, const ReadingGoal& goal)
{
    return completionAdvance(session.pagesVisited(), goal, session.slicePageCount);
}

std::optional<qint64> firstUnfinished(const QList<Book>& books)
{
    for (qsizetype i = 0; i < books.size(); ++i)
        if (books[i].currentPage < books[i].totalPages) return i;
    return std::nullopt;
}

std::optional<qint64> nextUnfinished(qint64 after, const QList<Book>& books)
{
    const qint64 count = books.size();
    // With fewer than two books, there is nothing but `after` to go to.
    if (count < 2) return std::nullopt;
    for (qint64 k = 1; k < count; ++k) {
        // Kept in range first so that the sum cannot overflow and stays non-negative.
        const qint64 index = ((after % count + count) % count + k) % count;
        if (books[index].currentPage < books[index].totalPages) return index;
    }
    return std::nullopt;
}

void recordCompletion(QList<QDateTime>& days, const QDateTime& date)
{
    // Duplicates are kept here; readingDays later collapses them to one per day.
    days.append(date);
}

} // namespace SessionProgress

namespace GoalTime {

std::optional<double> remaining(
    const ReadingGoal& goal, const std::optional<QDateTime>& startedAt, const QDateTime& now)
{
    if (goal.kind() != ReadingGoal::Kind::time) return std::nullopt;
    // A start later than now counts as no time elapsed, and with no start the whole goal remains.
    const double elapsed = startedAt ? std::max(0.0, double(startedAt->msecsTo(now)) / 1000.0) : 0.0;
    return std::max(0.0, double(minutesToSeconds(goal.amount())) - elapsed);
}

QString format(double seconds)
{
    // Anything that is not a sensible count of seconds shows as 0:00 or saturates.
    constexpr double maxSeconds = 9.0e15;
    // Rounds up, so 59.2 seconds shows "1:00" and 125 shows "2:05"; NaN shows "0:00".
    double s = std::isfinite(seconds) ? std::ceil(std::max(0.0, seconds)) : (seconds > 0 ? maxSeconds : 0.0);
    const qint64 total = qint64(std::min(s, maxSeconds));
    return QString::number(total / 60) + QLatin1Char(':') + QString::asprintf("%02d", int(total % 60));
}

} // namespace GoalTime
