// The application as a user meets it on a desktop with a window manager: closing the window leaves
// it running and firing sessions, a second start shows the first one's window and ends, the
// self-test runs apart, and a socket left by a killed instance does not stand in the way.
#include "CoordinatorFixture.h"
#include "XDesktop.h"
#include "common/Patience.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

// An X server with openbox and a system tray on it, and the desktop tools that act on its windows.
struct Desktop {
    XServer server;
    TestProcess windowManager;
    TestProcess tray;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    static bool available()
    {
        for (const char* tool : { "Xvfb", "openbox", "trayer", "wmctrl", "xdotool" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return false;
        return true;
    }

    bool start()
    {
        if (!server.start(QStringLiteral("Xvfb"), { "-screen", "0", "1024x768x24", "-nolisten", "tcp" })) {
            ADD_FAILURE() << "Xvfb did not start: " << server.process.ending();
            return false;
        }
        env.insert(QStringLiteral("DISPLAY"), server.display);
        if (std::string why; !startWindowManager(windowManager, env, why)) {
            ADD_FAILURE() << why << "; " << server.process.ending();
            return false;
        }
        // The app docks its icon here, as on a desktop with a tray.
        tray.setProcessEnvironment(env);
        tray.start(
            QStringLiteral("trayer"), { "--edge", "bottom", "--align", "right", "--SetDockType", "true" });
        const bool docked = QTest::qWaitFor(
            [this] {
                const QStringList windows = run("wmctrl", { "-l" }).out.split('\n');
                return std::ranges::any_of(
                    windows, [](const QString& line) { return line.endsWith(QLatin1String(" panel")); });
            },
            testsupport::patienceMs);
        if (!docked)
            ADD_FAILURE() << "no tray among the windows: " << run("wmctrl", { "-l" }).out.toStdString()
                          << "; " << tray.ending();
        return docked;
    }

    ~Desktop()
    {
        endProcess(tray);
        endProcess(windowManager);
    }

    ToolResult run(const QString& tool, const QStringList& arguments)
    {
        return runTool(env, tool, arguments);
    }
};

struct RunningAppTest : CoordinatorFixture {
    Desktop desktop;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<TestProcess>> apps;

    void SetUp() override
    {
        if (!Desktop::available()) GTEST_SKIP() << "needs Xvfb, openbox, trayer, wmctrl and xdotool";
        ASSERT_TRUE(desktop.start());
        // Every folder the app uses is this test's own, the runtime folder with its socket too.
        env = appEnvironment(desktop.env);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), privateFolder(QStringLiteral("runtime")));
    }

    void TearDown() override
    {
        // A case that failed says how each app it started ended, with the log of an end of its
        // own if it wrote one.
        if (HasFailure()) {
            for (auto& app : apps)
                std::cerr << "The app " << app->processId() << ' ' << app->ending() << '\n';
            std::cerr << endLogsIn(tmp.filePath(QStringLiteral("data/Tomelio")));
        }
        for (auto& app : apps) {
            app->kill();
            app->waitForFinished(testsupport::patienceMs);
        }
    }

    void seedLibrary(const std::optional<QDateTime>& due = {})
    {
        LibraryStore store(tmp.filePath(QStringLiteral("data/Tomelio")));
        PersistedState state;
        state.books = { book(QStringLiteral("A"), 10) };
        state.schedule.pendingFire = due;
        ASSERT_TRUE(store.save(state));
    }

    TestProcess& launch(const QStringList& arguments = {}, const QString& workingDirectory = {},
        const std::function<void()>& inChild = {})
    {
        auto& app = apps.emplace_back(std::make_unique<TestProcess>());
        app->setProcessEnvironment(env);
        if (!workingDirectory.isEmpty()) app->setWorkingDirectory(workingDirectory);
        if (inChild) app->setChildProcessModifier(inChild);
        app->start(QStringLiteral(TOMELIO_EXECUTABLE), arguments);
        EXPECT_TRUE(app->waitForStarted(testsupport::patienceMs));
        return *app;
    }

    // The process's windows that the window manager shows (a docked tray icon is none of them).
    QList<qulonglong> shownWindows(const QProcess& app)
    {
        QList<qulonglong> windows;
        for (const QString& line : desktop.run(QStringLiteral("wmctrl"), { "-l", "-p" }).out.split('\n')) {
            const QStringList fields = line.simplified().split(' ');
            if (fields.size() > 2 && fields[2].toLongLong() == app.processId())
                windows.append(fields[0].toULongLong(nullptr, 16));
        }
        return windows;
    }

    // Whether the process's tray icon sits in the tray: a window of its own that is shown but that
    // the window manager does not manage.
    bool waitForTrayIcon(const QProcess& app)
    {
        return QTest::qWaitFor(
            [&] {
                const QList<qulonglong> managed = shownWindows(app);
                const QString mapped
                    = desktop
                          .run(QStringLiteral("xdotool"),
                              { "search", "--onlyvisible", "--pid", QString::number(app.processId()) })
                          .out;
                for (const QString& id : mapped.split('\n', Qt::SkipEmptyParts))
                    if (!managed.contains(id.toULongLong())) return true;
                return false;
            },
            testsupport::patienceMs);
    }

    bool waitForShownWindows(const QProcess& app, bool shown)
    {
        return QTest::qWaitFor([&] { return shownWindows(app).isEmpty() != shown; }, testsupport::patienceMs);
    }
};

TEST_F(RunningAppTest, ClosedWindowLeavesTheAppFiringSessions)
{
    // Due well after start, so that on a loaded machine the window is still closed first; the
    // regular tick fires it then.
    seedLibrary(QDateTime::currentDateTimeUtc().addSecs(15));
    TestProcess& app = launch();
    ASSERT_TRUE(waitForShownWindows(app, true));
    ASSERT_TRUE(waitForTrayIcon(app));
    const QList<qulonglong> window = shownWindows(app);
    ASSERT_EQ(window.size(), 1) << "only the main window before the session";

    ASSERT_EQ(desktop.run(QStringLiteral("wmctrl"), { "-i", "-c", QString::number(window.first()) }).code, 0);
    ASSERT_TRUE(waitForShownWindows(app, false)) << "the window closes";
    EXPECT_EQ(app.state(), QProcess::Running);

    EXPECT_TRUE(QTest::qWaitFor([&] { return !shownWindows(app).isEmpty(); }, testsupport::patienceMs))
        << "the due session covers the screen";
    EXPECT_FALSE(shownWindows(app).contains(window.first())) << "the panels, not the closed window";
    EXPECT_EQ(app.state(), QProcess::Running);
}

// Two loops that keep one processor busy for as long as they live.
class BusyProcessor {
public:
    explicit BusyProcessor(int processor)
    {
        for (auto& loop : m_loops)
            loop = std::jthread([this, processor] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(processor, &one);
                ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
                while (!m_done.load(std::memory_order_relaxed)) { }
            });
    }
    ~BusyProcessor() { m_done = true; }

private:
    std::atomic<bool> m_done { false };
    std::jthread m_loops[2];
};

// Started on one processor that two busy loops share with it, the app shows its window at once:
// nothing slow (the OpenGL driver's start, the readers' engine) comes before it.
TEST_F(RunningAppTest, FirstWindowShowsPromptlyOnOneBusyProcessor)
{
    seedLibrary();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed))
        ++processor;
    BusyProcessor busy(processor);
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    TestProcess& app = launch({}, {}, [processor] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    });
    ASSERT_TRUE(waitForShownWindows(app, true));
    // The aim is a second or two; a machine busy besides (CI's two cores running other tests)
    // gets more, still far less than the tens of seconds to minutes such a start took while
    // OpenGL and the readers' engine started before the window.
    const qint64 shownAfter = sinceLaunch.elapsed();
    EXPECT_LT(shownAfter, 5000) << "the window showed after " << shownAfter << " ms";
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(RunningAppTest, SecondStartShowsTheFirstAndEnds)
{
    seedLibrary();
    TestProcess& first = launch();
    ASSERT_TRUE(waitForShownWindows(first, true));
    ASSERT_EQ(desktop.run(QStringLiteral("wmctrl"), { "-c", "Tomelio" }).code, 0);
    ASSERT_TRUE(waitForShownWindows(first, false));

    // The self-test never talks to the running app: it runs here (and fails for want of its
    // fixtures), and the first app's window stays closed.
    QTemporaryDir elsewhere;
    TestProcess& selfTest = launch({ "--smoke" }, elsewhere.path());
    ASSERT_TRUE(selfTest.waitForFinished(testsupport::patienceMs));
    EXPECT_TRUE(selfTest.printed().contains("SMOKE FAIL")) << selfTest.ending();
    EXPECT_TRUE(shownWindows(first).isEmpty());

    TestProcess& second = launch();
    ASSERT_TRUE(second.waitForFinished(testsupport::patienceMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitForShownWindows(first, true)) << "the first app shows its window again";
    const QList<qulonglong> shown = shownWindows(first);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return shown.contains(
                desktop.run(QStringLiteral("xdotool"), { "getactivewindow" }).out.toULongLong());
        },
        testsupport::patienceMs))
        << "and in front";
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(RunningAppTest, KilledInstanceDoesNotBlockTheNextStart)
{
    seedLibrary();
    TestProcess& killed = launch();
    ASSERT_TRUE(waitForShownWindows(killed, true));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(testsupport::patienceMs));
    ASSERT_TRUE(QFileInfo::exists(tmp.filePath(QStringLiteral("runtime/tomelio.socket"))))
        << "a killed instance leaves its socket behind";

    TestProcess& next = launch();
    EXPECT_TRUE(waitForShownWindows(next, true));
    EXPECT_EQ(next.state(), QProcess::Running);
}

TEST_F(RunningAppTest, AStartRemovesWhatAKilledVoiceInstallLeft)
{
    seedLibrary();
    const QDir voices(tmp.filePath(QStringLiteral("data/Tomelio/Voices")));
    const auto write = [&](const QString& name) {
        QDir().mkpath(QFileInfo(voices.filePath(name)).path());
        QFile f(voices.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    ASSERT_TRUE(write(QStringLiteral("kokoro/model.onnx")));
    ASSERT_TRUE(write(QStringLiteral("kokoro-Ab12Cd.download")));
    ASSERT_TRUE(write(QStringLiteral("kokoro.staging/voices.bin")));

    // Without Settings ever opened or listening started.
    TestProcess& app = launch();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !voices.exists(QStringLiteral("kokoro-Ab12Cd.download"))
                && !voices.exists(QStringLiteral("kokoro.staging"));
        },
        testsupport::patienceMs));
    EXPECT_TRUE(voices.exists(QStringLiteral("kokoro/model.onnx")));
    EXPECT_EQ(app.state(), QProcess::Running);
}

// A logout sends SIGTERM; it, SIGINT, and SIGHUP without a terminal end the app as its own Quit
// does: a library file another program emptied meanwhile is written again, though nothing was
// left to save, and the window's place is kept.
TEST_F(RunningAppTest, EndingSignalsQuitAsTheAppsOwnQuitDoes)
{
    const QString data = tmp.filePath(QStringLiteral("data/Tomelio"));
    const QString config = tmp.filePath(QStringLiteral("config/Tomelio/Tomelio.conf"));
    const QString geometryKey = QStringLiteral("tomelio.windowGeometry");
    const struct {
        const char* name;
        int signal;
    } cases[] = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT }, { "SIGHUP", SIGHUP } };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        seedLibrary();
        QSettings(config, QSettings::IniFormat).remove(geometryKey);
        // Start-up removes what an unfinished unpacking left once the library is in.
        const QString leftover = QDir(data).filePath(QStringLiteral("Library/.EPUB-")
            + Json::uuidString(QUuid::createUuid()) + QStringLiteral("-partial-Ab12Cd"));
        ASSERT_TRUE(QDir().mkpath(leftover));
        TestProcess& app = launch({}, {}, [] {
            // Signals as a desktop session leaves them, and no terminal.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
            ::setsid();
        });
        ASSERT_TRUE(waitForShownWindows(app, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(leftover); }, testsupport::patienceMs));

        ASSERT_TRUE(QFile(QDir(data).filePath(QStringLiteral("state.json"))).resize(0));
        ASSERT_EQ(::kill(pid_t(app.processId()), k.signal), 0);
        ASSERT_TRUE(app.waitForFinished(testsupport::patienceMs));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        const auto stored = LibraryStore(data).load();
        ASSERT_TRUE(stored && *stored);
        ASSERT_EQ((*stored)->books.size(), 1);
        EXPECT_EQ((*stored)->books[0].book.title, QStringLiteral("A"));
        EXPECT_TRUE(QSettings(config, QSettings::IniFormat).contains(geometryKey));
    }
}

// Whatever another program did to the library file while the app ran, the library outlives the
// app's end that follows: the display going away (a logout takes the X server on many desktops),
// or kill -9 once the app has had its few seconds.
struct LibraryOutlivesTheAppTest : CoordinatorFixture { };

TEST_F(LibraryOutlivesTheAppTest, OutsideChangeThenTheDisplayGoesOrAKill)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "needs Xvfb";
    const QString data = tmp.filePath(QStringLiteral("data/Tomelio"));
    const QString path = QDir(data).filePath(QStringLiteral("state.json"));
    const QString older = tmp.filePath(QStringLiteral("older.json"));
    QList<PersistedBook> books
        = { book(u"A"_qs, 10, 3, BookFormat::pdf, u"a.pdf"_qs), book(u"B"_qs, 20, 5), book(u"C"_qs, 30, 0) };
    for (PersistedBook& b : books)
        b.text = (b.book.title + u" words "_qs).repeated(5000);
    const QDateTime streakDay = QDateTime::currentDateTimeUtc().addDays(-1);
    auto seedData = [&](const QList<PersistedBook>& held) {
        QDir(data).removeRecursively();
        QDir().mkpath(QDir(data).filePath(QStringLiteral("Library")));
        QFile file(QDir(data).filePath(QStringLiteral("Library/a.pdf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 bytes");
        PersistedState state;
        state.books = held;
        state.completedDays = { streakDay };
        ASSERT_TRUE(LibraryStore(data).save(state));
    };
    ASSERT_NO_FATAL_FAILURE(seedData(books.mid(0, 2)));
    QFile::remove(older);
    ASSERT_TRUE(QFile::copy(path, older));
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "emptied", [&] { ASSERT_TRUE(QFile(path).resize(0)); } },
        { "cut to half", [&] { ASSERT_TRUE(QFile(path).resize(QFileInfo(path).size() / 2)); } },
        { "removed", [&] { ASSERT_TRUE(QFile::remove(path)); } },
        { "an older copy renamed over it",
            [&] {
                ASSERT_TRUE(QFile::copy(older, path + u".old"_qs));
                ASSERT_EQ(::rename(QFile::encodeName(path + u".old"_qs).constData(),
                              QFile::encodeName(path).constData()),
                    0);
            } },
    };
    auto whole = [&] {
        auto loaded = LibraryStore(data).load();
        if (!loaded || !*loaded) return false;
        const PersistedState& state = **loaded;
        if (state.books.size() != books.size() || state.completedDays.size() != 1) return false;
        for (qsizetype i = 0; i < books.size(); ++i)
            if (state.books[i].book.title != books[i].book.title
                || state.books[i].book.currentPage != books[i].book.currentPage
                || state.books[i].text.toString() != books[i].text.toString())
                return false;
        return true;
    };
    for (const bool displayGoes : { true, false }) {
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(std::string(name) + (displayGoes ? ", then the display goes" : ", then kill -9"));
            ASSERT_NO_FATAL_FAILURE(seedData(books));
            XServer server;
            ASSERT_TRUE(
                server.start(QStringLiteral("Xvfb"), { "-screen", "0", "800x600x24", "-nolisten", "tcp" }));
            QProcessEnvironment env = appEnvironment(QProcessEnvironment::systemEnvironment());
            env.insert(QStringLiteral("DISPLAY"), server.display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), privateFolder(QStringLiteral("runtime")));
            TestProcess app;
            app.setProcessEnvironment(env);
            app.start(QStringLiteral(TOMELIO_EXECUTABLE), {});
            ASSERT_TRUE(app.waitForStarted(testsupport::patienceMs)) << app.ending();
            // Start-up notes the hash of the book file the library lacks, and the first tick the
            // next session's time; each is saved: the library is in and the app has settled.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QByteArray bytes = testsupport::readFile(path);
                    return bytes.contains("\"contentHash\"") && bytes.contains("\"pendingFire\"");
                },
                testsupport::patienceMs))
                << app.ending() << endLogsIn(data);

            change();
            if (displayGoes) {
                server.process.kill();
                ASSERT_TRUE(app.waitForFinished(testsupport::patienceMs)) << app.ending();
            } else {
                EXPECT_TRUE(QTest::qWaitFor(whole, testsupport::patienceMs))
                    << "written back while it runs; " << app.ending() << endLogsIn(data);
                app.kill();
                ASSERT_TRUE(app.waitForFinished(testsupport::patienceMs)) << app.ending();
            }
            EXPECT_TRUE(whole()) << app.ending() << endLogsIn(data);
        }
    }
}

} // namespace
