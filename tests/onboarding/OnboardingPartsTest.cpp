/*
 * Tests the onboarding parts that need no window: the draft kept in settings, the mapping of
 * desktop permission statuses onto state flags, the reader that fetches those statuses and writes
 * them back, and the hour arithmetic of the time wheels. The Draft fixture gives each test its own
 * settings file in a temporary directory. The Reader fixture holds a state and counts how often it
 * is read and written, so tests can check when the reader reads and writes.
 */
#include "common/Patience.h"
#include "features/onboarding/OnboardingDraft.h"
#include "features/onboarding/PermissionReader.h"
#include "features/onboarding/TimeWheels.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each test gets an INI settings file inside its own temporary directory, which goes away with the
// fixture.
struct Draft : ::testing::Test {
    QTemporaryDir dir;
    QSettings defaults { dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat };
};

// Loading restores every answer, including the untrimmed name, but resets both permission flags to
// false and the book count to zero.
TEST_F(Draft, KeepsTheAnswersButNotTheFacts)
{
    EXPECT_FALSE(OnboardingDraft::load(defaults));
    OnboardingState state;
    state.step = OnboardingStep::goal;
    state.firstName = QStringLiteral("  Ada\n");
    state.booksSkipped = true;
    state.exactHour = 7;
    state.exactMinute = 30;
    state.frequency = ReadingFrequency::twiceDaily;
    state.secondExactHour = 18;
    state.secondExactMinute = 0;
    state.goal = ReadingGoal::pages(20);
    state.notificationsGranted = true;
    state.accessibilityTrusted = true;
    state.bookCount = 4;
    OnboardingDraft::save(state, defaults);

    // A second QSettings object on the same file reads the draft back, instead of the object that
    // wrote it.
    QSettings reopened(defaults.fileName(), QSettings::IniFormat);
    const auto loaded = OnboardingDraft::load(reopened);
    ASSERT_TRUE(loaded);
    OnboardingState expected = state;
    expected.notificationsGranted = false;
    expected.accessibilityTrusted = false;
    expected.bookCount = 0;
    EXPECT_EQ(*loaded, expected);

    OnboardingDraft::remove(defaults);
    EXPECT_FALSE(OnboardingDraft::load(defaults));
}

TEST_F(Draft, AnUnreadableDraftCountsAsNoneAndStays)
{
    // Each value is unreadable in a different way: not JSON, not an object, an unaccepted step, a
    // missing or unknown frequency, a missing step, or the right JSON stored as a string instead
    // of bytes.
    const QVariant cases[] = {
        QByteArray("not json"),
        QByteArray("[1]"),
        QByteArray(R"({"step":9,"firstName":"A","booksSkipped":false,"frequency":"daily"})"),
        QByteArray(R"({"step":1,"firstName":"A","booksSkipped":false})"),
        QByteArray(R"({"step":1,"firstName":"A","booksSkipped":false,"frequency":"hourly"})"),
        QByteArray(R"({"firstName":"A","booksSkipped":false,"frequency":"daily"})"),
        // The right text, but not stored as bytes.
        QStringLiteral(R"({"step":1,"firstName":"A","booksSkipped":false,"frequency":"daily"})"),
    };
    for (const QVariant& stored : cases) {
        defaults.setValue(QLatin1String(OnboardingDraft::key), stored);
        EXPECT_FALSE(OnboardingDraft::load(defaults)) << stored.toString().toStdString();
        // A failed load leaves the stored value in place instead of deleting it.
        EXPECT_EQ(defaults.value(QLatin1String(OnboardingDraft::key)), stored);
    }
    // Step 6 with a weekly frequency loads as the done step, so a later step is accepted.
    defaults.setValue(QLatin1String(OnboardingDraft::key),
        QByteArray(R"({"step":6,"firstName":"A","booksSkipped":false,"frequency":"weekly"})"));
    const auto done = OnboardingDraft::load(defaults);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->step, OnboardingStep::done);
    EXPECT_EQ(done->frequency, ReadingFrequency::weekly);
}

TEST(PermissionFlags, MapTheDesktopStatuses)
{
    using S = LaunchAtLogin::Status;
    using A = NotificationCenter::Authorization;
    // Each case pairs a launch-at-login status and an optional notification answer with the
    // expected flags. For example, requiresApproval with denied gives no notifications, not
    // enabled, and needs approval. In every case the fourth flag matches the true passed as the
    // middle argument.
    struct Case {
        S login;
        std::optional<A> notifications;
        PermissionReader::Flags want;
    } cases[] = {
        { S::enabled, A::granted, { true, true, false, true } },
        { S::requiresApproval, A::denied, { false, false, true, true } },
        { S::off, A::notDetermined, { false, false, false, true } },
        { S::off, std::nullopt, { std::nullopt, false, false, true } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionReader::flags(c.login, true, c.notifications), c.want) << int(c.login);

    // An unread notification status keeps what the state held.
    OnboardingState state;
    state.notificationsGranted = true;
    state.launchAtLoginNeedsApproval = true;
    // With a null notification reading, notificationsGranted keeps its true value, while the
    // launch flags are overwritten: enabled becomes true and needs approval is cleared.
    PermissionReader::apply(state, { std::nullopt, true, false, false });
    EXPECT_TRUE(state.notificationsGranted);
    EXPECT_TRUE(state.launchAtLoginEnabled);
    EXPECT_FALSE(state.launchAtLoginNeedsApproval);
    PermissionReader::apply(state, { false, true, false, false });
    EXPECT_FALSE(state.notificationsGranted);
}

// The status is answered on a zero-delay timer, so the callback runs on a later event-loop turn.
// The asked field counts the queries.
struct FakeNotifications final : NotificationCenter {
    Authorization answer = Authorization::granted;
    int asked = 0;
    void authorizationStatus(std::function<void(Authorization)> done) override
    {
        ++asked;
        QTimer::singleShot(0, [this, done] { done(answer); });
    }
    void requestAuthorization(std::function<void(bool)>) override { }
    void show(const QString&, const QString&) override { }
    bool openSettings() override { return false; }
};

// The sources count accessibility reads in readings, and the binding copies each written state and
// counts the writes.
struct Reader : ::testing::Test {
    QObject owner;
    OnboardingState state;
    int writes = 0;
    int readings = 0;
    bool trusted = false;
    bool bundle = true;
    LaunchAtLogin::Status login = LaunchAtLogin::Status::off;
    FakeNotifications notifications;

    PermissionReader::Sources sources()
    {
        return { [this] {
                    ++readings;
                    return trusted;
                },
            [this] { return login; }, [this] { return bundle; }, &notifications };
    }
    PermissionReader::Binding binding()
    {
        return { &owner, [this] { return state; },
            [this](const OnboardingState& s) {
                state = s;
                ++writes;
            } };
    }
};

TEST_F(Reader, WritesOnlyAReadingThatChangesTheState)
{
    trusted = true;
    login = LaunchAtLogin::Status::requiresApproval;
    PermissionReader::refresh(sources(), binding());
    EXPECT_EQ(writes, 0); // written on a later turn, never inside the call
    QTRY_COMPARE_WITH_TIMEOUT(writes, 1, testsupport::patienceMs);
    EXPECT_TRUE(state.accessibilityTrusted);
    // Granted comes from the fake's default answer.
    EXPECT_TRUE(state.notificationsGranted);
    EXPECT_TRUE(state.launchAtLoginNeedsApproval);

    // The same statuses again leave the state as it is, so nothing more is written even after
    // waiting.
    PermissionReader::refresh(sources(), binding());
    QTest::qWait(20);
    EXPECT_EQ(writes, 1);

    // Outside the application the notification status is left unread and untouched.
    bundle = false;
    notifications.answer = NotificationCenter::Authorization::denied;
    login = LaunchAtLogin::Status::enabled;
    PermissionReader::refresh(sources(), binding());
    QTRY_COMPARE_WITH_TIMEOUT(writes, 2, testsupport::patienceMs);
    // Asked stays at two because the third refresh, run outside the bundle, never queries
    // notifications, so the denied answer is not seen.
    EXPECT_EQ(notifications.asked, 2);
    EXPECT_TRUE(state.notificationsGranted);
    EXPECT_TRUE(state.launchAtLoginEnabled);
}

TEST_F(Reader, SoonReadsThreeTimes)
{
    // One reading happens inside the call and two more follow later. The final wait checks that no
    // fourth reading comes.
    PermissionReader::refreshSoon(sources(), binding());
    EXPECT_EQ(readings, 1);
    QTRY_COMPARE_WITH_TIMEOUT(readings, 3, testsupport::patienceMs);
    QTest::qWait(100);
    EXPECT_EQ(readings, 3);
}

TEST_F(Reader, SeesTheLoginItemOfTheConfigFolder)
{
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Pointing XDG_CONFIG_HOME at a temporary folder keeps the login item that LaunchAtLogin::set
    // writes out of the real config. The old value is restored at the end.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    PermissionReader::Sources desktop = PermissionReader::Sources::desktop(nullptr);
    // With isAppBundle false, the refresh leaves notifications unread, as the previous test
    // showed.
    desktop.isAppBundle = [] { return false; };
    LaunchAtLogin::set(true);
    PermissionReader::refresh(desktop, binding());
    QTRY_VERIFY_WITH_TIMEOUT(state.launchAtLoginEnabled, testsupport::patienceMs);
    LaunchAtLogin::set(false);
    PermissionReader::refresh(desktop, binding());
    QTRY_VERIFY_WITH_TIMEOUT(!state.launchAtLoginEnabled, testsupport::patienceMs);
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST(TimeWheels, TwelveAndTwentyFourHours)
{
    using B = TimeWheels::Block;
    // For a stored hour, each row gives the hour on the twelve-hour wheel and the AM/PM label. For
    // example, 0 shows 12 AM and 23 shows 11 PM. With no hour, the first block shows 8 AM and the
    // second 8 PM.
    struct Shown {
        std::optional<qint64> hour;
        B block;
        int wheel;
        const char* meridiem;
    } shown[] = {
        { 0, B::first, 12, "AM" },
        { 12, B::first, 12, "PM" },
        { 23, B::first, 11, "PM" },
        { 9, B::second, 9, "AM" },
        { std::nullopt, B::first, 8, "AM" },
        { std::nullopt, B::second, 8, "PM" },
    };
    for (const Shown& s : shown) {
        EXPECT_EQ(TimeWheels::hour12(s.hour, s.block), s.wheel) << s.hour.value_or(-1);
        EXPECT_EQ(TimeWheels::meridiem(s.hour, s.block), QLatin1String(s.meridiem)) << s.hour.value_or(-1);
    }

    // Each row gives a wheel choice and the 24-hour value it stores. A number keeps the current
    // half of the day: 12 over 9 gives 0, and 12 over 21 gives 12. With no hour, the second block
    // counts as PM, so 7 gives 19. AM or PM moves the hour to the other half: PM over 0 gives 12,
    // and with no hour, PM in the second block turns the default 8 into 20.
    struct Written {
        const char* wheel;
        std::optional<qint64> hour;
        B block;
        qint64 stored;
    } written[] = {
        { "12", 9, B::first, 0 },
        { "12", 21, B::first, 12 },
        { "3", std::nullopt, B::first, 3 },
        { "7", std::nullopt, B::second, 19 },
        { "PM", 0, B::first, 12 },
        { "AM", 12, B::first, 0 },
        { "AM", 9, B::first, 9 },
        { "AM", std::nullopt, B::first, 8 },
        { "AM", std::nullopt, B::second, 8 },
        { "PM", std::nullopt, B::second, 20 },
    };
    // Numeric choices go to hourForWheel, and anything else goes to hourForMeridiem.
    for (const Written& w : written) {
        const QString value = QString::fromLatin1(w.wheel);
        bool number = false;
        const int n = value.toInt(&number);
        const qint64 stored = number ? TimeWheels::hourForWheel(n, w.hour, w.block)
                                     : TimeWheels::hourForMeridiem(value, w.hour, w.block);
        EXPECT_EQ(stored, w.stored) << w.wheel << " from " << w.hour.value_or(-1);
    }
}

// The times read as the wheels show them, also in a locale that writes 24 hours.
TEST(TimeWheels, SummaryNamesTheSecondTimeOnlyTwiceADay)
{
    // The default locale is restored at the end so later tests don't inherit the German one.
    const QLocale saved;
    for (const QLocale& locale : { QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c(),
             QLocale(QLocale::German, QLocale::Germany) }) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        OnboardingState state;
        state.exactHour = 7;
        state.exactMinute = 30;
        EXPECT_EQ(TimeWheels::timeSummary(state), u"7:30 AM"_qs);
        state.frequency = ReadingFrequency::twiceDaily;
        state.exactHour = 0;
        state.exactMinute = 5;
        // With twice-daily reading and no second hour set, the summary names 6:00 PM as the second
        // time.
        EXPECT_EQ(TimeWheels::timeSummary(state), u"12:05 AM and 6:00 PM"_qs);
        state.frequency = ReadingFrequency::weekly;
        state.exactHour = 12;
        state.secondExactHour = 21;
        // Weekly reading names only the first time, even though a second hour of 21 is set.
        EXPECT_EQ(TimeWheels::timeSummary(state), u"12:05 PM"_qs);
    }
    QLocale::setDefault(saved);
}

} // namespace
