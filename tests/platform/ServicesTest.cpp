#include "PrivateBus.h"
#include "common/Patience.h"

#include "platform/AccessibilityTrust.h"
#include "platform/AppEnvironment.h"
#include "platform/PermissionRefresh.h"
#include "platform/SleepWatcher.h"

#include <QDBusMessage>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(AccessibilityTrustTest, TrustedOnlyWhenAllowedAndTheKeyboardCanBeHeld)
{
    QSettings().remove("tomelio.accessibilityAllowed");
    EXPECT_FALSE(AccessibilityTrust::allowed());
    // The test platform is not X11.
    EXPECT_FALSE(AccessibilityTrust::canGrabKeyboard());

    const struct {
        bool allowed;
        bool canGrab;
        bool trusted;
    } cases[] = {
        { false, false, false },
        { true, false, false },
        { false, true, false },
        { true, true, true },
    };
    for (const auto& c : cases) {
        AccessibilityTrust::setAllowed(c.allowed);
        AccessibilityTrust::setCanGrabKeyboardOverride(c.canGrab);
        EXPECT_EQ(AccessibilityTrust::isTrusted(), c.trusted) << c.allowed << c.canGrab;
    }
    EXPECT_TRUE(QSettings().value("tomelio.accessibilityAllowed").toBool());

    AccessibilityTrust::setCanGrabKeyboardOverride(std::nullopt);
    EXPECT_FALSE(AccessibilityTrust::isTrusted());
    QSettings().remove("tomelio.accessibilityAllowed");
}

TEST(AppEnvironmentTest, OnlyTheApplicationCountsUnlessOverridden)
{
    EXPECT_FALSE(AppEnvironment::isAppBundle()); // the test executable
    AppEnvironment::setIsAppBundleOverride(true);
    EXPECT_TRUE(AppEnvironment::isAppBundle());
    AppEnvironment::setIsAppBundleOverride(std::nullopt);
    EXPECT_FALSE(AppEnvironment::isAppBundle());
}

TEST(PermissionRefreshTest, ArrivesLaterOnTheGuiThreadFromAnyThread)
{
    EXPECT_STREQ(PermissionRefresh::name, "tomelio.permsChanged");
    QList<QThread*> threads;
    QObject::connect(PermissionRefresh::instance(), &PermissionRefresh::permsChanged, qApp,
        [&] { threads.append(QThread::currentThread()); });

    PermissionRefresh::post();
    EXPECT_TRUE(threads.isEmpty()); // never from inside the call
    QThread* worker = QThread::create([] { PermissionRefresh::post(); });
    worker->start();
    worker->wait();
    delete worker;

    ASSERT_TRUE(QTest::qWaitFor([&] { return threads.size() == 2; }, testsupport::patienceMs));
    EXPECT_EQ(threads[0], qApp->thread());
    EXPECT_EQ(threads[1], qApp->thread());
    QObject::disconnect(PermissionRefresh::instance(), nullptr, qApp, nullptr);
}

class SleepWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
    }

    static void sendPrepareForSleep(QDBusConnection from, bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(from.send(signal));
    }

    PrivateBus bus;
};

TEST_F(SleepWatcherTest, WakesOnlyWhenLogindReportsTheEndOfSleep)
{
    QDBusConnection logind = bus.connect(QStringLiteral("logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
    SleepWatcher watcher(bus.connect(QStringLiteral("watcher")));
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy woke(&watcher, &SleepWatcher::woke);

    sendPrepareForSleep(logind, true);
    sendPrepareForSleep(stranger, false); // not logind: ignored
    sendPrepareForSleep(logind, false);

    ASSERT_TRUE(QTest::qWaitFor([&] { return woke.size() >= 1; }, testsupport::patienceMs));
    QTest::qWait(100);
    EXPECT_EQ(woke.size(), 1);
}

TEST_F(SleepWatcherTest, WithoutABusItNeverWakes)
{
    SleepWatcher watcher(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(watcher.isWatching());
}

} // namespace
