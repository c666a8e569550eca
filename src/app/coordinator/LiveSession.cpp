#include "app/coordinator/LiveSession.h"

#include "app/coordinator/SessionCoordinator.h"

LiveSession::LiveSession(ReadingGoal goal, qint64 sliceLen, bool postponeUsed, qint64 startPage,
    std::unique_ptr<ReadAloudController> readAloud, QObject* parent)
    : QObject(parent)
    , m_session(
          BlockerPhase::blurring, goal, std::max<qint64>(sliceLen, 1), 0, false, std::nullopt, postponeUsed)
    , m_readOn(startPage)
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

void LiveSession::setGoalWaiting(bool waiting)
{
    if (waiting == m_waitingSince.has_value()) return;
    const QDateTime now = clock();
    if (waiting) {
        (void)goalMet(now);
        m_waitingSince = now;
        return;
    }
    m_waitedMs += std::max<qint64>(0, m_waitingSince->msecsTo(now));
    m_waitingSince.reset();
}

std::optional<double> LiveSession::readingSeconds(const QDateTime& now) const
{
    const std::optional<double> elapsed = m_session.elapsedSeconds(now);
    if (!elapsed) return std::nullopt;
    qint64 waitedMs = m_waitedMs;
    if (m_waitingSince) waitedMs += std::max<qint64>(0, m_waitingSince->msecsTo(now));
    return std::max(0.0, *elapsed - double(waitedMs) / 1000.0);
}

std::optional<QDateTime> LiveSession::goalMet(const QDateTime& now)
{
    if (m_goalMet) return m_goalMet;
    const bool met = m_session.phase == BlockerPhase::done || m_session.isDoneEnabled(now);
    if (!met) return std::nullopt;
    if (m_session.goal.kind() == ReadingGoal::Kind::time && m_session.startedAt)
        m_goalMet = m_session.startedAt->addSecs(minutesToSeconds(m_session.goal.amount()));
    else
        m_goalMet = now;
    return m_goalMet;
}

void LiveSession::trackShownPage(qint64 page, std::optional<qint64> from, std::optional<qint64> end)
{
    if (page != m_startPage || m_shownPage) m_shownPage = page;
    trackAbsolutePage(page, from, end);
}

void LiveSession::trackAbsolutePage(qint64 page, std::optional<qint64> from, std::optional<qint64> end)
{
    // A page shown while the goal panel waits is reading: the wait so far counts.
    if (m_waitingSince) m_waitingSince = std::max(*m_waitingSince, clock());
    // The session starts on its start page.
    if (!m_shown.count()) m_shown.show(m_startPage, m_startPage);
    m_shown.show(from.value_or(page), page);
    m_readOn.show(from.value_or(page), page, end.value_or(page));
    const qint64 rel = m_shown.count() - 1;
    m_furthestRel = std::max(m_furthestRel, rel);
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
