/*
 * Tests of SessionCoordinator, each built the same way: seed() writes a state file, make() starts
 * a coordinator on it with the fixture's hand-moved clock, and the test drives it through calls
 * such as fireTest, tick, completeActive and postponeActive. Results are checked twice, in memory
 * and in what stored() reads back from disk after waiting for pending saves. Since seed() resets
 * any running coordinator before writing, a test always seeds before it makes. Otherwise the old
 * coordinator's save on its way out would overwrite the seed. Because the clock moves only when a
 * test moves it, grace periods, day boundaries and counted seconds come out exact.
 */
#include "CoordinatorFixture.h"

#include "common/Patience.h"
#include "core/model/ReadingProgress.h"
#include "core/model/SessionRecord.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <atomic>

TEST_F(CoordinatorFixture, FirstStartWritesDefaults)
{
    // No state file exists yet, so every value checked below is a built-in default.
    SessionCoordinator& c = make();
    EXPECT_TRUE(c.books().isEmpty());
    EXPECT_EQ(c.schedule().exactHour, 8);
    EXPECT_EQ(c.goal(), ReadingGoal::time(10));
    EXPECT_EQ(c.speechRate(), 1.0);
    EXPECT_FALSE(c.onboarded());
    EXPECT_TRUE(c.profileName().isEmpty());
    EXPECT_FALSE(c.active());
    // statePath() waits for pending saves first, so this sees the save made at start-up.
    ASSERT_TRUE(QFile::exists(statePath()));
    EXPECT_EQ(stored().goal, ReadingGoal::time(10));
    EXPECT_FALSE(c.libraryNotice());
}

TEST_F(CoordinatorFixture, UserDefaultsAndStateSurviveARestart)
{
    seed({ book(QStringLiteral("A"), 10), book(QStringLiteral("B"), 5) }, [](PersistedState& s) {
        s.speechRate = 3.0; // taken as stored, not clamped
        s.goal = ReadingGoal::time(7);
    });
    // speechRate 3.0 must come back unchanged, since the stored value is taken as is.
    SessionCoordinator& c = make();
    EXPECT_EQ(c.speechRate(), 3.0);
    EXPECT_EQ(c.goal(), ReadingGoal::time(7));
    c.setOnboarded(true);
    c.setProfileName(QStringLiteral("Ada"));
    // The session started here is not restored after the restart: active() is empty again below.
    c.fireTest();
    // make() destroys the old coordinator, whose end saves the onboarded flag and profile name
    // that the new one reads.
    make();
    EXPECT_TRUE(coordinator->onboarded());
    EXPECT_EQ(coordinator->profileName(), QStringLiteral("Ada"));
    ASSERT_EQ(coordinator->books().size(), 2);
    // Books come back in the order they were stored.
    EXPECT_EQ(coordinator->books()[1].book.title, QStringLiteral("B"));
    EXPECT_FALSE(coordinator->active());
    EXPECT_FALSE(coordinator->missedBanner());
}

TEST_F(CoordinatorFixture, UnreadableStateIsKeptAsideAndTheUserToldWhereOnce)
{
    // A file cut off mid-object, which fails to parse at all.
    const QString cut = QStringLiteral("{\"books\":[{\"book\":");
    // Valid JSON whose books field is an object rather than a list, so the shape is rejected even
    // though it parses.
    const QString noList = QStringLiteral(R"({"books":{"book":{"title":"A","format":"pdf"},"text":"t"}})");
    for (const QString& bytes : { cut, noList }) {
        SCOPED_TRACE(bytes.toStdString());
        coordinator.reset();
        // Each round starts from an empty folder, so exactly one set-aside file can be found.
        QDir(base()).removeRecursively();
        QDir().mkpath(base());
        {
            QFile state(QDir(base()).filePath(QStringLiteral("state.json")));
            ASSERT_TRUE(state.open(QIODevice::WriteOnly));
            state.write(bytes.toUtf8());
        }

        SessionCoordinator& c = make();
        EXPECT_TRUE(c.books().isEmpty());
        // The set-aside copy keeps the state file's name plus a suffix; only the prefix is matched
        // here.
        const QStringList aside = QDir(base()).entryList({ QStringLiteral("state.json.unreadable-*") });
        ASSERT_EQ(aside.size(), 1);
        const QString keptAt = QDir(base()).filePath(aside[0]);
        EXPECT_EQ(testsupport::readFile(keptAt), bytes.toUtf8());
        // The notice names the full path where the bytes were kept.
        EXPECT_EQ(c.libraryNotice(),
            QStringLiteral("Your library file could not be read, so Tomelio started with an empty library. "
                           "The file was kept as %1.")
                .arg(keptAt));

        // Saving writes a new file beside the kept one, and the next start has nothing to tell.
        c.setSpeechRate(1.2);
        // The first save after the failed load writes a fresh state.json, leaving the kept copy as
        // it is.
        EXPECT_DOUBLE_EQ(stored().speechRate, 1.2);
        make();
        // The new file reads cleanly, so the next start has no notice to show.
        EXPECT_FALSE(coordinator->libraryNotice());
        EXPECT_EQ(testsupport::readFile(keptAt), bytes.toUtf8());
    }
}

TEST_F(CoordinatorFixture, StartupRepairRemovesDuplicates)
{
    const QString lib = QDir(base()).filePath(QStringLiteral("Library"));
    QDir().mkpath(lib);
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(lib).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // a.epub and b.epub have the same bytes, so their content hashes match.
    write(QStringLiteral("a.epub"), "same bytes");
    write(QStringLiteral("b.epub"), "same bytes");
    write(QStringLiteral("outside.txt"), "keep");
    PersistedBook first = book(QStringLiteral("First"), 3, 0, BookFormat::epub, QStringLiteral("a.epub"));
    PersistedBook byHash
        = book(QStringLiteral("Other title"), 3, 0, BookFormat::epub, QStringLiteral("b.epub"));
    // This one names the very file the first book uses, and is a duplicate even though its format
    // differs.
    PersistedBook sharedFile = book(QStringLiteral("Third"), 3, 0, BookFormat::pdf, QStringLiteral("a.epub"));
    // Its title matches "First" only after trimming spaces and ignoring case.
    PersistedBook byTitle = book(QStringLiteral("  first "), 3, 0, BookFormat::epub);
    // A stored name that climbs out of the library folder is never followed.
    PersistedBook escaping
        = book(QStringLiteral("First"), 3, 0, BookFormat::epub, QStringLiteral("../Library/outside.txt"));
    seed({ first, byHash, sharedFile, byTitle, escaping });
    SessionCoordinator& c = make();
    ASSERT_EQ(c.books().size(), 1);
    EXPECT_EQ(c.books()[0].book.title, QStringLiteral("First"));
    EXPECT_EQ(c.libraryNotice(), QStringLiteral("Removed 4 duplicate copies already in your library."));
    // a.epub stays, because the surviving book names it even though sharedFile also did.
    EXPECT_TRUE(QFile::exists(QDir(lib).filePath(QStringLiteral("a.epub")))); // a kept book names it
    // b.epub is deleted because no remaining book names it.
    EXPECT_FALSE(QFile::exists(QDir(lib).filePath(QStringLiteral("b.epub"))));
    // The escaping book is removed as a duplicate, but the file its name points at is not touched.
    EXPECT_TRUE(QFile::exists(QDir(lib).filePath(QStringLiteral("outside.txt"))));
    // Repair fills in the content hash of the kept book and saves it.
    EXPECT_TRUE(stored().books[0].book.contentHash);

    // With a single duplicate the notice uses the singular form.
    seed({ first, byTitle });
    make();
    EXPECT_EQ(
        coordinator->libraryNotice(), QStringLiteral("Removed 1 duplicate copy already in your library."));
}

TEST_F(CoordinatorFixture, StartupRemovesWhatUnfinishedImportsLeftBehind)
{
    // Each call returns a fresh import folder name that matches the pattern the clean-up looks
    // for.
    auto importFolder
        = [] { return QStringLiteral(".import-") + QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const QString lib = QDir(base()).filePath(QStringLiteral("Library"));
    const PersistedBook kept
        = book(QStringLiteral("Kept"), 3, 0, BookFormat::epub, QStringLiteral("kept.epub"));
    const QString keptId = Json::uuidString(kept.book.id);
    const QString lostId = Json::uuidString(QUuid::createUuid());
    // The hidden folder a book is unpacked into before it is moved in place.
    auto unpacking = [](const QString& id, const char* random) {
        // The random tail varies; only a marker file inside the folder marks it as the app's.
        return QStringLiteral(".EPUB-") + id + QStringLiteral("-partial-") + QLatin1String(random);
    };
    // Files no book of the state names may still be named by a library file set aside or moved
    // away by hand; they stay.
    const QStringList keptFiles = { QStringLiteral("kept.epub"), QStringLiteral("cover-") + keptId,
        QStringLiteral("EPUB-") + keptId + QStringLiteral("/OEBPS/ch1.xhtml"),
        QStringLiteral("notes/own.txt"), QStringLiteral("lost.epub"), QStringLiteral("cover-") + lostId,
        QStringLiteral("EPUB-") + lostId + QStringLiteral("/OEBPS/ch1.xhtml"),
        QStringLiteral("reading-list.txt"), QStringLiteral(".keep"),
        // The user's own folders, named as an import names its hidden folders.
        QStringLiteral(".import-photos/pic.jpg"), importFolder() + QStringLiteral("/own.txt"),
        // And as a book is unpacked, but without the mark an unpacking leaves.
        QStringLiteral(".EPUB-notes/keep.txt"),
        QStringLiteral(".EPUB-") + lostId + QStringLiteral("-partial-Q1w2E3/notes.txt") };
    // A copy is filled in a hidden folder behind a file that holds its name (and that folder's
    // name; an earlier version left it empty), and once moved into place leaves that folder
    // empty; a book folder is unpacked into a hidden folder beside it first, marked as the app's,
    // then moved into place.
    const QString folder = importFolder();
    // An import folder from an older run whose placeholder file was left empty.
    const QString earlier = importFolder();
    // Placeholders, their hidden copies, stray partial files, empty import folders and marked
    // unpacking folders must all be gone after start-up, whichever state file is present.
    const QStringList orphans = { QStringLiteral("placeholder.pdf"),
        folder + QStringLiteral("/placeholder.pdf"), QStringLiteral("earlier.epub"),
        earlier + QStringLiteral("/earlier.epub"), earlier + QStringLiteral("/lost.epub.Xy12Zw"),
        importFolder() + QLatin1Char('/'), unpacking(lostId, "a1B2c3") + QStringLiteral("/OEBPS/ch1.xhtml"),
        unpacking(lostId, "a1B2c3") + QStringLiteral("/.tomelio-unpacking"),
        unpacking(keptId, "Z9y8X7") + QStringLiteral("/mimetype"),
        unpacking(keptId, "Z9y8X7") + QStringLiteral("/.tomelio-unpacking"),
        unpacking(keptId, "e5R6t7") + QLatin1Char('/') };
    // The placeholder holds its import folder's name, and each marker holds its own folder's name.
    // reading-list.txt and .keep are empty too, yet kept, so emptiness alone does not mark a file
    // as a placeholder.
    const QMap<QString, QByteArray> contents
        = { { QStringLiteral("placeholder.pdf"), folder.toLatin1() }, { QStringLiteral("earlier.epub"), {} },
              { QStringLiteral("reading-list.txt"), {} }, { QStringLiteral(".keep"), {} },
              { unpacking(lostId, "a1B2c3") + QStringLiteral("/.tomelio-unpacking"),
                  unpacking(lostId, "a1B2c3").toUtf8() },
              { unpacking(keptId, "Z9y8X7") + QStringLiteral("/.tomelio-unpacking"),
                  unpacking(keptId, "Z9y8X7").toUtf8() } };
    auto lay = [&] {
        // Rewrites every file each round, since the previous round's clean-up removed the orphans.
        for (const QString& name : keptFiles + orphans) {
            const QString path = QDir(lib).filePath(name);
            QDir().mkpath(QFileInfo(path).path());
            // A trailing slash asks for an empty folder, which mkpath has already made.
            if (name.endsWith(QLatin1Char('/'))) continue; // an empty folder
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(contents.value(name, "bytes"));
        }
    };
    auto exists = [&](const QString& name) { return QFileInfo::exists(QDir(lib).filePath(name)); };
    // A truncated state file, so clean-up also runs when loading fails.
    auto unreadable = [&] {
        QDir().mkpath(base());
        QFile state(QDir(base()).filePath(QStringLiteral("state.json")));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("{\"books\":");
    };
    // Clean-up must keep and remove the same files whether the state is unreadable, missing, or
    // names only the kept book.
    const std::pair<const char*, std::function<void()>> states[] = {
        { "unreadable", unreadable },
        { "missing", [&] { QFile::remove(QDir(base()).filePath(QStringLiteral("state.json"))); } },
        { "naming one book", [&] { seed({ kept }); } },
    };
    for (const auto& [what, prepare] : states) {
        SCOPED_TRACE(what);
        coordinator.reset();
        lay();
        prepare();
        // make() waits for libraryCleanUp to finish, so the checks below see its result.
        make();
        for (const QString& name : keptFiles)
            EXPECT_TRUE(exists(name)) << name.toStdString();
        for (const QString& name : orphans)
            EXPECT_FALSE(exists(name)) << name.toStdString();
    }
}

TEST_F(CoordinatorFixture, NewDayResetOfThePostponeIsSignalledAndSaved)
{
    seed({}, [&](PersistedState& s) {
        s.schedule.postponeUsed = true;
        // The last firing was yesterday at midnight, so the first tick today starts a new day.
        s.schedule.lastFireDay = at(0).addDays(-1);
    });
    SessionCoordinator& c = make();
    QSignalSpy changed(&c, &SessionCoordinator::scheduleChanged);
    // The new day clears postponeUsed, emits scheduleChanged and saves.
    c.tick(clock);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(c.schedule().postponeUsed);
    EXPECT_FALSE(stored().schedule.postponeUsed);

    // Later ticks the same day change nothing and say nothing.
    c.tick(clock.addSecs(10));
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(CoordinatorFixture, TickDecisionTable)
{
    struct Case {
        const char* name;
        bool onboarded;
        bool withBooks;
        bool running;
        std::optional<int> pendingSecondsAgo; // none: no pending time
        // A session counts only if it was started by the tick itself.
        bool wantSession, wantSave, wantReminder, wantBanner;
    };
    const Case cases[] = {
        { "not onboarded", false, true, false, 5, false, false, false, false },
        { "empty library", true, false, false, 5, false, false, false, false },
        { "session running", true, true, true, 5, false, false, false, false },
        { "first pending time", true, true, false, std::nullopt, false, true, true, false },
        { "due", true, true, false, 5, true, true, false, false },
        { "due at the grace edge", true, true, false, 60, true, true, false, false },
        { "missed by 61 s", true, true, false, 61, true, true, false, true },
        { "pending in the future", true, true, false, -30, false, false, false, false },
    };
    // Atomic because writeState runs on the saving thread.
    std::atomic<int> saves = 0;
    writeState = [&](const PersistedState& state) -> StateWriter::Result {
        ++saves;
        return LibraryStore(base()).save(state);
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // statePath() waits for pending saves before the file is removed.
        QFile::remove(statePath());
        // Already ticked today, so the new-day reset has nothing to save.
        seed(tc.withBooks ? QList<PersistedBook> { book(QStringLiteral("A"), 10) } : QList<PersistedBook> {},
            [&](PersistedState& s) { s.schedule.lastFireDay = at(0); });
        SessionCoordinator& c = make();
        c.setOnboarded(tc.onboarded);
        if (tc.running) c.fireTest();
        DailySchedule s = c.schedule();
        // A negative value puts the pending time in the future, e.g. -30 gives 09:00:30 against a
        // 09:00 clock.
        if (tc.pendingSecondsAgo) s.pendingFire = clock.addSecs(-*tc.pendingSecondsAgo);
        c.setSchedule(s);
        // The save caused by setSchedule must land before the baseline count is taken.
        c.finishSaving();
        const int before = saves;
        reminder.scheduled.clear();
        const bool wasRunning = c.active().has_value();

        c.tick(clock);

        // In the "session running" case a session was already active, so it does not count as
        // started by the tick.
        EXPECT_EQ(c.active().has_value() && !wasRunning, tc.wantSession);
        c.finishSaving();
        // Compares counts after finishSaving, so a save still queued is not missed.
        EXPECT_EQ(saves != before, tc.wantSave);
        EXPECT_EQ(!reminder.scheduled.isEmpty(), tc.wantReminder);
        EXPECT_EQ(c.missedBanner().has_value(), tc.wantBanner);
        if (tc.wantReminder) {
            // With no pending time at 09:00 and an exact hour of 8, today's 08:00 has passed, so
            // the next firing is 08:00 tomorrow.
            EXPECT_EQ(reminder.scheduled.last(), at(8).addDays(1));
            // A second tick with the same pending time saves and schedules nothing.
            const int saved = saves;
            reminder.scheduled.clear();
            c.tick(clock.addSecs(10));
            c.finishSaving();
            EXPECT_EQ(saves, saved);
            EXPECT_TRUE(reminder.scheduled.isEmpty());
        }
        if (tc.wantSession) {
            EXPECT_EQ(c.active()->bookIndex, 0);
            ASSERT_TRUE(c.liveSession());
            EXPECT_EQ(c.liveSession()->session().phase, BlockerPhase::blurring);
            // A firing stamps lastFireDay with the tick's time.
            EXPECT_EQ(c.schedule().lastFireDay, clock);
        }
    }
    // The coordinator's end may save through writeState, whose lambda refers to the local saves
    // counter. Destroying the coordinator here keeps that save inside the counter's lifetime.
    coordinator.reset();
}

TEST_F(CoordinatorFixture, FiresFirstUnfinishedBook)
{
    // "Done" is at its last page and is skipped; "Open" is bookmarked at page 12.
    seed({ book(QStringLiteral("Done"), 5, 5), book(QStringLiteral("Open"), 50, 12) });
    SessionCoordinator& c = make();
    c.fireTest();
    ASSERT_TRUE(c.active());
    EXPECT_EQ(c.active()->bookIndex, 1);
    EXPECT_EQ(c.active()->startPage, 12);
    // Under the default 10-minute goal the slice is 10 pages long.
    EXPECT_EQ(c.liveSession()->sliceLen(), 10);

    // fireBook refuses while a session runs, a finished book and a bad index.
    const ActiveFiring running = *c.active();
    // The running session is left as it is, not replaced.
    c.fireBook(1, clock);
    EXPECT_EQ(c.active(), running);
    c.completeActive(60, 1);
    // Book 0 is finished, and 7 and -1 are out of range, so none of these three starts a session.
    c.fireBook(0, clock);
    c.fireBook(7, clock);
    c.fireBook(-1, clock);
    EXPECT_FALSE(c.active());

    make();
    // Once every book is finished, fireTest starts nothing and does not touch lastFireDay.
    coordinator->markCompleted(1);
    const auto lastFire = coordinator->schedule().lastFireDay;
    coordinator->fireTest();
    EXPECT_FALSE(coordinator->active());
    EXPECT_EQ(coordinator->schedule().lastFireDay, lastFire);
}

// With every book finished, neither Read now nor a due session can start one: the library says
// why rather than nothing happening, and says it no more once there is a book to read again.
TEST_F(CoordinatorFixture, EveryBookFinishedIsSaidNotSwallowed)
{
    // Both books are at their last page, and today's firing has already happened.
    seed({ book(QStringLiteral("A"), 5, 5), book(QStringLiteral("B"), 8, 8) },
        [&](PersistedState& s) { s.schedule.lastFireDay = at(0); });
    SessionCoordinator& c = make();
    c.setOnboarded(true);
    QSignalSpy told(&c, &SessionCoordinator::nothingToRead);
    // Read now finds no book, so it emits nothingToRead and sets the library notice.
    c.fireTest();
    EXPECT_FALSE(c.active());
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(c.libraryNotice(), QStringLiteral("Every book is finished \u2014 add one to read."));

    // Clearing the notice shows that the due tick sets it again itself.
    c.setLibraryNotice(std::nullopt);
    DailySchedule due = c.schedule();
    due.pendingFire = clock.addSecs(-5);
    c.setSchedule(due);
    c.tick(clock);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(told.size(), 2);
    // The text checked above is the everyBookFinished constant.
    EXPECT_EQ(c.libraryNotice(), SessionCoordinator::everyBookFinished);

    // Resetting a book's progress clears the notice at once, since there is something to read
    // again.
    c.resetProgress(1);
    EXPECT_FALSE(c.libraryNotice());
    c.fireTest();
    ASSERT_TRUE(c.active());
    EXPECT_EQ(c.active()->bookIndex, 1);
    // Now that a book can be read, no further nothingToRead is emitted.
    EXPECT_EQ(told.size(), 2);
}

TEST_F(CoordinatorFixture, CompletionAdvancesTheBookmark)
{
    struct Case {
        ReadingGoal goal;
        qint64 total, current, visited, want;
    };
    // From 0 with a time goal, nothing visited still moves the bookmark to 1. With a pages goal
    // from 70, reading 3 pages advances to the slice end at 80, reading 14 goes on to 84, and from
    // 98 the result is capped at the book's 100 pages.
    const Case cases[] = {
        { ReadingGoal::time(10), 100, 0, 0, 1 },
        { ReadingGoal::time(10), 100, 0, 7, 7 },
        { ReadingGoal::pages(10), 100, 70, 3, 80 },
        { ReadingGoal::pages(10), 100, 70, 14, 84 },
        { ReadingGoal::pages(10), 100, 98, 10, 100 },
    };
    for (const Case& tc : cases) {
        // Each case starts from its own seed, without the previous case's saved state.
        QFile::remove(statePath());
        seed({ book(QStringLiteral("A"), tc.total, tc.current) },
            [&](PersistedState& s) { s.goal = tc.goal; });
        SessionCoordinator& c = make();
        c.setOnboarded(true);
        c.fireTest();
        ASSERT_TRUE(c.active());
        c.completeActive(120.5, tc.visited);
        EXPECT_EQ(c.books()[0].book.currentPage, tc.want)
            << tc.goal.label().toStdString() << " " << tc.visited;
        EXPECT_FALSE(c.active());
        EXPECT_FALSE(c.liveSession());
        EXPECT_EQ(c.completedDays().size(), 1);
        // The seed starts totalSeconds at 0, so the total is this session's 120.5 seconds.
        EXPECT_EQ(c.totalSeconds(), 120.5);
        EXPECT_EQ(stored().books[0].book.currentPage, tc.want);
    }
}

TEST_F(CoordinatorFixture, CompletionRecordsEvenWithoutPagesAndIgnoresBadDurations)
{
    seed({ book(QStringLiteral("A"), 10, 3) });
    SessionCoordinator& c = make();
    // Without a running session, completion records nothing.
    c.completeActive(10, 1); // no session: nothing
    EXPECT_TRUE(c.completedDays().isEmpty());
    c.fireTest();
    // A missing, NaN or infinite duration still records a completed day but adds no seconds.
    c.completeActive(std::nullopt, 0);
    c.fireTest();
    c.completeActive(std::numeric_limits<double>::quiet_NaN(), 0);
    c.fireTest();
    c.completeActive(std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(c.completedDays().size(), 3);
    EXPECT_EQ(c.totalSeconds(), 0.0);
    // All three completions fall on the same day, so the streak is 1.
    EXPECT_EQ(ReadingProgress::currentStreak(c.completedDays(), clock, Calendar(QTimeZone::utc())), 1);
    EXPECT_EQ(stored().completedDays.size(), 3);
}

TEST_F(CoordinatorFixture, Postpone)
{
    seed({ book(QStringLiteral("A"), 30) });
    SessionCoordinator& c = make();
    // Without a session the error is the FireActionError alternative of the variant.
    auto none = c.postponeActive(at(12), clock);
    ASSERT_FALSE(none);
    EXPECT_EQ(std::get<SessionCoordinator::FireActionError>(none.error()),
        SessionCoordinator::FireActionError::noActiveSession);

    c.fireTest();
    const auto running = c.active();
    // At a 09:00 clock, 08:00 is in the past, and 00:01 tomorrow is on another day. Both are
    // refused, and the session is left running.
    for (auto [to, want] : { std::pair { at(8), PostponeError::notInFuture },
             std::pair { at(0, 1).addDays(1), PostponeError::notSameDay } }) {
        auto r = c.postponeActive(to, clock);
        ASSERT_FALSE(r);
        EXPECT_EQ(std::get<PostponeError>(r.error()), want);
        EXPECT_EQ(c.active(), running);
    }
    // 12:00 today is accepted: the session ends, and the new time is saved and handed to the
    // reminder.
    ASSERT_TRUE(c.postponeActive(at(12), clock));
    EXPECT_FALSE(c.active());
    EXPECT_FALSE(c.liveSession());
    EXPECT_EQ(c.schedule().pendingFire, at(12));
    EXPECT_EQ(stored().schedule.pendingFire, at(12));
    EXPECT_EQ(reminder.scheduled.last(), at(12));

    c.fireTest();
    // The one postpone of the day is spent, so the new session keeps running and its own session
    // cannot postpone either.
    auto again = c.postponeActive(at(13), clock);
    ASSERT_FALSE(again);
    EXPECT_EQ(std::get<PostponeError>(again.error()), PostponeError::alreadyUsed);
    EXPECT_TRUE(c.active());
    EXPECT_FALSE(c.liveSession()->session().canPostpone());
}

TEST_F(CoordinatorFixture, PartialProgressAndSwitching)
{
    // A is at page 4 of 40, B is unread, and C is finished.
    seed({ book(QStringLiteral("A"), 40, 4), book(QStringLiteral("B"), 40, 0),
        book(QStringLiteral("C"), 40, 40) });
    SessionCoordinator& c = make();
    c.fireTest();
    const ActiveFiring first = *c.active();
    // A value of 0 leaves the bookmark at 4, while 2 moves it to 7 and saves it.
    c.preservePartialProgress(first, 0);
    EXPECT_EQ(c.books()[0].book.currentPage, 4);
    c.preservePartialProgress(first, 2);
    EXPECT_EQ(c.books()[0].book.currentPage, 7);
    EXPECT_EQ(stored().books[0].book.currentPage, 7);
    c.preservePartialProgress(first, 1); // never moves back
    EXPECT_EQ(c.books()[0].book.currentPage, 7);
    // The largest qint64 is capped at the book's 40 pages.
    c.preservePartialProgress(first, std::numeric_limits<qint64>::max());
    EXPECT_EQ(c.books()[0].book.currentPage, 40);
    // A firing whose index matches no book changes nothing.
    c.preservePartialProgress(ActiveFiring { QUuid::createUuid(), 9, 0, clock }, 3);

    // A is now at 40 and C is finished, so only B counts. Resetting A makes the count 2.
    EXPECT_EQ(c.switchableBooks(), 1);
    c.resetProgress(0);
    EXPECT_EQ(c.switchableBooks(), 2);
    // Ending the blur before switching means the new session starts at its intro.
    c.liveSession()->session().blurFinished(clock);
    c.switchToNextBook();
    ASSERT_TRUE(c.active());
    EXPECT_EQ(c.active()->bookIndex, 1);
    // The switch keeps the firing day but gives the new firing an id of its own.
    EXPECT_EQ(c.active()->firingDay, first.firingDay);
    EXPECT_NE(c.active()->id, first.id);
    EXPECT_EQ(c.liveSession()->session().phase, BlockerPhase::intro);
    c.liveSession()->session().startReading(clock);
    // Once reading has started, a switch starts again with blurring. It wraps past finished C back
    // to A at index 0.
    c.switchToNextBook();
    EXPECT_EQ(c.active()->bookIndex, 0);
    EXPECT_EQ(c.liveSession()->session().phase, BlockerPhase::blurring);
}

// A running session's time and pages are on disk within the keeping interval, as postponing
// would keep them, so an end that saves nothing (kill -9, a power cut) loses no more than that;
// however the session then ends, each second and page is counted once.
TEST_F(CoordinatorFixture, ASessionIsKeptAsItGoes)
{
    using namespace std::chrono_literals;
    const QDateTime start = clock;
    // What a killed process leaves, as a start reads it: the file as the writer last put it, with
    // the session's record beside it, nothing finished.
    const auto onDisk = [this] {
        LibraryStore store(base());
        auto loaded = store.load();
        if (!loaded || !*loaded || !store.digest()) return std::optional<PersistedState>();
        PersistedState state = **loaded;
        SessionRecord::foldBeside(state, store.stateURL(), *store.digest());
        return std::optional<PersistedState>(std::move(state));
    };
    const std::pair<const char*, std::function<void(SessionCoordinator&)>> ends[] = {
        { "the process ends", [](SessionCoordinator&) {} },
        { "Done", [](SessionCoordinator& c) { c.completeActive(90, 4); } },
        { "put off",
            [this](SessionCoordinator& c) {
                // Keeps the page read so far before postponing, as the session screen would.
                c.keepReadOnPage(*c.active(), c.liveSession()->readOnPage());
                ASSERT_TRUE(c.postponeActive(at(12), clock));
            } },
        { "Read now again", [](SessionCoordinator& c) { c.fireTest(); } },
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        clock = start;
        // 50 seconds were already counted before this session.
        seed({ book(QStringLiteral("A"), 100, 20) }, [](PersistedState& s) { s.totalSeconds = 50; });
        SessionCoordinator& c
            = make([](SessionCoordinator::Environment& env) { env.sessionKeepInterval = 20ms; });
        c.fireTest();
        LiveSession& live = *c.liveSession();
        live.session().blurFinished(clock);
        live.session().startReading(clock);
        // 61 seconds of reading, so the expected total on disk is 50 + 61 = 111.
        clock = clock.addSecs(61);
        // Read on from the start page to a view that ends in page 24.
        live.trackAbsolutePage(23, 20, 24);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto state = onDisk();
                return state && state->totalSeconds == 111 && state->books[0].book.currentPage == 24;
            },
            testsupport::patienceMs))
            << "a minute in, the minute and the pages up to 23 are on disk";

        // 29 more seconds make 90 in all. Each way of ending must give 50 + 90 = 140, without
        // counting the first 61 seconds twice.
        clock = clock.addSecs(29);
        end(c);
        const PersistedState state = stored();
        EXPECT_EQ(state.totalSeconds, 140);
        EXPECT_EQ(state.books[0].book.currentPage, 24);
    }
}

// A session whose goal is met counts its day however the app ends before Done: a quit, or kill -9
// once the minute's record is on disk. While the goal panel waits, nobody reads: its time does
// not count.
TEST_F(CoordinatorFixture, AMetGoalCountsItsDayHoweverTheAppEnds)
{
    using namespace std::chrono_literals;
    const QDateTime start = clock;
    const QString statePath = QDir(base()).filePath(QStringLiteral("state.json"));
    // The session record sits beside the state file, at a path derived from it.
    const QString recordPath = SessionRecord::pathBeside(statePath);
    for (const bool killed : { false, true }) {
        SCOPED_TRACE(killed ? "kill -9 after the minute's record" : "a quit");
        clock = start;
        seed({ book(QStringLiteral("A"), 100, 20) }, [](PersistedState& s) {
            s.totalSeconds = 50;
            // A one-minute goal, so 60 seconds of reading meets it.
            s.goal = ReadingGoal::time(1);
        });
        SessionCoordinator& c
            = make([](SessionCoordinator::Environment& env) { env.sessionKeepInterval = 20ms; });
        c.fireTest();
        LiveSession& live = *c.liveSession();
        live.session().blurFinished(clock);
        live.session().startReading(clock);
        // The shown page is 21, read on from 20, with 22 at the end of the view; that is the page
        // the bookmark must reach.
        live.trackShownPage(21, 20, 22);
        clock = clock.addSecs(60);
        // The time is up: the session screen shows the goal panel, which then waits four minutes.
        ASSERT_TRUE(live.session().isDoneEnabled(clock));
        live.setGoalWaiting(true);
        // Four minutes pass with the goal panel waiting. Only the 60 read seconds count, so 50 +
        // 60 = 110.
        clock = clock.addSecs(240);
        QByteArray record;
        if (killed) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return testsupport::readFile(recordPath).contains("completedAt"); },
                    testsupport::patienceMs));
            // Takes the files as they are at this moment, before the coordinator's end can save.
            const QByteArray state = testsupport::readFile(statePath);
            record = testsupport::readFile(recordPath);
            // The files as the kill left them; the coordinator's own end would have saved.
            coordinator.reset();
            // Puts back the captured bytes over whatever the destroyed coordinator saved, as if it
            // had been killed.
            for (const auto& [path, bytes] :
                { std::pair { statePath, state }, std::pair { recordPath, record } }) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }
            // The new coordinator folds in the leftover record on start-up.
            make();
        } else {
            // A normal quit takes the coordinator's own path for ending the process.
            c.endOfProcess();
        }
        PersistedState state = stored();
        ASSERT_EQ(state.completedDays.size(), 1);
        EXPECT_EQ(state.totalSeconds, 110);
        EXPECT_EQ(state.books[0].book.currentPage, 22);
        EXPECT_FALSE(QFileInfo::exists(recordPath)) << "the save that holds it takes the record away";
        // Only the killed case has a captured record to replay.
        if (!killed) continue;
        // A record that outlived the save holding it adds nothing again.
        QFile file(recordPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record);
        file.close();
        make();
        state = stored();
        EXPECT_EQ(state.completedDays.size(), 1);
        EXPECT_EQ(state.totalSeconds, 110);
    }
}

TEST_F(CoordinatorFixture, Header)
{
    // A 10-page goal, with the book at page 12 of 40.
    seed({ book(QStringLiteral("A"), 40, 12) }, [](PersistedState& s) { s.goal = ReadingGoal::pages(10); });
    SessionCoordinator& c = make();
    auto h = c.header(ActiveFiring { QUuid(), 0, 12, clock });
    // Start page 12 is shown one-based as 13, and a 10-page slice ends at 22.
    EXPECT_EQ(h.counter, QString::fromUtf8("Pages 13\u201322 of 40"));
    EXPECT_EQ(h.goalTitle, QStringLiteral("Read 10 pages"));
    // 12 of 40 pages read gives 0.3.
    EXPECT_DOUBLE_EQ(h.fraction, 0.3);
    EXPECT_EQ(h.slice, 10);
    // From page 39 only one page is left, so the counter names a single page.
    EXPECT_EQ(c.header(ActiveFiring { QUuid(), 0, 39, clock }).counter, QStringLiteral("Page 40 of 40"));
    // Changing the goal changes the title of headers built afterwards.
    c.setGoal(ReadingGoal::time(15), clock);
    EXPECT_EQ(
        c.header(ActiveFiring { QUuid(), 0, 12, clock }).goalTitle, QStringLiteral("Read for 15 minutes"));
    // A firing whose book is gone yields an empty header instead of a crash.
    EXPECT_TRUE(c.header(ActiveFiring { QUuid(), 5, 0, clock }).counter.isEmpty());
}

TEST_F(CoordinatorFixture, LiveSessionTracksPages)
{
    // A 5-page goal starting at page 20.
    seed({ book(QStringLiteral("A"), 100, 20) }, [](PersistedState& s) { s.goal = ReadingGoal::pages(5); });
    SessionCoordinator& c = make();
    c.fireTest();
    LiveSession& live = *c.liveSession();
    // totalPages equals the pages goal of 5.
    EXPECT_EQ(live.totalPages(), 5);
    // The start page and the three read on from it, before reading starts.
    live.trackShownPage(23, 20);
    EXPECT_EQ(live.page(), 3);
    EXPECT_EQ(live.furthestRel(), 3);
    EXPECT_EQ(live.session().furthestPage, 0); // not reading yet
    live.session().blurFinished(clock);
    live.session().startReading(clock);
    // A jump shows only where it lands.
    live.trackShownPage(40);
    EXPECT_EQ(live.furthestRel(), 4);
    EXPECT_EQ(live.session().furthestPage, 4);
    EXPECT_EQ(live.readOnPage(), 23);
    // Reading back from there counts the pages it shows; pages shown before count nothing again.
    live.trackShownPage(38, 40);
    live.trackShownPage(21, 20);
    EXPECT_EQ(live.page(), 4);
    EXPECT_EQ(live.furthestRel(), 6);
    EXPECT_EQ(live.session().furthestPage, 6);
    EXPECT_EQ(live.readOnPage(), 23);
    EXPECT_EQ(live.shownPage(), 21);
    // An index past the single book, or a negative one, gives no live session.
    EXPECT_EQ(LiveSession::make(c, 3, 0), nullptr);
    EXPECT_EQ(LiveSession::make(c, -1, 0), nullptr);

    // A finished book gets a one-page slice that a pages goal completes at once.
    c.markCompleted(0);
    c.resetProgress(0);
    c.markCompleted(0);
    // Starting at page 100 of 100 leaves a slice of one page, so the 5-page goal is met as soon as
    // reading starts.
    std::unique_ptr<LiveSession> last(LiveSession::make(c, 0, 100));
    EXPECT_EQ(last->sliceLen(), 1);
    last->session().blurFinished(clock);
    last->session().startReading(clock);
    EXPECT_TRUE(last->session().isDoneEnabled(clock));
}

TEST_F(CoordinatorFixture, ClearingActiveClearsTheLiveSession)
{
    seed({ book(QStringLiteral("A"), 10) });
    SessionCoordinator& c = make();
    c.fireTest();
    // A QPointer turns null once the object it tracks is deleted.
    QPointer<LiveSession> first = c.liveSession();
    c.fireTest(); // replaces the running session
    EXPECT_NE(c.liveSession(), nullptr);
    // Completing the active book clears the firing and the live session with it.
    c.markCompleted(0);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.liveSession(), nullptr);
    // Runs the deferred deletions, after which the replaced session is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}
