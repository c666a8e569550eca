#include "FakeServices.h"
#include "PrivateBus.h"
#include "common/Patience.h"

#include "app/shell/NotificationReminder.h"
#include "platform/AppEnvironment.h"
#include "platform/DesktopNotifications.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate); // local time
}

class ReminderTest : public ::testing::Test {
protected:
    void SetUp() override { AppEnvironment::setIsAppBundleOverride(true); }
    void TearDown() override { AppEnvironment::setIsAppBundleOverride(std::nullopt); }

    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
    QDateTime now = at("2026-03-02T07:59:30");
    NotificationReminder reminder { center, [this] { return now; } };
};

TEST_F(ReminderTest, DeliveredAtTheMinuteOnce)
{
    reminder.scheduleNotification(at("2026-03-02T08:00:45"));
    ASSERT_TRUE(reminder.pendingTrigger());
    EXPECT_EQ(*reminder.pendingTrigger(), at("2026-03-02T08:00:00"));

    now = at("2026-03-02T07:59:59");
    reminder.check();
    EXPECT_TRUE(center->shown.isEmpty());
    now = at("2026-03-02T08:00:00");
    reminder.check();
    ASSERT_EQ(center->shown.size(), 1);
    EXPECT_EQ(center->shown[0].first, "Time to read");
    EXPECT_EQ(center->shown[0].second, "Your daily reading is waiting.");
    EXPECT_FALSE(reminder.pendingTrigger());
    now = at("2026-03-02T08:00:30");
    reminder.check();
    EXPECT_EQ(center->shown.size(), 1);
}

TEST_F(ReminderTest, SchedulingAgainReplacesThePendingOne)
{
    reminder.scheduleNotification(at("2026-03-02T08:00:00"));
    reminder.scheduleNotification(at("2026-03-02T20:15:10"));
    EXPECT_EQ(*reminder.pendingTrigger(), at("2026-03-02T20:15:00"));
    now = at("2026-03-02T08:05:00");
    reminder.check();
    EXPECT_TRUE(center->shown.isEmpty());
    now = at("2026-03-02T20:15:00");
    reminder.check();
    EXPECT_EQ(center->shown.size(), 1);
}

TEST_F(ReminderTest, PastDatesAreNeverDelivered)
{
    for (const char* date : { "2026-03-01T08:00:00", "2026-03-02T07:59:00", "2026-03-02T07:59:50" }) {
        reminder.scheduleNotification(at("2026-03-02T09:00:00"));
        reminder.scheduleNotification(at(date)); // also drops the earlier one
        EXPECT_FALSE(reminder.pendingTrigger()) << date;
        EXPECT_FALSE(reminder.timer().isActive());
    }
    now = at("2026-03-02T10:00:00");
    reminder.check();
    QTest::qWait(50);
    EXPECT_TRUE(center->shown.isEmpty());
}

TEST_F(ReminderTest, FarFutureWaitsInShortSteps)
{
    reminder.scheduleNotification(at("2300-01-01T08:00:00"));
    ASSERT_TRUE(reminder.pendingTrigger());
    EXPECT_TRUE(reminder.timer().isActive());
    EXPECT_LE(reminder.timer().interval(), 30000);
    EXPECT_GE(reminder.timer().interval(), 0);

    reminder.scheduleNotification(at("2026-03-02T08:00:10"));
    EXPECT_EQ(reminder.timer().interval(), 30000); // exactly until the minute
}

TEST_F(ReminderTest, TheTimerFollowsTheWallClock)
{
    reminder.checkInterval = 20ms;
    reminder.scheduleNotification(at("2026-03-02T12:00:00"));
    QTest::qWait(100);
    now = at("2026-03-02T11:59:00"); // the clock jumps, no long timer misses it
    QTest::qWait(100);
    EXPECT_TRUE(center->shown.isEmpty());
    now = at("2026-03-02T12:00:01");
    EXPECT_TRUE(QTest::qWaitFor([&] { return center->shown.size() == 1; }, testsupport::patienceMs));
    QTest::qWait(100);
    EXPECT_EQ(center->shown.size(), 1);
}

TEST_F(ReminderTest, NothingOutsideTheApp)
{
    AppEnvironment::setIsAppBundleOverride(false);
    reminder.scheduleNotification(at("2026-03-02T08:00:00"));
    EXPECT_FALSE(reminder.pendingTrigger());
}

TEST(ReminderBusTest, ReachesTheDesktopNotificationService)
{
    PrivateBus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(bus.connect("server")));
    AppEnvironment::setIsAppBundleOverride(true);
    QDateTime now = at("2026-03-02T07:59:30");
    NotificationReminder reminder(
        std::make_shared<DesktopNotifications>(bus.connect("client")), [&] { return now; });
    reminder.scheduleNotification(at("2026-03-02T08:00:00"));
    AppEnvironment::setIsAppBundleOverride(std::nullopt);

    now = at("2026-03-02T08:00:00");
    reminder.check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 1; }, testsupport::patienceMs));
    EXPECT_EQ(server.shown[0].app, "Tomelio");
    EXPECT_EQ(server.shown[0].summary, "Time to read");
    EXPECT_EQ(server.shown[0].body, "Your daily reading is waiting.");
}

} // namespace
