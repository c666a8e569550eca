#include "app/shell/EndLog.h"
#include "app/shell/MainThreadWatchdog.h"
#include "common/Patience.h"
#include "common/TestSupport.h"
#include "core/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Scaled down: a beat every 50 ms, a stall from 400 ms, the end after 2 s, a tick 1 s late taken
// for a pause of the whole process.
const MainThreadWatchdog::Timings scaled { 50ms, 2000ms, 400ms, 1000ms };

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

// Before it ends the process the watchdog writes why and what each thread was doing, the GUI
// thread first, to a log in the app's data folder; the next start tells the user where it is.
TEST_F(WatchdogTest, AnEndWritesWhyAndEveryThreadsStack)
{
    QTemporaryDir data;
    const QString logs = EndLog::folder(data.path());
    watchdog.setLogFolder(logs);
    std::atomic<bool> helperDone { false };
    std::thread helper([&] {
        ::pthread_setname_np(::pthread_self(), "Helper");
        while (!helperDone)
            QThread::usleep(2000);
    });
    watchdog.start();
    // The GUI thread hangs in a call the log can name.
    QElapsedTimer hung;
    hung.start();
    while (exits == 0 && hung.elapsed() < testsupport::patienceMs)
        QThread::msleep(10);
    helperDone = true;
    helper.join();
    ASSERT_EQ(exits, 1);

    const QStringList written = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(written.size(), 1);
    const QString text = QString::fromUtf8(testsupport::readFile(QDir(logs).filePath(written[0])));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Tomelio ended itself"))) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("its window had not answered for"))) << text.toStdString();
    // The version and the build its stacks' offsets belong to, as the linker wrote it in the
    // executable.
    QProcess readelf;
    readelf.start(
        QStringLiteral("readelf"), { QStringLiteral("-n"), QCoreApplication::applicationFilePath() });
    ASSERT_TRUE(readelf.waitForFinished(testsupport::patienceMs));
    const QString buildId = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)"))
                                .match(QString::fromLatin1(readelf.readAllStandardOutput()))
                                .captured(1);
    ASSERT_FALSE(buildId.isEmpty()) << "the build gives the executable a build id";
    EXPECT_TRUE(text.contains(
        QStringLiteral("Tomelio %1, build id %2,").arg(QString::fromLatin1(TomelioCore::version), buildId)))
        << text.left(400).toStdString();
    // One section a thread: its heading, then its calls.
    const QStringList threads = text.split(QStringLiteral("\nThread "));
    const auto section = [&](const QString& mark) {
        for (const QString& t : threads)
            if (t.section(u'\n', 0, 0).contains(mark)) return t;
        return QString();
    };
    EXPECT_TRUE(threads.value(1).section(u'\n', 0, 0).contains(QStringLiteral("(the GUI thread)")))
        << "the GUI thread comes first: " << text.toStdString();
    EXPECT_TRUE(section(QStringLiteral("(the GUI thread)")).contains(QStringLiteral("QThread6msleep")))
        << text.toStdString();
    EXPECT_TRUE(section(QStringLiteral("\"Helper\"")).contains(QStringLiteral("QThread6usleep")))
        << text.toStdString();
    EXPECT_TRUE(
        section(QStringLiteral("\"Watchdog\"")).contains(QStringLiteral("(the thread writing this)")));

    const auto line = EndLog::tellUntold(logs);
    ASSERT_TRUE(line);
    const QStringList kept = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].endsWith(QStringLiteral(".log")));
    EXPECT_TRUE(line->contains(QDir(logs).filePath(kept[0]))) << line->toStdString();
    EXPECT_EQ(testsupport::readFile(QDir(logs).filePath(kept[0])), text.toUtf8());
    EXPECT_FALSE(EndLog::tellUntold(logs)) << "told once";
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

// Counts the beats that reach the watchdog on the GUI thread.
struct BeatCounter : QObject {
    int beats = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) ++beats;
        return false;
    }
};

// Whether the process `pid` is stopped, read with plain system calls only (this runs in a child
// forked from a threaded process).
bool isStopped(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return false;
    stat[n] = 0;
    const char* close = std::strrchr(stat, ')');
    return close && close[1] == ' ' && close[2] == 'T';
}

// Stops the whole process, as kill -STOP does, and has a forked helper continue it `pause` after
// it has stopped.
void stopWholeProcess(std::chrono::milliseconds pause)
{
    const pid_t self = ::getpid();
    if (::fork() == 0) {
        while (!isStopped(self))
            ::usleep(5000);
        ::usleep(useconds_t(std::chrono::microseconds(pause).count()));
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    ::raise(SIGSTOP);
}

// A pause of the whole process longer than the timeout is no hang: the GUI thread sat it out
// with every other thread. A GUI thread that hangs across such a pause still ends the process.
TEST(WatchdogDeathTest, PausedProcessIsNoHungGuiThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool guiAnswers;
        int exitCode;
    };
    for (const Case& c : { Case { "answering", true, 0 }, Case { "hung", false, 1 } }) {
        EXPECT_EXIT(
            {
                int recovered = 0;
                MainThreadWatchdog watchdog(scaled);
                watchdog.onRecovered = [&] { ++recovered; };
                BeatCounter counter;
                watchdog.installEventFilter(&counter);
                watchdog.start();
                if (c.guiAnswers) {
                    QTest::qWait(200);
                    stopWholeProcess(2500ms);
                    // Beats sent after the pause arrive, and none of them reports a stall.
                    const int before = counter.beats;
                    const bool beaten = QTest::qWaitFor(
                        [&] { return counter.beats >= before + 3; }, testsupport::patienceMs);
                    std::exit(beaten && recovered == 0 ? 0 : 2);
                }
                std::this_thread::sleep_for(1500ms);
                stopWholeProcess(2500ms);
                std::this_thread::sleep_for(10s);
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.exitCode), "")
            << c.name;
    }
}

} // namespace
