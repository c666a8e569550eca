#include "CoordinatorFixture.h"
#include "EpubFixtures.h"
#include "app/coordinator/StateWriter.h"
#include "app/scene/CoordinatorLibrary.h"
#include "common/Patience.h"
#include "common/ReadOnlyFolder.h"
#include "core/model/LibraryGuard.h"
#include "core/model/SessionRecord.h"
#include "features/library/MainView.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

StoreError readOnly()
{
    return StoreError { StoreError::Kind::write, QStringLiteral("Read-only file system") };
}

} // namespace

TEST(StateWriter, WritesInOrderAndOnlyTheNewestOfThoseWaiting)
{
    QSemaphore started, release;
    QList<double> written;
    StateWriter writer([&](const PersistedState& state) -> StateWriter::Result {
        started.release();
        release.acquire();
        written.append(state.totalSeconds);
        if (state.totalSeconds == 2) return std::unexpected(readOnly());
        return {};
    });
    QList<bool> finished;
    writer.onFinished = [&](const StateWriter::Result& result) { finished.append(result.has_value()); };

    auto save = [&](double marker) {
        PersistedState state;
        state.totalSeconds = marker;
        writer.save(std::move(state));
    };
    save(1);
    started.acquire(); // the first is being written
    save(2);
    save(3);
    save(4);
    release.release(2);
    const auto last = writer.waitForIdle();
    EXPECT_EQ(written, (QList<double> { 1, 4 }));
    ASSERT_TRUE(last);
    EXPECT_TRUE(*last);

    save(2);
    started.acquire();
    release.release();
    const auto failed = writer.waitForIdle();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(*failed);
    // The outcomes reach the owner's thread in the order they happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, (QList<bool> { true, true, false }));
}

TEST(StateWriter, DestroyingItWritesWhatIsPending)
{
    QList<double> written;
    {
        StateWriter writer([&](const PersistedState& state) -> StateWriter::Result {
            QThread::msleep(50);
            written.append(state.totalSeconds);
            return {};
        });
        PersistedState state;
        state.totalSeconds = 7;
        writer.save(state);
    }
    EXPECT_EQ(written, QList<double> { 7 });
}

// The texts' copy goes to disk between saves: a save handed over meanwhile waits for one piece,
// and waiting for the writer never waits for the rest.
TEST(StateWriter, IdleWorkYieldsToEachSaveAPieceAtATime)
{
    QSemaphore pieceStarted, pieceRelease;
    QMutex lock;
    QStringList done;
    int pieces = 0;
    auto note = [&](QString what) {
        QMutexLocker locked(&lock);
        done.append(std::move(what));
    };
    {
        StateWriter writer(
            [&](const PersistedState&) -> StateWriter::Result {
                note(QStringLiteral("save"));
                return {};
            },
            // Work without end, its first two pieces held until the test lets them go.
            [&] {
                const int piece = ++pieces;
                if (piece <= 2) {
                    pieceStarted.release();
                    pieceRelease.acquire();
                }
                note(QStringLiteral("piece"));
                return true;
            });
        pieceStarted.acquire();
        writer.save(PersistedState {});
        pieceRelease.release();
        // The save does not wait behind the work still to go.
        const auto saved = writer.waitForIdle();
        ASSERT_TRUE(saved);
        EXPECT_TRUE(*saved);
        {
            QMutexLocker locked(&lock);
            EXPECT_EQ(done, (QStringList { u"piece"_qs, u"save"_qs }));
        }
        pieceStarted.acquire();
        // A writer going away finishes the piece it is on and stops (more may have begun before
        // it was told to), rather than doing all there is.
        pieceRelease.release();
    }
    EXPECT_EQ(done.mid(0, 3), (QStringList { u"piece"_qs, u"save"_qs, u"piece"_qs }));
}

// A state handed over only to be written again is told so, unless a change waited with it: then
// it is the change, which must be written.
TEST(StateWriter, AWriteBackThatWaitedWithAChangeIsAChange)
{
    QSemaphore started, release;
    QList<bool> writeBacks;
    StateWriter writer(
        StateWriter::WriteOrWriteBack([&](const PersistedState&, bool writeBack) -> StateWriter::Result {
            started.release();
            release.acquire();
            writeBacks.append(writeBack);
            return {};
        }),
        {});
    writer.save(PersistedState {}, true);
    started.acquire(); // being written
    writer.save(PersistedState {}, false);
    writer.save(PersistedState {}, true);
    release.release(2);
    writer.waitForIdle();
    writer.save(PersistedState {}, true);
    release.release();
    writer.waitForIdle();
    EXPECT_EQ(writeBacks, (QList<bool> { true, false, true }));
}

struct SavingFixture : CoordinatorFixture {
    std::atomic<bool> failing = false;
    SavingFixture()
    {
        // A slow disk that can be made to refuse writes.
        writeState = [this](const PersistedState& state) -> StateWriter::Result {
            QThread::msleep(100);
            if (failing) return std::unexpected(readOnly());
            LibraryStore store(base());
            return store.save(state);
        };
    }
    double onDisk() { return LibraryStore(base()).load().value().value().speechRate; }
    SessionCoordinator& makeRetrying()
    {
        return make([](auto& env) { env.retryDelay = 200ms; });
    }
    bool noticeWithin(bool shown, std::chrono::milliseconds wait)
    {
        return QTest::qWaitFor(
            [&] { return coordinator->libraryNotice().has_value() == shown; }, int(wait.count()));
    }
};

TEST_F(SavingFixture, QuitAndTeardownWaitForTheLastSave)
{
    SessionCoordinator& c = make();
    c.setSpeechRate(1.2);
    // What the application's quit sends just before its event loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
    EXPECT_DOUBLE_EQ(onDisk(), 1.2);

    coordinator->setSpeechRate(0.8);
    coordinator.reset();
    EXPECT_DOUBLE_EQ(onDisk(), 0.8);
}

TEST_F(CoordinatorFixture, AQuitWritesOnlyWhatIsNotOnDiskYet)
{
    std::atomic<int> saves = 0;
    writeState = [&](const PersistedState& state) -> StateWriter::Result {
        ++saves;
        return LibraryStore(base()).save(state);
    };
    seed({ book(QStringLiteral("A"), 10) });
    SessionCoordinator& c = make();
    auto quit = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"); };
    c.finishSaving();
    ASSERT_EQ(saves, 0);
    quit();
    EXPECT_EQ(saves, 0) << "nothing changed";

    c.setSpeechRate(1.2);
    c.finishSaving();
    saves = 0;
    quit();
    EXPECT_EQ(saves, 0) << "the change was saved when it was made";

    // A session's start notes the day without a save of its own: the quit saves it, once.
    c.fireBook(0, clock);
    ASSERT_TRUE(c.active());
    quit();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(LibraryStore(base()).load().value().value().schedule.lastFireDay, clock);
    quit();
    coordinator.reset();
    EXPECT_EQ(saves, 1);
}

TEST_F(SavingFixture, FailedSaveKeepsTheFileTellsTheUserAndIsRetried)
{
    SessionCoordinator& c = make();
    c.setSpeechRate(1.1);
    c.finishSaving();
    const QByteArray good = testsupport::readFile(statePath());

    failing = true;
    c.setSpeechRate(1.2);
    c.finishSaving();
    QCoreApplication::processEvents();
    EXPECT_EQ(testsupport::readFile(statePath()), good);
    EXPECT_EQ(c.libraryNotice(),
        QStringLiteral("Your library could not be saved anywhere: Could not write the state file: Read-only "
                       "file system. Your changes since the last save are not on disk yet. Tomelio keeps "
                       "trying."));

    // The next change writes the whole state again, and the notice goes once it is saved.
    failing = false;
    c.setSpeechRate(1.3);
    c.finishSaving();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(onDisk(), 1.3);
    EXPECT_FALSE(c.libraryNotice());

    // A failure with no change after it is tried again at quit.
    failing = true;
    c.setSpeechRate(0.9);
    QTest::qWait(300);
    EXPECT_DOUBLE_EQ(onDisk(), 1.3);
    failing = false;
    coordinator.reset();
    EXPECT_DOUBLE_EQ(onDisk(), 0.9);
}

TEST_F(SavingFixture, ImportWhileSavesFailKeepsTheNoticeUntilARetrySucceeds)
{
    SessionCoordinator& c = makeRetrying();
    c.finishSaving();
    failing = true;
    c.setSpeechRate(1.2);
    ASSERT_TRUE(noticeWithin(true, 2s));
    const QString notice = *c.libraryNotice();

    // A successful import clears the library notice from the window; the failure stays, and so
    // does Dismiss.
    QTemporaryDir picks;
    const QString file = picks.filePath(QStringLiteral("kept.epub"));
    fixtures::writeZip(file,
        fixtures::simpleBook({ QStringLiteral("<p>%1</p>").arg(QStringLiteral("word ").repeated(300)) },
            QStringLiteral("<dc:title>Kept</dc:title>")));
    CoordinatorLibrary library(c);
    MainView view(library);
    QCoro::waitFor(view.importFiles({ file }));
    ASSERT_EQ(c.books().size(), 1);
    EXPECT_EQ(c.libraryNotice(), notice);
    c.setLibraryNotice(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.libraryNotice(), notice);

    // The disk recovers: a retry writes the book without any further change.
    failing = false;
    ASSERT_TRUE(noticeWithin(false, 5s));
    const auto stored = LibraryStore(base()).load().value().value();
    ASSERT_EQ(stored.books.size(), 1);
    EXPECT_EQ(stored.books[0].book.title, QStringLiteral("Kept"));
    EXPECT_DOUBLE_EQ(stored.speechRate, 1.2);
}

TEST_F(CoordinatorFixture, UnwritableDataFolderIsReportedAndSavedOnceWritableAgain)
{
    if (ReadOnlyFolder::runsElsewhere()) return;
    SessionCoordinator& c = make([](auto& env) { env.retryDelay = 200ms; });
    c.setSpeechRate(1.1);
    ASSERT_TRUE(c.finishSaving());
    ReadOnlyFolder readOnly(base());
    ASSERT_TRUE(readOnly.failure().isEmpty()) << readOnly.failure().toStdString();

    c.setSpeechRate(1.2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.libraryNotice().has_value(); }, testsupport::patienceMs));
    // The whole library is written beside the folder meanwhile, and the notice says where.
    EXPECT_TRUE(c.libraryNotice()->startsWith(QStringLiteral("Your library could not be saved")));
    EXPECT_TRUE(c.libraryNotice()->contains(base() + QStringLiteral("-state.json.saved")))
        << c.libraryNotice()->toStdString();
    EXPECT_FALSE(c.finishSaving());
    EXPECT_DOUBLE_EQ(LibraryStore(base()).load().value().value().speechRate, 1.1);

    readOnly.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.libraryNotice(); }, testsupport::patienceMs));
    EXPECT_DOUBLE_EQ(LibraryStore(base()).load().value().value().speechRate, 1.2);
    EXPECT_FALSE(QFileInfo::exists(base() + QStringLiteral("-state.json.saved")));
}

// A minute of a session on a large library writes a record of a few hundred bytes beside the
// file, not the library; a minute in which nothing was read writes nothing; the next save holds
// what the record said and takes it away.
TEST_F(CoordinatorFixture, ASessionIsKeptInASmallRecordNotByRewritingTheLibrary)
{
    QList<PersistedBook> books;
    for (int i = 0; i < 200; ++i) {
        PersistedBook b = book(QStringLiteral("Book %1").arg(i), 300, 10);
        b.text = QStringLiteral("words of a page ").repeated(128);
        books.append(b);
    }
    seed(books, [](PersistedState& s) { s.totalSeconds = 50; });
    std::atomic<int> clockReads = 0;
    SessionCoordinator& c = make([&](SessionCoordinator::Environment& env) {
        env.sessionKeepInterval = 20ms;
        env.clock = [&] {
            ++clockReads;
            return clock;
        };
    });
    const QString path = QDir(base()).filePath(QStringLiteral("state.json"));
    const QString record = SessionRecord::pathBeside(path);
    const auto library = FileStamp::of(path);
    ASSERT_TRUE(library);

    c.fireBook(3, clock);
    LiveSession& live = *c.liveSession();
    live.session().blurFinished(clock);
    live.session().startReading(clock);
    clock = clock.addSecs(61);
    live.trackShownPage(12, 10, 13);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, testsupport::patienceMs));
    EXPECT_EQ(FileStamp::of(path), library) << "the library was written again";
    EXPECT_LT(QFileInfo(record).size() * 200, library->size) << QFileInfo(record).size();

    // Nothing read since: each keeping interval passes without a write.
    const auto recorded = FileStamp::of(record);
    const int reads = clockReads;
    ASSERT_TRUE(QTest::qWaitFor([&] { return clockReads > reads + 10; }, testsupport::patienceMs));
    EXPECT_EQ(FileStamp::of(record), recorded);
    EXPECT_EQ(FileStamp::of(path), library);

    const PersistedState state = stored();
    EXPECT_EQ(state.totalSeconds, 111);
    EXPECT_EQ(state.books[3].book.currentPage, 13);
    EXPECT_FALSE(QFileInfo::exists(record));
}

TEST_F(CoordinatorFixture, StartUpSavesOnlyWhatItChanged)
{
    std::atomic<int> saves = 0;
    writeState = [&](const PersistedState& state) -> StateWriter::Result {
        ++saves;
        return LibraryStore(base()).save(state);
    };
    struct Case {
        const char* name;
        QList<PersistedBook> books;
        bool seeded;
        int wantSaves;
    };
    const PersistedBook a = book(QStringLiteral("A"), 10);
    const Case cases[] = {
        { "first launch writes the defaults", {}, false, 1 },
        { "nothing to repair", { a, book(QStringLiteral("B"), 10) }, true, 0 },
        { "a duplicate removed", { a, a }, true, 1 },
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        coordinator.reset();
        QDir(base()).removeRecursively();
        if (tc.seeded) seed(tc.books);
        saves = 0;
        make();
        coordinator->finishSaving();
        EXPECT_EQ(saves, tc.wantSaves);
    }
    coordinator.reset();
}

// Whatever another program does to the state file while the app runs, the app keeps reading
// every book; a session that fires afterwards is recorded with the whole library around it, and a
// quit with nothing left to save writes the library again, so the next start finds all of it.
// A file that holds other bytes and anything of a library is kept aside first and the user told;
// a whole library is offered back at the next start. The same holds where the disk had no room
// for the app's own copy of the file at start.
TEST_F(CoordinatorFixture, WhatAnotherProgramDoesToTheStateFileCostsNothing)
{
    QList<PersistedBook> books;
    for (int i = 0; i < 20; ++i) {
        PersistedBook b = book(QStringLiteral("Book %1").arg(i), 40, i % 7, BookFormat::docx);
        b.text = QStringLiteral("Chapter %1 \"quoted\" words \u00e9\n").arg(i).repeated(2000);
        b.html = QStringLiteral("<p>Chapter %1 of the book</p>").arg(i).repeated(500);
        books.append(b);
    }
    const QDateTime streakDay = clock.addDays(-1);
    auto withStreak = [&](PersistedState& state) { state.completedDays = { streakDay }; };
    // What the file held before the last books were added.
    const QString older = tmp.filePath(QStringLiteral("older.json"));
    seed(books.mid(0, 12), withStreak);
    ASSERT_TRUE(QFile::copy(QDir(base()).filePath(QStringLiteral("state.json")), older));

    auto inPlace = [](const QString& path, const std::function<void(QFile&, const QByteArray&)>& change) {
        QFile f(path);
        const QByteArray bytes = testsupport::readFile(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        change(f, bytes);
    };
    auto keepingTimes = [](const QString& path, const std::function<void()>& change) {
        struct stat before { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        change();
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    enum Kept { nothing, part, whole };
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
        Kept kept = nothing;
    };
    const Case cases[] = {
        { "touched",
            [](const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
            } },
        { "the same bytes written again in place",
            [&](const QString& path) {
                inPlace(path, [](QFile& f, const QByteArray& bytes) { f.write(bytes); });
            } },
        { "an identical file copied over it",
            [](const QString& path) {
                const QByteArray bytes = testsupport::readFile(path);
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(bytes);
            } },
        { "bytes of a text changed in place, keeping size and times",
            [&](const QString& path) {
                keepingTimes(path, [&] {
                    inPlace(path, [](QFile& f, const QByteArray& bytes) {
                        f.seek(bytes.indexOf("Chapter 7 ") + 3);
                        f.write("\"");
                    });
                });
            },
            part },
        { "emptied", [](const QString& path) { ASSERT_TRUE(QFile(path).resize(0)); } },
        { "cut to half",
            [](const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.resize(f.size() / 2));
            },
            part },
        { "removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); } },
        { "an older copy renamed over it",
            [&](const QString& path) {
                const QString copy = path + QStringLiteral(".old");
                ASSERT_TRUE(QFile::copy(older, copy));
                ASSERT_EQ(
                    ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
            },
            whole },
    };
    // Read without waiting for the app, which is what a start after it finds.
    auto onDisk = [&] {
        auto loaded = LibraryStore(base()).load();
        return loaded && *loaded ? **loaded : PersistedState {};
    };
    auto expectWholeLibrary = [&](const PersistedState& state, qsizetype days) {
        EXPECT_EQ(state.completedDays.size(), days);
        ASSERT_EQ(state.books.size(), books.size());
        for (qsizetype i = 0; i < books.size(); ++i) {
            EXPECT_EQ(state.books[i].book.title, books[i].book.title);
            // The session's book has moved on.
            if (i != 3) {
                EXPECT_EQ(state.books[i].book.currentPage, books[i].book.currentPage) << i;
            }
            EXPECT_EQ(state.books[i].text.toString(), books[i].text.toString()) << i;
            EXPECT_EQ(state.books[i].html.toString(), books[i].html.toString()) << i;
        }
    };
    for (const bool ownCopy : { true, false }) {
        for (const bool session : { true, false }) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (session ? ", then a session" : ", then a quit")
                    + (ownCopy ? "" : ", without room for the app's own copy"));
                for (const QString& kept : QDir(base()).entryList({ u"state.json.*"_qs }, QDir::Files))
                    QFile::remove(QDir(base()).filePath(kept));
                seed(books, withStreak);
                // A limit on file size stands in for a disk without room for the copy: the texts
                // are held in memory instead.
                rlimit old {};
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
                const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limited { 4096, old.rlim_max };
                if (!ownCopy) {
                    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
                }
                SessionCoordinator& app = make();
                setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldSignal);
                c.change(QDir(base()).filePath(QStringLiteral("state.json")));

                for (qsizetype i = 0; i < books.size(); ++i) {
                    EXPECT_EQ(
                        app.books()[i].text.read().value_or(u"unreadable"_qs), books[i].text.toString());
                    EXPECT_EQ(
                        app.books()[i].html.read().value_or(u"unreadable"_qs), books[i].html.toString());
                }
                if (session) {
                    app.fireBook(3, clock);
                    ASSERT_TRUE(app.active());
                    app.completeActive(600, 2);
                }
                QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
                QCoreApplication::processEvents();
                EXPECT_EQ(app.libraryNotice().has_value(), c.kept != nothing);
                const QStringList kept = QDir(base()).entryList(
                    { u"state.json.found-*"_qs, u"state.json.partial-*"_qs }, QDir::Files);
                EXPECT_EQ(kept.size(), c.kept != nothing ? 1 : 0);
                expectWholeLibrary(onDisk(), session ? 2 : 1);
                // And a start after it shows them all, and offers back the library kept.
                make();
                EXPECT_EQ(coordinator->books().size(), books.size());
                EXPECT_EQ(coordinator->libraryNotice().has_value(), c.kept != nothing);
                EXPECT_EQ(coordinator->savedBeside().has_value(), c.kept != nothing);
            }
        }
    }
}

// While the app runs, whatever another program does to the state file is undone within seconds,
// with no quit at all: a kill, a crash or a power cut after that finds the whole library. The
// app's own saves are no such change: each outside change costs exactly one save.
TEST_F(CoordinatorFixture, OutsideChangesAreWrittenBackWhileTheAppRuns)
{
    std::atomic<int> saves = 0;
    writeState = [&](const PersistedState& state) -> StateWriter::Result {
        ++saves;
        return LibraryStore(base()).save(state);
    };
    QList<PersistedBook> books;
    for (int i = 0; i < 5; ++i) {
        PersistedBook b = book(QStringLiteral("Book %1").arg(i), 40, i * 3, BookFormat::docx);
        b.text = QStringLiteral("Chapter %1 words \u00e9\n").arg(i).repeated(3000);
        b.html = QStringLiteral("<p>Chapter %1</p>").arg(i).repeated(300);
        books.append(b);
    }
    const QDateTime streakDay = clock.addDays(-1);
    const QString path = QDir(base()).filePath(QStringLiteral("state.json"));
    const QString older = tmp.filePath(QStringLiteral("older.json"));
    seed(books.mid(0, 3), [&](PersistedState& s) { s.completedDays = { streakDay }; });
    ASSERT_TRUE(QFile::copy(path, older));
    seed(books, [&](PersistedState& s) { s.completedDays = { streakDay }; });

    const std::pair<const char*, std::function<void()>> changes[] = {
        { "emptied", [&] { ASSERT_TRUE(QFile(path).resize(0)); } },
        { "cut to half", [&] { ASSERT_TRUE(QFile(path).resize(QFileInfo(path).size() / 2)); } },
        { "garbled",
            [&] {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.write("garbage");
            } },
        { "removed", [&] { ASSERT_TRUE(QFile::remove(path)); } },
        { "an older copy renamed over it",
            [&] {
                ASSERT_TRUE(QFile::copy(older, path + QStringLiteral(".old")));
                ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".old")).constData(),
                              QFile::encodeName(path).constData()),
                    0);
            } },
    };
    // What a start would find now, read without waiting for the app.
    auto whole = [&] {
        auto loaded = LibraryStore(base()).load();
        if (!loaded || !*loaded) return false;
        const PersistedState& state = **loaded;
        if (state.books.size() != books.size() || state.completedDays != QList<QDateTime> { streakDay })
            return false;
        for (qsizetype i = 0; i < books.size(); ++i)
            if (state.books[i].book.currentPage != books[i].book.currentPage
                || state.books[i].text.toString() != books[i].text.toString()
                || state.books[i].html.toString() != books[i].html.toString())
                return false;
        return true;
    };
    SessionCoordinator& app = make();
    ASSERT_EQ(app.books().size(), books.size());
    int wantSaves = 0;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        ++wantSaves;
        EXPECT_TRUE(QTest::qWaitFor(whole, testsupport::patienceMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return saves >= wantSaves; }, testsupport::patienceMs));
        EXPECT_EQ(saves, wantSaves);
    }
    // A change of the app's own is saved once, and is no outside change.
    app.setSpeechRate(1.2);
    ++wantSaves;
    ASSERT_TRUE(app.finishSaving());
    changes[0].second();
    ++wantSaves;
    EXPECT_TRUE(QTest::qWaitFor(whole, testsupport::patienceMs));
    EXPECT_EQ(saves, wantSaves);
    EXPECT_DOUBLE_EQ(LibraryStore(base()).load().value().value().speechRate, 1.2);
}

// A library that cannot be written in its place (a folder stands there, the file or its folder
// may not be written) is written whole beside it, and the user is told where; the next start
// finds it there, says so and gives it back when asked, and it goes once the library is in place
// again. Where even that cannot be written, the quit says that the whole library is lost.
TEST_F(CoordinatorFixture, ALibraryThatCannotBeWrittenInPlaceIsWrittenBesideIt)
{
    if (ReadOnlyFolder::runsElsewhere()) return;
    const QString path = QDir(base()).filePath(QStringLiteral("state.json"));
    const QDateTime streakDay = clock.addDays(-1);
    const QList<PersistedBook> books
        = { book(u"One"_qs, 10, 4), book(u"Two"_qs, 20, 7), book(u"Three"_qs, 30, 0) };
    std::unique_ptr<ReadOnlyFolder> readOnly;
    const std::pair<const char*, std::function<void()>> damages[] = {
        { "a folder in its place",
            [&] {
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QDir().mkdir(path));
            } },
        { "a file that may not be written", [&] { ASSERT_TRUE(QFile::setPermissions(path, {})); } },
        { "a folder that may not be written",
            [&] {
                readOnly = std::make_unique<ReadOnlyFolder>(base());
                ASSERT_TRUE(readOnly->failure().isEmpty()) << readOnly->failure().toStdString();
            } },
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        readOnly.reset();
        coordinator.reset();
        QDir(base()).removeRecursively();
        QFile::remove(base() + QStringLiteral("-state.json.saved"));
        seed(books, [&](PersistedState& s) { s.completedDays = { streakDay }; });
        SessionCoordinator& app = make();
        damage();
        app.setSpeechRate(1.2);
        const StateWriter::Result quit = app.finishSaving();
        ASSERT_FALSE(quit);
        const QString savedAs = quit.error().savedAs;
        ASSERT_FALSE(savedAs.isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return app.libraryNotice().value_or(QString()).contains(savedAs);
        })) << app.libraryNotice().value_or(QString()).toStdString();

        coordinator.reset();
        SessionCoordinator* next = &make();
        ASSERT_EQ(next->savedBeside(), savedAs);
        ASSERT_TRUE(next->libraryNotice());
        EXPECT_TRUE(next->libraryNotice()->contains(savedAs)) << next->libraryNotice()->toStdString();
        if (readOnly) {
            // The library shown cannot be kept aside where no new name can be made: nothing is
            // restored until the folder takes writes again.
            EXPECT_FALSE(next->restoreSavedBeside());
            EXPECT_EQ(next->books().size(), books.size());
            readOnly->release();
            next = &make();
            ASSERT_EQ(next->savedBeside(), savedAs);
        }
        ASSERT_TRUE(next->restoreSavedBeside()) << next->libraryNotice().value_or(QString()).toStdString();
        EXPECT_FALSE(next->savedBeside());
        ASSERT_EQ(next->books().size(), books.size());
        for (qsizetype i = 0; i < books.size(); ++i) {
            EXPECT_EQ(next->books()[i].book.title, books[i].book.title);
            EXPECT_EQ(next->books()[i].book.currentPage, books[i].book.currentPage);
            EXPECT_EQ(next->books()[i].text.toString(), books[i].text.toString());
        }
        EXPECT_EQ(next->completedDays(), QList<QDateTime> { streakDay });
        EXPECT_DOUBLE_EQ(next->speechRate(), 1.2);

        // Once the library is in place, the copy beside it goes.
        ASSERT_TRUE(next->finishSaving());
        EXPECT_FALSE(QFileInfo::exists(savedAs));
        const PersistedState inPlace = stored();
        EXPECT_EQ(inPlace.books.size(), books.size());
        EXPECT_DOUBLE_EQ(inPlace.speechRate, 1.2);
    }

    // Nowhere to write it: the quit says what is really lost.
    coordinator.reset();
    seed(books);
    SessionCoordinator& app = make();
    const LibraryStore& store = app.store();
    ASSERT_TRUE(QFile::remove(path));
    for (const QString& at : QStringList { path } + store.besideURLs())
        ASSERT_TRUE(QDir().mkpath(at));
    app.setSpeechRate(1.2);
    const StateWriter::Result quit = app.finishSaving();
    ASSERT_FALSE(quit);
    EXPECT_TRUE(quit.error().savedAs.isEmpty());
    EXPECT_TRUE(app.whatQuittingLoses().contains(u"whole library"_qs))
        << app.whatQuittingLoses().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return app.libraryNotice().value_or(QString()).contains(
            u"Nothing of your library is on disk now."_qs);
    })) << app.libraryNotice().value_or(QString()).toStdString();
    coordinator.reset();
    for (const QString& at : QStringList { path } + LibraryStore(base()).besideURLs())
        QDir(at).removeRecursively();
}

// A quit while a long book is being imported ends the import where it is: nothing of it stays in
// the library folder, neither the file holding the book's name nor the hidden copy.
TEST_F(CoordinatorFixture, AQuitDuringAnImportLeavesNothingOfIt)
{
    SessionCoordinator& c = make();
    QTemporaryDir picks;
    const QString file = picks.filePath(QStringLiteral("long.epub"));
    QStringList chapters;
    for (int i = 0; i < 400; ++i)
        chapters.append(QStringLiteral("<p>%1</p>").arg(QStringLiteral("word ").repeated(2000)));
    fixtures::writeZip(file, fixtures::simpleBook(chapters, QStringLiteral("<dc:title>Long</dc:title>")));
    const QDir library(c.libraryDir());
    auto left = [&] { return library.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    auto import = c.importBook(file, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(left().size(), 2) << left().join(u' ').toStdString();
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
    EXPECT_EQ(left(), QStringList());

    EXPECT_FALSE(awaitTask(std::move(import)));
    EXPECT_EQ(left(), QStringList());
    EXPECT_TRUE(c.books().isEmpty());
}

// A book or a setting this version cannot read (as a newer one may write) stays in the library
// file through every save and restart, the user is told, and everything else is shown and saved
// as usual; a setting the user sets again is saved as set.
TEST_F(CoordinatorFixture, WhatThisVersionCannotReadStaysInTheFile)
{
    seed({ book(u"First"_qs, 10), book(u"Heard"_qs, 10), book(u"Last"_qs, 10) });
    QByteArray bytes = testsupport::readFile(statePath());
    const qsizetype heard = bytes.indexOf(R"("title":"Heard")");
    ASSERT_GE(heard, 0);
    bytes.replace(bytes.indexOf(R"("format":"epub")", bytes.lastIndexOf("{\"book\"", heard)), 15,
        R"("format":"audiobook")");
    const QByteArray schedule = R"("schedule":{"frequency":"monthly","exactHour":7})";
    bytes.insert(bytes.size() - 1, "," + schedule);
    {
        QFile f(statePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QByteArray entry = bytes.mid(bytes.lastIndexOf("{\"book\"", heard),
        bytes.indexOf("},{\"book\"", heard) + 1 - bytes.lastIndexOf("{\"book\"", heard));
    ASSERT_TRUE(entry.contains("audiobook"));

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "restart");
        SessionCoordinator& app = make();
        ASSERT_EQ(app.books().size(), 2);
        EXPECT_EQ(app.books()[1].book.title, u"Last"_qs);
        EXPECT_EQ(app.books()[1].text.toString(), u"text of Last"_qs);
        ASSERT_TRUE(app.libraryNotice());
        EXPECT_TRUE(app.libraryNotice()->contains(u"\u201cHeard\u201d"_qs))
            << app.libraryNotice()->toStdString();
        EXPECT_TRUE(app.libraryNotice()->contains(u"reading schedule"_qs));
        app.setSpeechRate(1.2);
        ASSERT_TRUE(app.finishSaving());
        const QByteArray saved = testsupport::readFile(statePath());
        EXPECT_TRUE(saved.contains(entry));
        EXPECT_TRUE(saved.contains(schedule));
        EXPECT_DOUBLE_EQ(stored().speechRate, 1.2);
    }
    coordinator->setFirstTime(9, 30, clock);
    ASSERT_TRUE(coordinator->finishSaving());
    const QByteArray saved = testsupport::readFile(statePath());
    EXPECT_TRUE(saved.contains(entry));
    EXPECT_FALSE(saved.contains("monthly"));
    EXPECT_EQ(stored().schedule.exactHour, 9);
}

// A text whose bytes changed in the app's own copy (where the file system shows that copy by a
// name, another program can write into it) costs no save: it comes back from the library file
// when that still holds it, and otherwise only that book loses its text and the user is told.
TEST_F(CoordinatorFixture, AChangedTextCostsNoSave)
{
    for (const bool fileToo : { false, true }) {
        SCOPED_TRACE(fileToo ? "the library file changed too" : "the library file holds the text");
        QDir(base()).removeRecursively();
        PersistedBook marked = book(u"Marked"_qs, 10);
        marked.text = QStringLiteral("marker-0123 and the rest of the words");
        seed({ book(u"First"_qs, 10), marked });
        SessionCoordinator& app = make();
        int changed = 0;
        for (const QFileInfo& fd : QDir(u"/proc/self/fd"_qs).entryInfoList(QDir::Files | QDir::System)) {
            const QString target = fd.symLinkTarget();
            if (!target.startsWith(QDir(base()).absolutePath()) || !target.endsWith(u" (deleted)"_qs))
                continue;
            QFile copy(fd.absoluteFilePath());
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            const qsizetype at = copy.readAll().indexOf("marker-");
            if (at < 0) continue;
            copy.seek(at + 3);
            copy.write("\"");
            ++changed;
        }
        ASSERT_GT(changed, 0);
        if (fileToo) {
            QByteArray bytes = testsupport::readFile(statePath());
            bytes[bytes.indexOf("marker-") + 3] = '"';
            QFile f(statePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        EXPECT_FALSE(app.books()[1].text.read());

        app.setSpeechRate(1.2);
        ASSERT_TRUE(app.finishSaving());
        QCoreApplication::processEvents();
        EXPECT_EQ(app.libraryNotice().has_value(), fileToo);
        if (fileToo) {
            EXPECT_TRUE(app.libraryNotice()->contains(u"\u201cMarked\u201d"_qs))
                << app.libraryNotice()->toStdString();
        }
        const PersistedState state = stored();
        EXPECT_DOUBLE_EQ(state.speechRate, 1.2);
        ASSERT_EQ(state.books.size(), 2);
        EXPECT_EQ(state.books[0].text.toString(), u"text of First"_qs);
        EXPECT_EQ(state.books[1].book.title, u"Marked"_qs);
        EXPECT_EQ(state.books[1].text.toString(), fileToo ? QString() : marked.text.toString());
        EXPECT_EQ(app.books()[1].text.read().value_or(u"unreadable"_qs),
            fileToo ? QString() : marked.text.toString());
    }
}

namespace {

QStringList titlesOf(const QList<PersistedBook>& books)
{
    QStringList titles;
    for (const PersistedBook& b : books)
        titles.append(b.book.title);
    return titles;
}

QStringList titlesOf(const QList<LoadedBook>& books)
{
    QStringList titles;
    for (const LoadedBook& b : books)
        titles.append(b.book.title);
    return titles;
}

PersistedState loadedFrom(const QString& path)
{
    LibraryStore store(QFileInfo(path).path());
    auto loaded = store.loadBeside(path);
    return loaded && *loaded ? **loaded : PersistedState {};
}

} // namespace

// A library written beside the file by an earlier run waits to be offered back: no save made
// meanwhile writes over it, whatever the saving library holds, through a start and another.
// Answering one offer brings the next; whichever library is chosen, the other is kept aside.
TEST_F(CoordinatorFixture, ALibraryWaitingToBeOfferedIsNeverWrittenOver)
{
    if (ReadOnlyFolder::runsElsewhere()) return;
    const QList<PersistedBook> three = { book(u"One"_qs, 10, 4), book(u"Two"_qs, 20), book(u"Three"_qs, 30) };
    const QList<PersistedBook> four = three + QList<PersistedBook> { book(u"Four"_qs, 40) };
    const QString waiting = base() + QStringLiteral("-state.json.saved");
    seed(four);
    ASSERT_TRUE(QFile::rename(statePath(), waiting));
    seed(three);
    ReadOnlyFolder readOnly(base());
    ASSERT_TRUE(readOnly.failure().isEmpty()) << readOnly.failure().toStdString();

    SessionCoordinator& app = make();
    ASSERT_EQ(app.savedBeside(), waiting);
    ASSERT_TRUE(app.savedBesideSummary());
    EXPECT_EQ(app.savedBesideSummary()->books, 4);
    EXPECT_EQ(app.currentSummary().books, 3);
    // A save while the offer waits, and the quit's.
    app.setSpeechRate(1.2);
    const StateWriter::Result saved = app.finishSaving();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().savedAs, waiting);
    EXPECT_EQ(titlesOf(loadedFrom(waiting).books), titlesOf(four));
    const QString newer = saved.error().savedAs;
    EXPECT_DOUBLE_EQ(loadedFrom(newer).speechRate, 1.2);

    // The next start offers the newest; setting it aside offers the one before.
    coordinator.reset();
    EXPECT_EQ(titlesOf(loadedFrom(waiting).books), titlesOf(four));
    SessionCoordinator& next = make();
    ASSERT_EQ(next.savedBeside(), newer);
    next.setSpeechRate(0.9);
    ASSERT_FALSE(next.finishSaving());
    EXPECT_DOUBLE_EQ(loadedFrom(newer).speechRate, 1.2);
    ASSERT_TRUE(next.setSavedBesideAside());
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.savedBeside() == waiting; }, testsupport::patienceMs));
    // The library shown is not in its place, and the folder takes no new name: nothing is restored.
    EXPECT_FALSE(next.restoreSavedBeside());
    EXPECT_EQ(titlesOf(next.books()), titlesOf(three));
    EXPECT_EQ(titlesOf(loadedFrom(waiting).books), titlesOf(four));
    EXPECT_EQ(titlesOf(LibraryStore(base()).load().value().value().books), titlesOf(three));
    readOnly.release();
    ASSERT_TRUE(next.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(three));
    EXPECT_DOUBLE_EQ(stored().speechRate, 0.9);
    EXPECT_EQ(titlesOf(loadedFrom(waiting).books), titlesOf(four));
}

// Another library put in the file's place while the app runs (a backup restored, a copy a sync
// tool brings) is kept aside before the app writes its own, the user is told what it holds, and
// it is offered back; restoring it keeps the library shown before aside in turn.
TEST_F(CoordinatorFixture, AnotherLibraryInTheFilesPlaceIsKeptAndOffered)
{
    const QDateTime streakDay = clock.addDays(-1);
    const QList<PersistedBook> mine
        = { book(u"Mine 1"_qs, 10, 3), book(u"Mine 2"_qs, 10), book(u"Mine 3"_qs, 10) };
    const QList<PersistedBook> theirs = { book(u"Theirs 1"_qs, 10), book(u"Theirs 2"_qs, 10, 5) };
    const QString other = tmp.filePath(QStringLiteral("other"));
    {
        PersistedState state;
        state.books = theirs;
        ASSERT_TRUE(LibraryStore(other).save(state));
    }
    const QByteArray otherBytes = testsupport::readFile(QDir(other).filePath(u"state.json"_qs));
    const std::pair<const char*, std::function<void(const QString&)>> puts[] = {
        { "copied over it",
            [&](const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(otherBytes);
            } },
        { "renamed over it",
            [&](const QString& path) {
                ASSERT_TRUE(QFile::copy(QDir(other).filePath(u"state.json"_qs), path + u".new"_qs));
                ASSERT_EQ(::rename(QFile::encodeName(path + u".new"_qs).constData(),
                              QFile::encodeName(path).constData()),
                    0);
            } },
    };
    for (const auto& [name, put] : puts) {
        SCOPED_TRACE(name);
        coordinator.reset();
        QDir(base()).removeRecursively();
        seed(mine, [&](PersistedState& s) { s.completedDays = { streakDay }; });
        SessionCoordinator& app = make();
        const QString path = QDir(base()).filePath(u"state.json"_qs);
        put(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.savedBeside().has_value(); }, testsupport::patienceMs));
        const QString kept = *app.savedBeside();
        EXPECT_EQ(LibraryGuard::kindOf(kept), LibraryGuard::Kind::found) << kept.toStdString();
        EXPECT_EQ(testsupport::readFile(kept), otherBytes);
        ASSERT_TRUE(app.savedBesideSummary());
        EXPECT_EQ(app.savedBesideSummary()->books, theirs.size());
        ASSERT_TRUE(app.libraryNotice());
        EXPECT_TRUE(app.libraryNotice()->contains(kept)) << app.libraryNotice()->toStdString();
        EXPECT_TRUE(app.libraryNotice()->contains(u"2 books"_qs)) << app.libraryNotice()->toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return titlesOf(stored().books) == titlesOf(mine); }, testsupport::patienceMs));

        // The next start finds both, and offers the one kept.
        coordinator.reset();
        SessionCoordinator& next = make();
        ASSERT_EQ(next.savedBeside(), kept);
        EXPECT_EQ(titlesOf(next.books()), titlesOf(mine));
        ASSERT_TRUE(next.restoreSavedBeside());
        EXPECT_EQ(titlesOf(next.books()), titlesOf(theirs));
        EXPECT_TRUE(next.completedDays().isEmpty());
        ASSERT_TRUE(next.finishSaving());
        EXPECT_EQ(titlesOf(stored().books), titlesOf(theirs));
        EXPECT_FALSE(QFileInfo::exists(kept));
        const QStringList before = QDir(base()).entryList({ u"state.json.kept-*"_qs }, QDir::Files);
        ASSERT_EQ(before.size(), 1);
        const PersistedState keptMine = loadedFrom(QDir(base()).filePath(before[0]));
        EXPECT_EQ(titlesOf(keptMine.books), titlesOf(mine));
        EXPECT_EQ(keptMine.completedDays, QList<QDateTime> { streakDay });
    }
}

// Restoring a library folder from a backup puts another folder at its path: that one is watched
// from then on, and damage in it is repaired like any other, at once or later.
TEST_F(CoordinatorFixture, AFolderPutBackAtItsPathIsWatchedAnew)
{
    QList<PersistedBook> books;
    for (int i = 0; i < 4; ++i)
        books.append(book(QStringLiteral("Book %1").arg(i), 30, i));
    auto copyFolder = [](const QString& from, const QString& to) {
        ASSERT_TRUE(QDir().mkpath(to));
        ASSERT_TRUE(QFile::copy(QDir(from).filePath(u"state.json"_qs), QDir(to).filePath(u"state.json"_qs)));
    };
    const QString real = tmp.filePath(u"real"_qs);
    struct Swap {
        const char* name;
        bool linked; // the folder is a link to one on another disk
        std::function<void()> swap;
    };
    const Swap swaps[] = {
        { "moved away and copied back", false,
            [&] {
                ASSERT_TRUE(QDir().rename(base(), base() + u".old"_qs));
                copyFolder(base() + u".old"_qs, base());
            } },
        { "the link pointed at a copy, as ln -sfn does", true,
            [&] {
                copyFolder(real, real + u".copy"_qs);
                ASSERT_TRUE(QFile::link(real + u".copy"_qs, base() + u".new"_qs));
                ASSERT_EQ(::rename(QFile::encodeName(base() + u".new"_qs).constData(),
                              QFile::encodeName(base()).constData()),
                    0);
            } },
    };
    for (const Swap& tc : swaps) {
        SCOPED_TRACE(tc.name);
        if (tc.linked) {
            ASSERT_TRUE(QDir().mkpath(real));
            ASSERT_TRUE(QFile::link(real, base()));
        }
        seed(books);
        // As a library folder long in use has it: nothing in the folder changes at start.
        ASSERT_TRUE(QDir().mkpath(QDir(base()).filePath(u"Library"_qs)));
        make();
        const QString path = QDir(base()).filePath(u"state.json"_qs);
        const QByteArray mine = testsupport::readFile(path);
        tc.swap();
        for (int damage = 0; damage < 2; ++damage) {
            ASSERT_TRUE(QFile(path).resize(0));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return testsupport::readFile(path) == mine; }, testsupport::patienceMs));
        }
        EXPECT_EQ(titlesOf(stored().books), titlesOf(books));
        coordinator.reset();
        if (tc.linked)
            QFile::remove(base());
        else
            QDir(base()).removeRecursively();
    }
}

// Another program that keeps changing the file costs the app a number of writes that grows with
// the logarithm of the time it goes on, and nothing at all when what it puts there are the
// app's own bytes. Once it stops, the library is written back.
TEST_F(CoordinatorFixture, AnotherWriterThatKeepsChangingTheFileCostsBoundedWork)
{
    std::atomic<int> saves = 0;
    writeState = [&](const PersistedState& state) -> StateWriter::Result {
        ++saves;
        return LibraryStore(base()).save(state);
    };
    QList<PersistedBook> books;
    for (int i = 0; i < 5; ++i)
        books.append(book(QStringLiteral("Book %1").arg(i), 30, i));
    const std::chrono::milliseconds delay = 50ms;
    enum Put { own, damage, changed };
    struct Case {
        const char* name;
        Put put;
    };
    for (const Case& tc : { Case { "the app's own bytes", own }, Case { "damage", damage },
             Case { "the app's own library with one field changed each time", changed } }) {
        SCOPED_TRACE(tc.name);
        for (const QString& kept : QDir(base()).entryList({ u"state.json.*"_qs }, QDir::Files))
            QFile::remove(QDir(base()).filePath(kept));
        seed(books);
        const QString path = QDir(base()).filePath(u"state.json"_qs);
        const QByteArray mine = testsupport::readFile(path);
        SessionCoordinator& app = make([&](auto& env) { env.writeBackDelay = delay; });
        saves = 0;
        auto put = [&](int n) {
            if (tc.put == own) return mine;
            if (tc.put == damage) return QByteArray("{\"books\":[{\"bo");
            PersistedState state;
            state.books = books;
            state.speechRate = 0.5 + 0.01 * n;
            return StateCodec::encode(state).value();
        };
        // Renames a file over it every 100 ms, 30 times.
        int renames = 0;
        QElapsedTimer fight;
        fight.start();
        QTimer writer;
        writer.setInterval(100);
        QObject::connect(&writer, &QTimer::timeout, [&] {
            if (renames == 30) return writer.stop();
            const QString next = path + u".next"_qs;
            QFile f(next);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(put(renames));
            f.close();
            ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
            ++renames;
        });
        writer.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return renames == 30; }, testsupport::patienceMs));
        const int during = saves;
        const double span = double(fight.elapsed()) / double(delay.count());
        if (tc.put == own) {
            EXPECT_EQ(during, 0);
            app.setSpeechRate(1.2);
            ASSERT_TRUE(app.finishSaving());
            EXPECT_EQ(saves, 1);
            continue;
        }
        // Waits of 1, 2, 4… delays between write-backs.
        EXPECT_LE(during, int(std::log2(span + 1)) + 1) << during << " writes over " << span << " delays";
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return testsupport::readFile(path) == mine; }, testsupport::patienceMs));
        // Of the libraries it put there, the newest few are kept.
        const QStringList kept = QDir(base()).entryList({ u"state.json.found-*"_qs }, QDir::Files);
        EXPECT_LE(kept.size(), LibraryGuard::maxKeptInOneRun) << kept.join(u' ').toStdString();
        EXPECT_EQ(kept.isEmpty(), tc.put == damage);
    }
}

namespace {

// Counts the moments "state.json" leaves its folder, moved away or removed, as the kernel reports
// them; a rename over it is no such moment.
class StateFileAbsences {
public:
    explicit StateFileAbsences(const QString& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch
                = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_FROM | IN_DELETE);
    }
    ~StateFileAbsences()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool watching() const { return m_watch >= 0; }
    // Since the last call.
    int count()
    {
        int absences = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return absences;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name) == "state.json") ++absences;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

private:
    int m_fd;
    int m_watch = -1;
};

} // namespace

// The library file is there and whole at every moment: a write-back over another library, and a
// Restore of that library, each keep what they replace under a second name before one rename
// puts the new file in place; a kill at any moment finds a library in place.
TEST_F(CoordinatorFixture, TheFileIsThereAtEveryMomentOfAWriteBackAndARestore)
{
    const QList<PersistedBook> mine = { book(u"Mine 1"_qs, 10, 3), book(u"Mine 2"_qs, 10) };
    const QList<PersistedBook> theirs = { book(u"Theirs 1"_qs, 10, 5) };
    const QString other = tmp.filePath(u"other"_qs);
    {
        PersistedState state;
        state.books = theirs;
        ASSERT_TRUE(LibraryStore(other).save(state));
    }
    seed(mine);
    SessionCoordinator& app = make([](auto& env) { env.writeBackDelay = 50ms; });
    StateFileAbsences absences(base());
    ASSERT_TRUE(absences.watching());
    const QString path = QDir(base()).filePath(u"state.json"_qs);
    ASSERT_TRUE(QFile::copy(QDir(other).filePath(u"state.json"_qs), path + u".new"_qs));
    ASSERT_EQ(
        ::rename(QFile::encodeName(path + u".new"_qs).constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.savedBeside().has_value(); }, testsupport::patienceMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return titlesOf(stored().books) == titlesOf(mine); }, testsupport::patienceMs));
    EXPECT_EQ(absences.count(), 0) << "during the write-back";

    ASSERT_TRUE(app.restoreSavedBeside());
    ASSERT_TRUE(app.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(theirs));
    EXPECT_EQ(absences.count(), 0) << "during the Restore";
    const QStringList kept = QDir(base()).entryList({ u"state.json.kept-*"_qs }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(titlesOf(loadedFrom(QDir(base()).filePath(kept[0])).books), titlesOf(mine));
}

// A Restore goes on only once the library it replaces is kept on disk. Where its folder takes no
// new name, nothing is restored, the user is told why and where each library is, and the library
// shown, its progress and its sessions stay; once the folder takes writes, the Restore keeps it.
TEST_F(CoordinatorFixture, ARestoreOnAReadOnlyFolderKeepsTheLibraryShown)
{
    if (ReadOnlyFolder::runsElsewhere()) return;
    const QDateTime streakDay = clock.addDays(-1);
    const QList<PersistedBook> three
        = { book(u"One"_qs, 10, 4), book(u"Two"_qs, 20, 7), book(u"Three"_qs, 30) };
    QList<PersistedBook> five;
    for (int i = 0; i < 5; ++i)
        five.append(book(QStringLiteral("Other %1").arg(i), 10));
    const QString waiting = base() + u"-state.json.saved"_qs;
    seed(five);
    ASSERT_TRUE(QFile::rename(statePath(), waiting));
    seed(three, [&](PersistedState& s) { s.completedDays = { streakDay }; });
    auto readOnly = std::make_unique<ReadOnlyFolder>(base());
    ASSERT_TRUE(readOnly->failure().isEmpty()) << readOnly->failure().toStdString();

    SessionCoordinator& app = make();
    ASSERT_EQ(app.savedBeside(), waiting);
    EXPECT_FALSE(app.restoreSavedBeside());
    EXPECT_EQ(titlesOf(app.books()), titlesOf(three));
    EXPECT_EQ(app.completedDays(), QList<QDateTime> { streakDay });
    const QString notice = app.libraryNotice().value_or(QString());
    EXPECT_TRUE(notice.contains(u"did not restore"_qs) && notice.contains(waiting)) << notice.toStdString();
    readOnly.reset();
    ASSERT_TRUE(app.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(three));
    EXPECT_EQ(stored().completedDays, QList<QDateTime> { streakDay });
    EXPECT_EQ(titlesOf(loadedFrom(waiting).books), titlesOf(five));

    SessionCoordinator& next = make();
    ASSERT_EQ(next.savedBeside(), waiting);
    ASSERT_TRUE(next.restoreSavedBeside());
    ASSERT_TRUE(next.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(five));
    const QStringList kept = QDir(base()).entryList({ u"state.json.kept-*"_qs }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const PersistedState before = loadedFrom(QDir(base()).filePath(kept[0]));
    EXPECT_EQ(titlesOf(before.books), titlesOf(three));
    EXPECT_EQ(before.books[1].book.currentPage, 7);
    EXPECT_EQ(before.completedDays, QList<QDateTime> { streakDay });
}

// The library a Restore replaced is offered back from the next start, with what differs, and a
// Restore of it undoes the first, which can be undone in turn. A copy gone before it is restored
// restores nothing and says so.
TEST_F(CoordinatorFixture, AKeptLibraryIsOfferedBackAndARestoreUndone)
{
    const QDateTime streakDay = clock.addDays(-1);
    const QList<PersistedBook> mine = { book(u"Mine 1"_qs, 10, 3), book(u"Shared"_qs, 10, 2) };
    const QList<PersistedBook> theirs = { book(u"Theirs 1"_qs, 10), book(u"Shared"_qs, 10, 8) };
    const QString found = QDir(base()).filePath(u"state.json.found-20260101T000000Z"_qs);
    seed(theirs);
    ASSERT_TRUE(QFile::rename(statePath(), found));
    seed(mine, [&](PersistedState& s) { s.completedDays = { streakDay }; });

    SessionCoordinator& app = make();
    ASSERT_EQ(app.savedBeside(), found);
    ASSERT_TRUE(app.restoreSavedBeside());
    ASSERT_TRUE(app.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(theirs));

    SessionCoordinator& next = make();
    ASSERT_TRUE(next.savedBeside());
    EXPECT_EQ(LibraryGuard::kindOf(*next.savedBeside()), LibraryGuard::Kind::kept)
        << next.savedBeside()->toStdString();
    ASSERT_TRUE(next.savedBesideSummary());
    const QString differences = next.savedBesideSummary()->differencesFrom(next.currentSummary()).join(u'\n');
    for (const QString& line : { u"Only in it: \u201cMine 1\u201d."_qs,
             u"Only in yours: \u201cTheirs 1\u201d."_qs, u"Read further in yours: \u201cShared\u201d."_qs,
             u"Sessions completed: 1 in it, 0 in yours."_qs })
        EXPECT_TRUE(differences.contains(line)) << differences.toStdString();
    ASSERT_TRUE(next.restoreSavedBeside());
    EXPECT_EQ(titlesOf(next.books()), titlesOf(mine));
    EXPECT_EQ(next.completedDays(), QList<QDateTime> { streakDay });
    ASSERT_TRUE(next.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(mine));

    SessionCoordinator& third = make();
    ASSERT_TRUE(third.savedBeside());
    EXPECT_EQ(titlesOf(loadedFrom(*third.savedBeside()).books), titlesOf(theirs));
    ASSERT_TRUE(QFile::remove(*third.savedBeside()));
    EXPECT_FALSE(third.restoreSavedBeside());
    EXPECT_EQ(titlesOf(third.books()), titlesOf(mine));
    EXPECT_TRUE(third.libraryNotice().value_or(QString()).contains(u"no longer there"_qs));
    EXPECT_FALSE(third.savedBeside());
}

// Every library kept beside the file, whatever kept it, is offered at each start until the user
// decides, with what differs; a Restore brings it back (of one cut short, what is whole of it) and
// keeps the library shown as one to undo it by, and setting it aside ends its offers. Nothing is
// gone either way: a copy cut short stays as it was under a new name.
TEST_F(CoordinatorFixture, EveryLibraryKeptAsideIsOfferedUntilTheUserDecides)
{
    const QDateTime streakDay = clock.addDays(-1);
    const QList<PersistedBook> mine = { book(u"Mine 1"_qs, 10, 3), book(u"Shared"_qs, 10, 2) };
    const QList<PersistedBook> theirs
        = { book(u"Theirs 1"_qs, 10), book(u"Shared"_qs, 10, 8), book(u"Theirs 2"_qs, 10) };
    PersistedState theirState;
    theirState.books = theirs;
    const QByteArray theirBytes = StateCodec::encode(theirState).value();
    // Cut within its last book: the two before it are whole.
    const QByteArray cutBytes = theirBytes.left(theirBytes.indexOf("Theirs 2") + 4);
    const QString stamp = u"20260101T000000Z"_qs;
    struct Case {
        const char* name;
        QString path;
        bool cut;
    };
    const Case cases[] = {
        { "found", QDir(base()).filePath(u"state.json.found-"_qs + stamp), false },
        { "cut short", QDir(base()).filePath(u"state.json.partial-"_qs + stamp), true },
        { "kept by a Restore", QDir(base()).filePath(u"state.json.kept-"_qs + stamp), false },
        { "saved beside", QDir(base()).filePath(u"state.json.saved"_qs), false },
        { "saved beside, numbered", QDir(base()).filePath(u"state.json.saved.2"_qs), false },
        { "saved beside the folder", base() + u"-state.json.saved"_qs, false },
        { "unreadable", QDir(base()).filePath(u"state.json.unreadable-"_qs + stamp), true },
    };
    const QStringList whole = { u"Theirs 1"_qs, u"Shared"_qs };
    for (const Case& c : cases) {
        for (const bool restore : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (restore ? ", restored" : ", set aside"));
            coordinator.reset();
            QDir(base()).removeRecursively();
            QFile::remove(base() + u"-state.json.saved"_qs);
            seed(mine, [&](PersistedState& s) { s.completedDays = { streakDay }; });
            {
                QFile f(c.path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(c.cut ? cutBytes : theirBytes);
            }
            // Offered at every start until answered.
            for (int start = 0; start < 2; ++start) {
                SessionCoordinator& app = make();
                ASSERT_EQ(app.savedBeside(), c.path);
                ASSERT_TRUE(app.libraryNotice());
                EXPECT_TRUE(app.libraryNotice()->contains(c.path)) << app.libraryNotice()->toStdString();
            }
            SessionCoordinator& app = *coordinator;
            ASSERT_TRUE(app.savedBesideSummary());
            EXPECT_EQ(app.savedBesideSummary()->whole, !c.cut);
            EXPECT_EQ(app.savedBesideSummary()->books, c.cut ? 2 : 3);
            const QString differences
                = app.savedBesideSummary()->differencesFrom(app.currentSummary()).join(u'\n');
            for (const QString& line : { u"Only in it: \u201cTheirs 1\u201d"_qs,
                     u"Only in yours: \u201cMine 1\u201d."_qs, u"Read further in it: \u201cShared\u201d."_qs,
                     u"Sessions completed: 0 in it, 1 in yours."_qs })
                EXPECT_TRUE(differences.contains(line)) << differences.toStdString();

            if (!restore) {
                const auto aside = app.setSavedBesideAside();
                ASSERT_TRUE(aside);
                EXPECT_EQ(testsupport::readFile(*aside), c.cut ? cutBytes : theirBytes);
                make();
                EXPECT_FALSE(coordinator->savedBeside());
                EXPECT_EQ(titlesOf(coordinator->books()), titlesOf(mine));
                continue;
            }
            ASSERT_TRUE(app.restoreSavedBeside());
            EXPECT_EQ(titlesOf(app.books()), c.cut ? whole : titlesOf(theirs));
            ASSERT_TRUE(app.finishSaving());
            EXPECT_EQ(titlesOf(stored().books), c.cut ? whole : titlesOf(theirs));
            // Of one cut short, what was not whole is still there.
            QStringList left = QDir(QFileInfo(c.path).path())
                                   .entryList({ QFileInfo(c.path).fileName() + u'*' }, QDir::Files);
            if (c.cut) {
                ASSERT_EQ(left.size(), 1);
                EXPECT_EQ(testsupport::readFile(QDir(QFileInfo(c.path).path()).filePath(left[0])), cutBytes);
            }
            EXPECT_FALSE(QFileInfo::exists(c.path));

            // The next start offers the library the Restore replaced, and a Restore of it undoes the first.
            SessionCoordinator& next = make();
            ASSERT_TRUE(next.savedBeside());
            EXPECT_EQ(LibraryGuard::kindOf(*next.savedBeside()), LibraryGuard::Kind::kept);
            ASSERT_TRUE(next.restoreSavedBeside());
            EXPECT_EQ(titlesOf(next.books()), titlesOf(mine));
            EXPECT_EQ(next.completedDays(), QList<QDateTime> { streakDay });
        }
    }

    // A library file a start cannot read is kept, and what is whole of it offered at once.
    coordinator.reset();
    QDir(base()).removeRecursively();
    QDir().mkpath(base());
    {
        QFile f(QDir(base()).filePath(u"state.json"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cutBytes);
    }
    SessionCoordinator& app = make();
    EXPECT_TRUE(app.books().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.savedBeside().has_value(); }, testsupport::patienceMs));
    EXPECT_EQ(LibraryGuard::kindOf(*app.savedBeside()), LibraryGuard::Kind::unreadable);
    EXPECT_EQ(testsupport::readFile(*app.savedBeside()), cutBytes);
    ASSERT_TRUE(app.restoreSavedBeside());
    EXPECT_EQ(titlesOf(app.books()), whole);
    ASSERT_TRUE(app.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), whole);
}

// A Restore ended by a kill once it kept the library shown, and done again at the next start,
// keeps that library once: one offer of it, not two of the same.
TEST_F(CoordinatorFixture, ARestoreDoneAgainAfterAKillKeepsTheLibraryOnce)
{
    const QList<PersistedBook> mine = { book(u"Mine 1"_qs, 10, 3) };
    const QList<PersistedBook> theirs = { book(u"Theirs 1"_qs, 10) };
    const QString found = QDir(base()).filePath(u"state.json.found-20260101T000000Z"_qs);
    seed(theirs);
    ASSERT_TRUE(QFile::rename(statePath(), found));
    seed(mine);
    // What the Restore ended by the kill left: the file in place, kept by a second name.
    const QString keptBefore = QDir(base()).filePath(u"state.json.kept-20260102T000000Z"_qs);
    ASSERT_EQ(
        ::link(QFile::encodeName(statePath()).constData(), QFile::encodeName(keptBefore).constData()), 0);

    SessionCoordinator& app = make();
    ASSERT_EQ(app.savedBeside(), found);
    ASSERT_TRUE(app.restoreSavedBeside());
    ASSERT_TRUE(app.finishSaving());
    EXPECT_EQ(titlesOf(stored().books), titlesOf(theirs));
    EXPECT_EQ(QDir(base()).entryList({ u"state.json.kept-*"_qs }, QDir::Files).join(u' ').toStdString(),
        QFileInfo(keptBefore).fileName().toStdString());
    EXPECT_TRUE(app.libraryNotice().value_or(QString()).contains(keptBefore));
    EXPECT_EQ(titlesOf(loadedFrom(keptBefore).books), titlesOf(mine));
}
