/*
 * Checks that a coordinator with its scheduler running fires a due session in three ways: on the
 * launch tick, on its repeating timer, and when the wake source emits woke(). Each case calls
 * start() to seed one book with a pending fire relative to the fixture clock. It then moves the
 * clock and polls active() through firesWithin(), while Qt's event loop runs the timers.
 */
#include "CoordinatorFixture.h"
#include "common/Patience.h"

#include "platform/SleepWatcher.h"

#include <QTest>

namespace {

using namespace std::chrono_literals;

// A coordinator with its scheduler running, onboarded, one book in the library and the next
// session pending a minute from now.
struct SchedulerFixture : CoordinatorFixture {
    // Its woke() signal is the wake source that start() hands the coordinator; WakeTicksAtOnce
    // emits it by hand.
    SleepWatcher wake { QDBusConnection(QStringLiteral("no bus")) };

    SessionCoordinator& start(std::chrono::milliseconds interval, qint64 pendingInSeconds = 60)
    {
        seed({ book(QStringLiteral("A"), 10) },
            [&](PersistedState& s) { s.schedule.pendingFire = clock.addSecs(pendingInSeconds); });
        QSettings(tmp.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("tomelio.onboarded"), true);
        return make([&](SessionCoordinator::Environment& env) {
            env.startScheduler = true;
            env.tickInterval = interval;
            env.wakeSource = &wake;
            env.wakeSignal = SIGNAL(woke());
        });
    }

    bool firesWithin(std::chrono::milliseconds wait) const
    {
        return QTest::qWaitFor([this] { return coordinator->active().has_value(); }, int(wait.count()));
    }
};

TEST_F(SchedulerFixture, LaunchTickFiresADueSessionRightAfterStartUp)
{
    // A pending fire 5 seconds before the clock is already due, and with an hour-long interval
    // only the launch tick can fire it within 2 seconds.
    SessionCoordinator& c = start(1h, -5);
    EXPECT_FALSE(c.active()) << "the launch tick runs once the event loop does";
    EXPECT_TRUE(firesWithin(2s));
}

TEST_F(SchedulerFixture, RepeatingTimerFiresEachDueSession)
{
    SessionCoordinator& c = start(20ms);
    EXPECT_FALSE(firesWithin(100ms));

    // Moving 61 seconds on puts the clock one second past the pending fire that start() set 60
    // seconds ahead.
    clock = clock.addSecs(61);
    ASSERT_TRUE(firesWithin(2s));

    c.completeActive(std::nullopt, 0);
    ASSERT_FALSE(c.active());
    // The next tick after a session works out the next fire time, and a later one fires it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return c.schedule().pendingFire.has_value(); }, testsupport::patienceMs));
    clock = c.schedule().pendingFire->addSecs(5);
    EXPECT_TRUE(firesWithin(2s));
}

TEST_F(SchedulerFixture, WakeTicksAtOnce)
{
    SessionCoordinator& c = start(1h);
    EXPECT_FALSE(firesWithin(100ms));

    clock = clock.addSecs(61);
    EXPECT_FALSE(firesWithin(100ms));
    Q_EMIT wake.woke();
    // This is checked without waiting, so the wake signal must tick before Q_EMIT returns; the
    // hour-long timer would not tick in time.
    EXPECT_TRUE(c.active());
}

} // namespace
