#include "app/shell/MainThreadWatchdog.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Scaled down: a beat every 50 ms, a stall from 400 ms, the end after 2 s.
const MainThreadWatchdog::Timings scaled { 50ms, 2000ms, 400ms };

class WatchdogTest : public ::testing::Test {
protected:
    WatchdogTest()
    {
        watchdog.onRecovered = [this] { ++recovered; };
    }

    // Blocks the GUI thread, so no beat can arrive.
    static void stall(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

    std::atomic<int> exits { 0 };
    std::atomic<int> exitStatus { -1 };
    int recovered = 0;
    MainThreadWatchdog watchdog { scaled, [this](int status) {
                                     exitStatus = status;
                                     ++exits;
                                 } };
};

TEST_F(WatchdogTest, AnsweringThreadIsLeftAlone)
{
    watchdog.start();
    EXPECT_TRUE(watchdog.isRunning());
    QTest::qWait(600);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(recovered, 0);
}

TEST_F(WatchdogTest, EndOfAStallIsReportedOnce)
{
    watchdog.start();
    QTest::qWait(100);
    stall(1000ms);
    QTest::qWait(300);
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(exits, 0);
}

TEST_F(WatchdogTest, LongStallEndsTheProcessWithStatusOne)
{
    watchdog.start();
    stall(2600ms);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(exitStatus, 1);
}

TEST_F(WatchdogTest, StoppedWatchdogEndsNothing)
{
    watchdog.start();
    QTest::qWait(100);
    stall(1000ms); // beats queue up meanwhile
    watchdog.stop();
    EXPECT_FALSE(watchdog.isRunning());
    QTest::qWait(200);
    EXPECT_EQ(recovered, 0); // beats of the stopped run are ignored
    stall(2600ms);
    EXPECT_EQ(exits, 0);
}

TEST_F(WatchdogTest, RestartBeginsWithAFreshBeat)
{
    watchdog.start();
    stall(1500ms);
    watchdog.start(); // 1.5 s since the last beat is forgotten
    stall(1500ms);
    EXPECT_EQ(exits, 0);
    QTest::qWait(100);
    EXPECT_EQ(recovered, 1); // the second run's own stall
}

TEST(WatchdogDeathTest, HungGuiThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MainThreadWatchdog watchdog(scaled);
            watchdog.start();
            std::this_thread::sleep_for(10s);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
