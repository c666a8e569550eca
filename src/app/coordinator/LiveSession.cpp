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

void LiveSession::trackShownPage(qint64 page, std::optional<qint64> from, std::optional<qint64> end)
{
    if (page != m_startPage || m_shownPage) m_shownPage = page;
    trackAbsolutePage(page, from, end);
}

void LiveSession::trackAbsolutePage(qint64 page, std::optional<qint64> from, std::optional<qint64> end)
{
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
