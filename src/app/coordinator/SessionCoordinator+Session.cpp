#include "app/coordinator/SessionCoordinator.h"

#include "core/model/Durable.h"
#include "core/model/SessionProgress.h"

#include <cmath>

namespace {
QList<Book> booksOf(const QList<LoadedBook>& entries)
{
    QList<Book> books;
    books.reserve(entries.size());
    for (const LoadedBook& entry : entries)
        books.append(entry.book);
    return books;
}

// Where the bookmark goes for reading that goes on from `readOn`: never back, never past the end.
qint64 keptBookmark(const Book& book, qint64 readOn)
{
    return std::max(book.currentPage, std::min(readOn, book.totalPages));
}

// The page after the furthest page read from `startPage`, `furthestRel` pages past it.
qint64 pastFurthest(const Book& book, qint64 startPage, qint64 furthestRel)
{
    if (furthestRel < 1) return book.currentPage;
    // Both terms are at most the book's length apart from the page offset; keep the sum in range.
    return furthestRel >= book.totalPages ? book.totalPages : startPage + furthestRel + 1;
}

// The book as Done leaves it: where reading goes on from, or else moved on by the pages visited
// or a pages goal's slice.
Book afterDone(Book book, const ReadingGoal& goal, qint64 pagesVisited, std::optional<qint64> readOn)
{
    // The pages visited, or a pages goal's slice, can lie past words never shown: where the
    // reading goes on from holds over them.
    if (readOn)
        book.currentPage = keptBookmark(book, *readOn);
    else
        book.advance(SessionProgress::completionAdvance(pagesVisited, goal, Book::slicePageCount(goal, book)));
    return book;
}
} // namespace

void SessionCoordinator::startSession(qint64 index, const QDateTime& now)
{
    // A session replaced by a new one keeps what it read, which may be in this very book.
    keepSessionSoFar();
    const bool unsaved = m_unsaved;
    m_schedule.lastFireDay = now;
    Q_EMIT scheduleChanged();
    // The firing reaches the disk with the session's record, or with the next save.
    m_unsaved = unsaved;
    m_firingUnsaved = true;
    const qint64 startPage = m_books[index].book.currentPage;
    setActive(ActiveFiring { QUuid::createUuid(), index, startPage, now });
    setLiveSession(LiveSession::make(*this, index, startPage));
}

const QString SessionCoordinator::everyBookFinished
    = QStringLiteral("Every book is finished \u2014 add one to read.");

void SessionCoordinator::fire(const QDateTime& now)
{
    if (const auto index = SessionProgress::firstUnfinished(booksOf(m_books))) {
        startSession(*index, now);
        return;
    }
    // A session that cannot come must not vanish without a word: the library says why.
    if (m_books.isEmpty()) return;
    setLibraryNotice(everyBookFinished);
    Q_EMIT nothingToRead();
}

void SessionCoordinator::dropFinishedNotice()
{
    if (m_libraryNotice == everyBookFinished && SessionProgress::firstUnfinished(booksOf(m_books)))
        setLibraryNotice(std::nullopt);
}

void SessionCoordinator::fireTest()
{
    fire(now());
}

void SessionCoordinator::fireBook(qint64 index, const QDateTime& now)
{
    if (m_active || !isBookIndex(index) || m_books[index].isFinished()) return;
    startSession(index, now);
}

void SessionCoordinator::completeActive(
    std::optional<double> elapsed, qint64 pagesVisited, std::optional<qint64> readOn)
{
    if (!m_active) return;
    // Counted whole here: the saves below no longer add what it read so far.
    m_sessionCounted = true;
    if (isBookIndex(m_active->bookIndex)) {
        Book& book = m_books[m_active->bookIndex].book;
        book = afterDone(book, m_goal, pagesVisited, readOn);
        Q_EMIT booksChanged();
    }
    SessionProgress::recordCompletion(m_completedDays, now());
    Q_EMIT completedDaysChanged();
    // A non-finite duration would make every later save fail.
    if (elapsed && std::isfinite(*elapsed) && *elapsed >= 0) {
        m_totalSeconds += *elapsed;
        Q_EMIT totalSecondsChanged();
    }
    m_missedBanner.reset();
    Q_EMIT missedBannerChanged();
    persist();
    setActive(std::nullopt);
}

std::expected<void, std::variant<SessionCoordinator::FireActionError, PostponeError>>
SessionCoordinator::postponeActive(const QDateTime& to, const QDateTime& now)
{
    if (!m_active) return std::unexpected(FireActionError::noActiveSession);
    if (auto postponed = m_schedule.postpone(to, m_active->firingDay, now, calendar()); !postponed)
        return std::unexpected(postponed.error());
    setActive(std::nullopt);
    m_schedule.pendingFire.reset();
    arm(now);
    persist();
    return {};
}

std::expected<void, std::variant<SessionCoordinator::FireActionError, PostponeError>>
SessionCoordinator::checkPostpone(const QDateTime& to, const QDateTime& now) const
{
    if (!m_active) return std::unexpected(FireActionError::noActiveSession);
    DailySchedule trial = m_schedule;
    if (auto postponed = trial.postpone(to, m_active->firingDay, now, calendar()); !postponed)
        return std::unexpected(postponed.error());
    return {};
}

void SessionCoordinator::preservePartialProgress(const ActiveFiring& firing, qint64 furthestRelPage)
{
    if (!isBookIndex(firing.bookIndex)) return;
    keepReadOnPage(firing, pastFurthest(m_books[firing.bookIndex].book, firing.startPage, furthestRelPage));
}

void SessionCoordinator::keepReadOnPage(const ActiveFiring& firing, qint64 readOn)
{
    if (!isBookIndex(firing.bookIndex)) return;
    Book& book = m_books[firing.bookIndex].book;
    const qint64 target = keptBookmark(book, readOn);
    if (book.currentPage >= target) return;
    book.currentPage = target;
    Q_EMIT booksChanged();
    persist();
}

std::optional<SessionCoordinator::SessionSoFar> SessionCoordinator::sessionSoFar() const
{
    if (!m_active || !m_liveSession || m_sessionCounted) return std::nullopt;
    SessionSoFar soFar;
    const double seconds = m_liveSession->readingSeconds(now()).value_or(0);
    if (std::isfinite(seconds)) soFar.seconds = seconds;
    if (isBookIndex(m_active->bookIndex)) {
        soFar.bookIndex = m_active->bookIndex;
        soFar.bookmark = keptBookmark(m_books[soFar.bookIndex].book, m_liveSession->readOnPage());
    }
    return soFar;
}

void SessionCoordinator::keepSessionSoFar()
{
    const auto soFar = sessionSoFar();
    if (!soFar) return;
    m_sessionCounted = true;
    if (soFar->bookIndex >= 0 && m_books[soFar->bookIndex].book.currentPage != soFar->bookmark) {
        m_books[soFar->bookIndex].book.currentPage = soFar->bookmark;
        Q_EMIT booksChanged();
    }
    if (soFar->seconds > 0) {
        m_totalSeconds += soFar->seconds;
        Q_EMIT totalSecondsChanged();
    }
}

void SessionCoordinator::completeMetGoal()
{
    if (!m_active || !m_liveSession || m_sessionCounted) return;
    LiveSession& live = *m_liveSession;
    const QDateTime at = now();
    if (!live.goalMet(at)) return;
    completeActive(live.readingSeconds(at), live.session().pagesVisited(), live.readOnPage());
}

std::optional<SessionRecord> SessionCoordinator::sessionRecord()
{
    const auto soFar = sessionSoFar();
    if (!soFar || !m_schedule.lastFireDay) return std::nullopt;
    SessionRecord record;
    record.firedAt = *m_schedule.lastFireDay;
    record.totalSeconds = m_totalSeconds + soFar->seconds;
    if (soFar->bookIndex >= 0) {
        record.book = m_books[soFar->bookIndex].id();
        record.bookmark = soFar->bookmark;
    }
    // A met goal is kept as Done would count it, should the app end without a word.
    LiveSession& live = *m_liveSession;
    if (const auto met = live.goalMet(now())) {
        record.completedAt = *met;
        if (soFar->bookIndex >= 0)
            record.bookmark = afterDone(m_books[soFar->bookIndex].book, m_goal, live.session().pagesVisited(),
                live.readOnPage())
                                  .currentPage;
    }
    return record;
}

void SessionCoordinator::keepSessionGoing()
{
    if (!m_writer) return;
    // A change the record does not carry is saved whole.
    if (m_unsaved) {
        persist();
        return;
    }
    const auto record = sessionRecord();
    if (!record || record == m_recorded) return;
    m_recorded = record;
    m_writer->note([kept = *record, path = sessionRecordPath(), onDisk = m_onDisk](
                       const std::optional<StateWriter::Result>&) {
        const std::optional<FileDigest> base = onDisk->ownDigest();
        // Without a state file of the app's own there is nothing to add to: the whole state goes.
        return base && Durable::replace(path, kept.encode(*base));
    });
}

qint64 SessionCoordinator::switchableBooks() const
{
    return std::count_if(
        m_books.cbegin(), m_books.cend(), [](const LoadedBook& b) { return !b.isFinished(); });
}

void SessionCoordinator::switchToNextBook()
{
    if (!m_active) return;
    const auto next = SessionProgress::nextUnfinished(m_active->bookIndex, booksOf(m_books));
    if (!next) return;
    const bool wasIntro = m_liveSession && m_liveSession->session().phase == BlockerPhase::intro;
    const qint64 startPage = m_books[*next].book.currentPage;
    setActive(ActiveFiring { QUuid::createUuid(), *next, startPage, m_active->firingDay });
    setLiveSession(LiveSession::make(*this, *next, startPage));
    if (wasIntro && m_liveSession) {
        m_liveSession->session().phase = BlockerPhase::intro;
        m_liveSession->notifySessionChanged();
    }
}

SessionCoordinator::Header SessionCoordinator::header(const ActiveFiring& firing) const
{
    Header h;
    if (!isBookIndex(firing.bookIndex)) return h;
    const Book& book = m_books[firing.bookIndex].book;
    const qint64 cur = book.currentPage;
    const qint64 total = book.totalPages;
    h.fraction = bookProgress(cur, total);
    h.slice = std::max<qint64>(1, Book::slicePageCount(m_goal, book));
    const qint64 start = std::clamp<qint64>(firing.startPage, 0, std::max<qint64>(total - 1, 0));
    const qint64 end = std::min(start + h.slice, total);
    h.counter = end - start > 1 ? QStringLiteral("Pages %1\u2013%2 of %3").arg(start + 1).arg(end).arg(total)
                                : QStringLiteral("Page %1 of %2").arg(start + 1).arg(total);
    if (m_goal.kind() == ReadingGoal::Kind::pages)
        h.goalTitle = QStringLiteral("Read %1 pages")
                          .arg(std::min(m_goal.amount(), std::max<qint64>(total - cur, 0)));
    else
        h.goalTitle = QStringLiteral("Read for %1 minutes").arg(m_goal.amount());
    return h;
}
