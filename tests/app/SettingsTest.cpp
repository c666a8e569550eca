/*
 * Tests the coordinator's setters for reminder times, frequency, goal, onboarding answers, library
 * removal, listening positions, speech settings and import file names. Each case builds a
 * coordinator through the fixture and calls setters with valid and out-of-range values. It then
 * checks both the in-memory state and what stored() reads back from disk. A refused value must
 * leave the saved file and the reminder list untouched.
 */
#include "CoordinatorFixture.h"

TEST_F(CoordinatorFixture, TimeSettersRefuseImpossibleTimes)
{
    seed({ book(QStringLiteral("A"), 10) });
    SessionCoordinator& c = make();
    // These are the saved file's bytes before the bad calls; comparing them afterwards proves that
    // the refused times wrote nothing.
    const QByteArray before = testsupport::readFile(statePath());
    for (auto [h, m] :
        { std::pair { 24, 0 }, std::pair { 8, 60 }, std::pair { -1, 0 }, std::pair { 8, -5 } }) {
        c.setFirstTime(h, m, clock);
        c.setSecondTime(h, m, clock);
    }
    EXPECT_EQ(testsupport::readFile(statePath()), before);
    EXPECT_TRUE(reminder.scheduled.isEmpty());

    // An override is set first, to show that a new first time clears it. The expected fire is the
    // next day's 6:45, so the fixture clock lies past 6:45 on its own day.
    c.setNextTime(at(15), clock);
    c.setFirstTime(6, 45, clock);
    EXPECT_EQ(c.schedule().exactHour, 6);
    EXPECT_EQ(c.schedule().exactMinute, 45);
    EXPECT_FALSE(c.schedule().nextOverride);
    EXPECT_EQ(stored().schedule.pendingFire, at(6, 45).addDays(1));
    EXPECT_EQ(reminder.scheduled.last(), at(6, 45).addDays(1));
}

TEST_F(CoordinatorFixture, NextTimeAndOverride)
{
    SessionCoordinator& c = make();
    // Both a time equal to the clock and one a minute before it are refused, so no override is
    // set.
    c.setNextTime(clock, clock);
    c.setNextTime(clock.addSecs(-60), clock);
    EXPECT_FALSE(c.schedule().nextOverride);
    c.setNextTime(at(21, 30), clock);
    EXPECT_EQ(c.schedule().nextOverride, at(21, 30));
    EXPECT_EQ(c.schedule().exactHour, 21);
    EXPECT_EQ(c.schedule().exactMinute, 30);
    EXPECT_EQ(stored().schedule.pendingFire, at(21, 30));
    // Clearing the override keeps the exact time and the pending fire it had set, 21:30.
    c.clearNextOverride(clock);
    EXPECT_FALSE(c.schedule().nextOverride);
    EXPECT_EQ(c.schedule().exactHour, 21);
    EXPECT_EQ(c.schedule().pendingFire, at(21, 30));
}

TEST_F(CoordinatorFixture, FrequencyAndGoal)
{
    SessionCoordinator& c = make();
    // With no second time set, twice daily fills in 18 as the second hour; a second time set
    // earlier, 7:15, survives a later switch.
    c.setFrequency(ReadingFrequency::twiceDaily, clock);
    EXPECT_EQ(c.schedule().secondHour, 18);
    c.setSecondTime(7, 15, clock);
    c.setFrequency(ReadingFrequency::twiceDaily, clock);
    EXPECT_EQ(c.schedule().secondHour, 7);
    EXPECT_EQ(c.schedule().secondMinute, 15);

    // Weekly anchors to the day of the clock passed in: at(0) for today, and two days later when
    // the clock is two days on.
    c.setFrequency(ReadingFrequency::weekly, clock);
    EXPECT_EQ(c.schedule().anchorDay, at(0));
    c.setFrequency(ReadingFrequency::weekly, clock.addDays(2));
    EXPECT_EQ(c.schedule().anchorDay, at(0).addDays(2));

    // Both goals are refused, so the goal stays time(10), which no call in this case set.
    for (auto bad : { ReadingGoal::pages(7), ReadingGoal::time(12) })
        c.setGoal(bad, clock);
    EXPECT_EQ(c.goal(), ReadingGoal::time(10));
    c.setGoal(ReadingGoal::pages(20), clock);
    EXPECT_EQ(stored().goal, ReadingGoal::pages(20));
}

TEST_F(CoordinatorFixture, ApplyOnboarding)
{
    SessionCoordinator& c = make();
    c.setFirstTime(7, 0, clock);
    OnboardingState answers;
    answers.firstName = QStringLiteral("  Ada \n");
    answers.exactHour = 9; // no minute: the exact time stays
    answers.frequency = ReadingFrequency::every3Days;
    answers.secondExactHour = 25;
    answers.secondExactMinute = 0;
    answers.goal = ReadingGoal::time(25);
    // Each bad answer is dropped on its own: the hour without a minute, second hour 25 and goal
    // time(25) leave 7:00, no second hour and time(10). The name, frequency and onboarded flag
    // still apply, and the name is trimmed to "Ada".
    c.applyOnboarding(answers, clock);
    EXPECT_EQ(c.profileName(), QStringLiteral("Ada"));
    EXPECT_EQ(c.schedule().exactHour, 7);
    EXPECT_EQ(c.schedule().frequency, ReadingFrequency::every3Days);
    EXPECT_FALSE(c.schedule().secondHour); // 25 is no hour
    EXPECT_EQ(c.schedule().anchorDay, at(0));
    EXPECT_EQ(c.goal(), ReadingGoal::time(10));
    EXPECT_TRUE(c.onboarded());
    EXPECT_EQ(defaults->value(QStringLiteral("tomelio.onboarded")).toBool(), true);
    EXPECT_EQ(defaults->value(QStringLiteral("tomelio.firstName")).toString(), QStringLiteral("Ada"));
    EXPECT_TRUE(stored().schedule.pendingFire);

    // A second call with hour 99 keeps 7:00 but still applies the valid pages(20) goal.
    answers.exactHour = 99;
    answers.exactMinute = 0;
    answers.goal = ReadingGoal::pages(20);
    c.applyOnboarding(answers, clock);
    EXPECT_EQ(c.schedule().exactHour, 7);
    EXPECT_EQ(c.goal(), ReadingGoal::pages(20));
}

TEST_F(CoordinatorFixture, LibraryOperationsKeepTheSessionOnItsBook)
{
    seed({ book(QStringLiteral("A"), 10), book(QStringLiteral("B"), 10), book(QStringLiteral("C"), 10) });
    SessionCoordinator& c = make();
    // The session is on book C at index 2; its id is kept so the session can be followed after the
    // list shifts.
    c.fireBook(2, clock);
    const QUuid sessionBook = c.books()[2].id();
    // An offset and a cover file for book A, so that removing A shows both are cleaned up.
    c.saveAudioOffset(55, c.books()[0].id());
    QFile cover(c.coverURL(c.books()[0].id()));
    ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
    cover.write("img");
    cover.close();
    ASSERT_TRUE(c.coverData(c.books()[0].book));

    // Removing A shifts C from index 2 to 1, and the active session's bookIndex follows it.
    c.removeBook(0);
    ASSERT_TRUE(c.active());
    EXPECT_EQ(c.active()->bookIndex, 1);
    EXPECT_EQ(c.books()[1].id(), sessionBook);
    EXPECT_TRUE(c.audioOffsets().isEmpty());
    EXPECT_FALSE(QFile::exists(cover.fileName()));
    // After the removal only indices 0 and 1 exist, so 2 is out of range like -1 and 99, and none
    // of these calls changes the list.
    for (qint64 bad : { -1, 2, 99 }) {
        c.removeBook(bad);
        c.resetProgress(bad);
        c.markCompleted(bad);
    }
    EXPECT_EQ(c.books().size(), 2);
    // Index 1 now holds the session's book, so removing it ends the session.
    c.removeBook(1);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(stored().books.size(), 1);
}

TEST_F(CoordinatorFixture, ListeningPositionsAndSpeechSettings)
{
    SessionCoordinator& c = make();
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(c.audioOffset(id), 0);
    // A negative offset is refused, leaving the 0 that an unknown id reads as.
    c.saveAudioOffset(-5, id);
    EXPECT_EQ(c.audioOffset(id), 0);
    c.saveAudioOffset(980, id);
    EXPECT_EQ(stored().audioOffsets.value(Json::uuidString(id)), 980);
    c.clearAudioOffset(id);
    EXPECT_TRUE(stored().audioOffsets.isEmpty());

    struct Case {
        double in, want;
    };
    // Rates are clamped to 0.7..1.3: 2.0 gives 1.3, 0.5 gives 0.7, and 1.1 stays as it is.
    for (auto tc : { Case { 2.0, 1.3 }, Case { 0.5, 0.7 }, Case { 1.1, 1.1 } }) {
        c.setSpeechRate(tc.in);
        EXPECT_DOUBLE_EQ(c.speechRate(), tc.want);
    }
    // NaN and negative infinity are ignored rather than clamped, so the last rate, 1.1, stays.
    c.setSpeechRate(std::numeric_limits<double>::quiet_NaN());
    c.setSpeechRate(-std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(c.speechRate(), 1.1);
    c.setSpeechVoice(QString());
    EXPECT_FALSE(c.speechVoiceID());
    c.setSpeechVoice(QStringLiteral("natural:amy"));
    EXPECT_EQ(stored().speechVoiceID, QStringLiteral("natural:amy"));
}

TEST_F(CoordinatorFixture, UniqueDestination)
{
    SessionCoordinator& c = make();
    const QDir lib(c.libraryDir());
    // Opening each name for writing creates it as an empty file, which is enough to occupy the
    // name.
    for (const char* name : { "Book.epub", "Book-1.epub", "Notes" }) {
        QFile f(lib.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Book.epub and Book-1.epub are taken, so the counter goes on to 2 before the extension. Notes
    // has no extension and gets -1 appended, and a free name comes back unchanged.
    EXPECT_EQ(c.uniqueDestination(QStringLiteral("Book.epub")), lib.filePath(QStringLiteral("Book-2.epub")));
    EXPECT_EQ(c.uniqueDestination(QStringLiteral("Notes")), lib.filePath(QStringLiteral("Notes-1")));
    EXPECT_EQ(c.uniqueDestination(QStringLiteral("New.pdf")), lib.filePath(QStringLiteral("New.pdf")));
}
