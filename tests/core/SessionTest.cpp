/*
 * Tests the reading session model: BlockerSession's one-way phases and its done rule, the
 * SessionProgress page and book helpers, GoalTime's countdown, and two page trackers. PagesShown
 * counts distinct pages; ReadOnPlace picks where reading resumes. Every instant derives from the
 * fixed UTC start t0, so elapsed seconds are exact.
 */
#include "ModelTestSupport.h"
#include "core/model/PagesShown.h"
#include "core/model/ReadOnPlace.h"
#include "core/model/SessionProgress.h"

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());

// Walks a session from blurring through intro into reading at t0, the only order MovesForwardOnly
// lets through, so timing starts at t0.
BlockerSession reading(ReadingGoal goal, qint64 slice)
{
    BlockerSession s(BlockerPhase::blurring, goal, slice);
    s.blurFinished(t0);
    s.startReading(t0);
    return s;
}

// In UnfinishedBooks a book whose last two arguments are equal counts as finished.
Book book(qint64 total, qint64 current)
{
    return Book(QUuid::createUuid(), QStringLiteral("B"), std::nullopt, BookFormat::pdf, t0, total, current);
}

} // namespace

TEST(BlockerSession, MovesForwardOnly)
{
    BlockerSession s(BlockerPhase::blurring, ReadingGoal::pages(5), 3);
    // startReading is ignored while blurring, and visits are ignored outside reading.
    s.startReading(t0);
    EXPECT_EQ(s.phase, BlockerPhase::blurring);
    s.didVisitPage(2);
    EXPECT_EQ(s.furthestPage, 0);
    s.blurFinished(t0);
    EXPECT_EQ(s.phase, BlockerPhase::intro);
    // A second blurFinished in intro does not advance the phase, and startedAt stays unset until
    // reading begins.
    s.blurFinished(t0);
    s.didVisitPage(2);
    EXPECT_EQ(s.furthestPage, 0);
    EXPECT_FALSE(s.startedAt);
    s.startReading(t0);
    EXPECT_EQ(s.phase, BlockerPhase::reading);
    // A repeated startReading keeps the first start time.
    s.startReading(t0.addSecs(50));
    EXPECT_EQ(s.startedAt, t0);
    s.didVisitPage(-4);
    EXPECT_EQ(s.furthestPage, 0);
    s.didVisitPage(1);
    // With furthest page 1, two pages are visited, short of the goal of 5, so tapDone is refused
    // and the phase stays reading.
    EXPECT_FALSE(s.tapDone(t0));
    EXPECT_EQ(s.phase, BlockerPhase::reading);
    s.didVisitPage(7);
    // pagesVisited is furthest page plus one: page 7 gives 8.
    EXPECT_EQ(s.pagesVisited(), 8);
    EXPECT_TRUE(s.tapDone(t0));
    EXPECT_EQ(s.phase, BlockerPhase::done);
    EXPECT_FALSE(s.tapDone(t0));
    s.didVisitPage(20);
    // After done, visits no longer move furthestPage, and a done session cannot postpone.
    EXPECT_EQ(s.furthestPage, 7);
    EXPECT_FALSE(s.canPostpone());
}

TEST(BlockerSession, DoneRule)
{
    // A pages goal is met by the slice: one visited page meets a slice of 1, though the goal is 5.
    EXPECT_TRUE(reading(ReadingGoal::pages(5), 1).isDoneEnabled(t0));
    // A slice of zero or below is clamped to 1.
    EXPECT_EQ(BlockerSession(BlockerPhase::intro, ReadingGoal::pages(5), 0).slicePageCount, 1);
    EXPECT_EQ(BlockerSession(BlockerPhase::intro, ReadingGoal::pages(5), -4).slicePageCount, 1);

    const BlockerSession timed = reading(ReadingGoal::time(10), 10);
    EXPECT_FALSE(timed.isDoneEnabled(t0.addSecs(599)));
    EXPECT_FALSE(timed.isDoneEnabled(t0.addMSecs(599'999)));
    // A ten-minute goal is reached at exactly 600 s and not a millisecond before.
    EXPECT_TRUE(timed.isDoneEnabled(t0.addSecs(600)));
    BlockerSession intro(BlockerPhase::intro, ReadingGoal::time(10), 10);
    // Outside the reading phase no amount of time enables done.
    EXPECT_FALSE(intro.isDoneEnabled(t0.addSecs(10'000)));
    EXPECT_FALSE(intro.timeReached(t0.addSecs(10'000)));
    // An absurd goal never overflows into "done".
    EXPECT_FALSE(
        reading(ReadingGoal::time(std::numeric_limits<qint64>::max()), 1).isDoneEnabled(t0.addYears(100)));
}

TEST(BlockerSession, ElapsedAndPostpone)
{
    BlockerSession s(BlockerPhase::intro, ReadingGoal::time(5), 4, 0, false, std::nullopt, true);
    EXPECT_FALSE(s.elapsedSeconds(t0));
    EXPECT_FALSE(s.canPostpone());
    s.startReading(t0);
    // A clock before the start gives 0 elapsed rather than a negative value; milliseconds are
    // kept, giving 1.5.
    EXPECT_EQ(s.elapsedSeconds(t0.addSecs(-30)), 0.0);
    EXPECT_EQ(s.elapsedSeconds(t0.addMSecs(1500)), 1.5);
    // A session built in the reading phase with default arguments can postpone.
    EXPECT_TRUE(BlockerSession(BlockerPhase::reading, ReadingGoal::time(5), 1).canPostpone());
}

TEST(SessionProgress, ConsumedPages)
{
    struct Case {
        ReadingGoal goal;
        qint64 slice, furthest, want;
    };
    // A time goal counts furthest page plus one (4 gives 5). A pages goal counts at least the goal
    // (3 gives 10), or furthest plus one past it (12 gives 13).
    for (auto c : { Case { ReadingGoal::time(10), 10, 0, 1 }, Case { ReadingGoal::time(10), 10, 4, 5 },
             Case { ReadingGoal::pages(10), 10, 3, 10 }, Case { ReadingGoal::pages(10), 10, 12, 13 } }) {
        BlockerSession s = reading(c.goal, c.slice);
        s.didVisitPage(c.furthest);
        EXPECT_EQ(SessionProgress::consumedPages(s, c.goal), c.want) << c.furthest;
    }
    BlockerSession huge = reading(ReadingGoal::time(10), 1);
    huge.furthestPage = std::numeric_limits<qint64>::max();
    // The largest page number must not overflow when one is added.
    EXPECT_EQ(SessionProgress::consumedPages(huge, huge.goal), std::numeric_limits<qint64>::max());
}

TEST(SessionProgress, UnfinishedBooks)
{
    const QList<Book> books { book(5, 1), book(5, 5), book(5, 2) };
    EXPECT_EQ(SessionProgress::firstUnfinished(books), 0);
    EXPECT_FALSE(SessionProgress::firstUnfinished({}));
    EXPECT_FALSE(SessionProgress::firstUnfinished({ book(3, 3) }));
    struct Case {
        qint64 after;
        std::optional<qint64> want;
    };
    // nextUnfinished never returns the index it starts from. After 0 it gives 2 and after 2 it
    // wraps to 0; -1 gives 0 and 7 gives 2.
    for (auto c : { Case { 0, 2 }, Case { 2, 0 }, Case { 1, 2 }, Case { -1, 0 }, Case { 7, 2 } })
        EXPECT_EQ(SessionProgress::nextUnfinished(c.after, books), c.want) << c.after;
    // A lone unfinished book, or one beside a finished book, yields nothing after itself.
    EXPECT_FALSE(SessionProgress::nextUnfinished(0, { book(5, 1) }));
    EXPECT_FALSE(SessionProgress::nextUnfinished(0, { book(5, 1), book(5, 5) }));

    QList<QDateTime> days { t0 };
    // recordCompletion appends even when the same instant is already listed.
    SessionProgress::recordCompletion(days, t0);
    EXPECT_EQ(days.size(), 2);
}

TEST(GoalTime, RemainingAndFormat)
{
    const ReadingGoal ten = ReadingGoal::time(10);
    // A pages goal has no remaining time at all.
    EXPECT_FALSE(GoalTime::remaining(ReadingGoal::pages(5), t0, t0));
    EXPECT_EQ(GoalTime::remaining(ten, std::nullopt, t0), 600.0);
    EXPECT_EQ(GoalTime::remaining(ten, t0, t0.addSecs(30)), 570.0);
    EXPECT_EQ(GoalTime::remaining(ten, t0, t0.addSecs(700)), 0.0);
    // Before any start, or with a start later than now, the full ten minutes remain; the result is
    // clamped at 0 once time runs out.
    EXPECT_EQ(GoalTime::remaining(ten, t0.addSecs(100), t0), 600.0);
    struct Case {
        double seconds;
        const char* want;
    };
    // Seconds round up (59.2 gives 1:00) and minutes are never folded into hours (3725 gives
    // 62:05). Negative and NaN read as 0:00.
    for (auto c : { Case { 0, "0:00" }, Case { 59.2, "1:00" }, Case { 61, "1:01" }, Case { 600, "10:00" },
             Case { -3, "0:00" }, Case { 3725, "62:05" }, Case { std::nan(""), "0:00" } })
        EXPECT_EQ(GoalTime::format(c.seconds), QString::fromLatin1(c.want)) << c.seconds;
    EXPECT_FALSE(GoalTime::format(std::numeric_limits<double>::infinity()).isEmpty());
    // Infinity and huge values must still give text, and never a negative one.
    EXPECT_FALSE(GoalTime::format(1e300).startsWith(QLatin1Char('-')));
}

// Each page counts once however the moves that show it overlap, touch or come back.
TEST(PagesShown, CountsEachPageOnce)
{
    using Move = std::pair<qint64, qint64>;
    // A move adds every page between its ends inclusive, in either direction, and overlapping or
    // touching moves never count a page twice. The far-apart pair at both ends of the qint64 range
    // gives 3 without overflow.
    const struct {
        const char* name;
        QList<Move> moves;
        qint64 count;
    } cases[] = {
        { "reading on", { { 0, 0 }, { 0, 3 }, { 3, 5 } }, 6 },
        { "reading back", { { 9, 9 }, { 9, 7 }, { 7, 4 } }, 6 },
        { "a landing alone", { { 0, 0 }, { 99, 99 } }, 2 },
        { "end then back to the start", { { 0, 0 }, { 9, 9 }, { 9, 6 }, { 6, 3 }, { 3, 0 } }, 10 },
        { "end, back to the start, reading on to the end",
            { { 0, 0 }, { 9, 9 }, { 9, 5 }, { 5, 0 }, { 0, 5 }, { 5, 9 } }, 10 },
        { "a note and back", { { 0, 2 }, { 9, 9 }, { 2, 2 } }, 4 },
        { "back over what was read", { { 0, 4 }, { 4, 1 }, { 1, 4 } }, 5 },
        { "runs that touch", { { 0, 1 }, { 5, 6 }, { 2, 4 } }, 7 },
        { "a run that swallows others", { { 2, 2 }, { 4, 4 }, { 8, 8 }, { 1, 9 } }, 9 },
        { "a link, reading on, a look back", { { 0, 1 }, { 60, 60 }, { 60, 63 }, { 30, 30 } }, 7 },
        { "far apart",
            { { std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min() },
                { std::numeric_limits<qint64>::max() - 1, std::numeric_limits<qint64>::max() } },
            3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PagesShown shown;
        for (const auto& [from, to] : c.moves)
            shown.show(from, to);
        EXPECT_EQ(shown.count(), c.count);
        // Both ends of every move must be recorded as shown.
        for (const auto& [from, to] : c.moves)
            EXPECT_TRUE(shown.contains(from) && shown.contains(to));
    }
}

// Reading goes on from the first page not wholly shown in the stretch the view was last in that
// went on from the start, or that reading went on forward in from where a jump landed; a stretch
// only looked at, or one with a gap before it, never carries the place over what was not shown.
TEST(ReadOnPlace, GoesOnFromTheFirstPageNotWhollyShownWithoutSkippingAWord)
{
    // The view's first page went from the first to the second, and it ends in the third.
    struct Move {
        qint64 from;
        qint64 to;
        qint64 end;
    };
    // "A link, reading on": the landing at 30 reads on to 33, so the place is that move's end, 35.
    // A later lone landing on a note does not move it. "Reading on, then back" keeps 5, because
    // stepping back never pulls the place down. "Reading before the start" keeps 10, because
    // reading on from a page before the start does not carry the place.
    const struct {
        const char* name;
        qint64 start;
        QList<Move> moves;
        qint64 place;
    } cases[] = {
        { "not moved", 10, { { 10, 10, 12 } }, 12 },
        { "reading on", 0, { { 0, 0, 2 }, { 0, 3, 5 }, { 3, 5, 7 } }, 7 },
        { "reading on, then back", 0, { { 0, 3, 5 }, { 3, 1, 3 } }, 5 },
        { "a page taller than the view", 4, { { 4, 4, 4 }, { 4, 4, 4 } }, 4 },
        { "the end peeked at, read back", 0, { { 0, 0, 2 }, { 59, 59, 60 }, { 59, 57, 59 }, { 57, 55, 57 } },
            2 },
        { "the end peeked at, read back and on to the end again", 0,
            { { 0, 0, 2 }, { 59, 59, 60 }, { 59, 55, 57 }, { 55, 59, 60 } }, 2 },
        { "the end peeked at, back to the start and read through", 0,
            { { 0, 0, 2 }, { 59, 59, 60 }, { 0, 0, 2 }, { 0, 30, 32 }, { 30, 58, 60 } }, 60 },
        { "read back from the end to the start", 0,
            { { 0, 0, 2 }, { 59, 59, 60 }, { 59, 30, 32 }, { 30, 1, 3 } }, 60 },
        { "read back from a jump to a page left partly shown", 0,
            { { 0, 0, 2 }, { 30, 30, 32 }, { 30, 2, 4 } }, 2 },
        { "a landing on the page the view ended in", 0, { { 0, 0, 3 }, { 5, 5, 7 }, { 3, 3, 5 } }, 3 },
        { "a link, reading on", 0, { { 0, 0, 2 }, { 30, 30, 32 }, { 30, 33, 35 } }, 35 },
        { "a link, reading on, a note looked at", 0,
            { { 0, 0, 2 }, { 30, 30, 32 }, { 30, 33, 35 }, { 58, 58, 59 } }, 35 },
        { "a note and back", 0, { { 0, 2, 4 }, { 58, 58, 59 }, { 2, 2, 4 } }, 4 },
        { "a note read on and back", 0, { { 0, 2, 4 }, { 58, 58, 59 }, { 58, 59, 60 }, { 2, 2, 4 } }, 4 },
        { "a long drag back, reading on", 0, { { 0, 20, 22 }, { 5, 5, 7 }, { 5, 8, 10 } }, 22 },
        { "reading before the start", 10, { { 10, 10, 12 }, { 3, 3, 5 }, { 3, 6, 8 } }, 10 },
        { "a voice reading on", 0, { { 0, 0, 0 }, { 0, 1, 1 }, { 1, 2, 2 } }, 2 },
        { "far apart", std::numeric_limits<qint64>::min(),
            { { std::numeric_limits<qint64>::max() - 1, std::numeric_limits<qint64>::max() - 1,
                std::numeric_limits<qint64>::max() } },
            std::numeric_limits<qint64>::min() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The place starts at the start page; "not moved" shows one move from it ending in page
        // 12, which becomes the place.
        ReadOnPlace place(c.start);
        for (const Move& m : c.moves)
            place.show(m.from, m.to, m.end);
        EXPECT_EQ(place.place(), c.place);
    }
}
