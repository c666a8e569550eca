/*
 * Tests the self-test run by the smoke check. Each fixture file imports through a
 * SessionCoordinator with pages and text, and the postpone target is checked to stay on the firing
 * day. Full runs of Smoke::check use a fixed UTC clock and must report their lines and status,
 * then leave their temporary folder empty. runCheck points TMPDIR at a folder the test owns for
 * the length of the run, so anything the check leaves behind would show up there.
 */
#include "app/selftest/Smoke.h"
#include "app/CoordinatorFixture.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The source folder, given at build time, which holds Tests/Fixtures.
const QString sourceRoot = QStringLiteral(TOMELIO_SOURCE_DIR);

Calendar utcCalendar()
{
    return Calendar(QTimeZone::utc());
}

QDateTime utc(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 5, 4), QTime(hour, minute, second), QTimeZone::utc());
}

// Runs the self-test to its end with a fixed clock, its temporary folder under `temp`.
Smoke::Outcome runCheck(const QString& root, const QDateTime& now, const QString& temp)
{
    // TMPDIR is saved and put back after the run, so only the check itself places its temporary
    // folder under `temp`.
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.toLocal8Bit());
    Smoke::Options options;
    options.root = root;
    options.clock = [now] { return now; };
    options.calendar = utcCalendar;
    // Blocks until the check's coroutine finishes and returns its outcome.
    Smoke::Outcome outcome = QCoro::waitFor(Smoke::check(options));
    qputenv("TMPDIR", oldTemp);
    return outcome;
}

} // namespace

TEST(SmokeFixtures, EachImportsWithPagesAndText)
{
    QTemporaryDir tmp;
    QSettings defaults(tmp.filePath("defaults.ini"), QSettings::IniFormat);
    SessionCoordinator::Environment env;
    env.defaults = &defaults;
    // No scheduler runs while the fixtures are imported.
    env.startScheduler = false;
    SessionCoordinator coordinator(LibraryStore(tmp.filePath("Tomelio")), env);
    struct Case {
        const char* file;
        BookFormat format;
    };
    for (const Case& c : { Case { "sample.epub", BookFormat::epub }, Case { "test.pdf", BookFormat::pdf },
             Case { "headed.docx", BookFormat::docx } }) {
        SCOPED_TRACE(c.file);
        const auto result = awaitTask(
            coordinator.importBook(QDir(sourceRoot).filePath(QStringLiteral("Tests/Fixtures/") + c.file)));
        ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
        const LoadedBook& book = *result;
        EXPECT_EQ(book.book.format, c.format);
        EXPECT_GE(book.book.totalPages, 1);
        EXPECT_FALSE(book.text.toString().trimmed().isEmpty());
    }
    // The EPUB is long enough that its first session leaves pages to read.
    EXPECT_GT(coordinator.books().at(0).book.totalPages, 1);
}

TEST(Smoke, PostponeTargetStaysOnTheFiringDay)
{
    struct Case {
        QDateTime now;
        QDateTime target;
    };
    // The target is one hour after now, capped at 23:59. With under a minute left, it is halfway
    // to midnight: 23:59:30 has 30 seconds left, so the target is 23:59:45.
    for (const Case& c : {
             Case { utc(10, 0), utc(11, 0) },
             Case { utc(22, 59), utc(23, 59) },
             Case { utc(23, 30), utc(23, 59) },
             // Under a minute left: halfway to midnight.
             Case { utc(23, 59, 30), utc(23, 59, 45) },
         }) {
        SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(Smoke::postponeTarget(c.now, utcCalendar()), c.target);
    }
}

TEST(Smoke, PassesInTheLastHourOfTheDayAndLeavesNothingBehind)
{
    QTemporaryDir temp;
    // The key is removed from the real settings first, so the check at the end shows the run never
    // wrote it there.
    QSettings().remove(QStringLiteral("tomelio.onboarded"));
    // At 23:40 the run falls in the day's last hour, where the postpone target is capped at 23:59.
    const Smoke::Outcome outcome = runCheck(sourceRoot, utc(23, 40), temp.path());
    ASSERT_EQ(outcome.lines.size(), 2) << outcome.lines.join('\n').toStdString();
    EXPECT_TRUE(outcome.lines[0].startsWith(QStringLiteral("SMOKE readaloud chunks=")))
        << outcome.lines[0].toStdString();
    EXPECT_EQ(outcome.lines[1], QStringLiteral("SMOKE PASS pages=5 streak=1 total=600s"));
    EXPECT_EQ(outcome.status, 0);
    // Its state file, library folder and user defaults went with its temporary folder.
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("tomelio.onboarded")));
}

// Run outside the source folder, the check names the file it lacks and where to run it instead.
TEST(Smoke, MissingFixturesFailNamingTheFile)
{
    QTemporaryDir temp;
    QTemporaryDir empty;
    // An empty root holds no fixtures. The single line names the missing file under that root, and
    // the status is 1.
    const Smoke::Outcome outcome = runCheck(empty.path(), utc(9, 0), temp.path());
    EXPECT_EQ(outcome.lines,
        QStringList {
            QStringLiteral("SMOKE FAIL no test file %1/Tests/Fixtures/sample.epub. Run tomelio --smoke "
                           "in the source folder, which holds Tests/Fixtures.")
                .arg(empty.path()) });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
