#include "PrivateBus.h"
#include "common/Patience.h"

#include "platform/DesktopNotifications.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Authorization = NotificationCenter::Authorization;

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
    }

    // Waits for the one answer of an asynchronous call.
    template <typename T> static std::optional<T> await(std::function<void(std::function<void(T)>)> ask)
    {
        std::optional<T> answer;
        ask([&](T value) { answer = value; });
        EXPECT_FALSE(answer.has_value()) << "answered from inside the call";
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, testsupport::patienceMs));
        return answer;
    }

    PrivateBus bus;
};

TEST_F(NotificationsTest, GrantedWhenTheServiceAnswers)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(bus.connect(QStringLiteral("server"))));
    DesktopNotifications notifications(bus.connect(QStringLiteral("client")));

    auto status = await<Authorization>([&](auto done) { notifications.authorizationStatus(done); });
    EXPECT_EQ(status, Authorization::granted);
    auto granted = await<bool>([&](auto done) { notifications.requestAuthorization(done); });
    EXPECT_EQ(granted, true);
}

TEST_F(NotificationsTest, UndecidedWithoutAService)
{
    DesktopNotifications notifications(bus.connect(QStringLiteral("client")));

    auto status = await<Authorization>([&](auto done) { notifications.authorizationStatus(done); });
    EXPECT_EQ(status, Authorization::notDetermined);
    auto granted = await<bool>([&](auto done) { notifications.requestAuthorization(done); });
    EXPECT_EQ(granted, false);
}

TEST_F(NotificationsTest, UndecidedWithoutABus)
{
    DesktopNotifications notifications(QDBusConnection(QStringLiteral("no such connection")));

    auto status = await<Authorization>([&](auto done) { notifications.authorizationStatus(done); });
    EXPECT_EQ(status, Authorization::notDetermined);
    notifications.show(QStringLiteral("Time to read"), QStringLiteral("body")); // nothing to reach, no crash
    EXPECT_FALSE(notifications.openSettings());
}

TEST_F(NotificationsTest, ShowSendsTheNotification)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(bus.connect(QStringLiteral("server"))));
    DesktopNotifications notifications(bus.connect(QStringLiteral("client")));

    notifications.show(QStringLiteral("Time to read"), QStringLiteral("Your daily reading is waiting."));

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 1; }, testsupport::patienceMs));
    EXPECT_EQ(server.shown[0].app, QStringLiteral("Tomelio"));
    EXPECT_EQ(server.shown[0].summary, QStringLiteral("Time to read"));
    EXPECT_EQ(server.shown[0].body, QStringLiteral("Your daily reading is waiting."));
    EXPECT_EQ(server.shown[0].timeout, -1);
}

TEST_F(NotificationsTest, AnswersAreDroppedWithTheClient)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(bus.connect(QStringLiteral("server"))));
    bool called = false;
    {
        DesktopNotifications notifications(bus.connect(QStringLiteral("client")));
        notifications.authorizationStatus([&](Authorization) { called = true; });
    }
    QTest::qWait(200);
    EXPECT_FALSE(called);
}

} // namespace
