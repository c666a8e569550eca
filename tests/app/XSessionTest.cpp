// The real application on a real X server: a session started with Ctrl+R holds the keyboard and
// the pointer, and Ctrl+Alt+Meta+Q ends the process.
#include "CoordinatorFixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// A private X server for one test; its display number is the one it picked itself.
struct XServer {
    QProcess process;
    QString display;

    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return false;
        process.start(xvfb,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp") });
        if (!process.waitForStarted(5000)) return false;
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(10'000))
            out += process.readAllStandardOutput();
        display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return display.size() > 1;
    }

    ~XServer()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// Whether some client holds the keyboard and the pointer: another client's grab fails then.
struct GrabProbe {
    xcb_connection_t* connection;
    xcb_window_t root = 0;

    explicit GrabProbe(const QString& display)
        : connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (!xcb_connection_has_error(connection))
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~GrabProbe() { xcb_disconnect(connection); }

    bool inputHeldElsewhere()
    {
        auto* keyboard = xcb_grab_keyboard_reply(connection,
            xcb_grab_keyboard(
                connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        auto* pointer = xcb_grab_pointer_reply(connection,
            xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const bool held = keyboard && keyboard->status == XCB_GRAB_STATUS_ALREADY_GRABBED && pointer
            && pointer->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        std::free(keyboard);
        std::free(pointer);
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return held;
    }
};

struct XSessionTest : CoordinatorFixture {
    XServer x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    int xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(15'000)) return -1;
        return tool.exitCode();
    }
};

TEST_F(XSessionTest, QuitChordEndsASessionStartedWithReadNow)
{
    if (!x.start() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";

    // An onboarded user with one book who allowed sessions to hold the keyboard.
    const QString data = tmp.filePath(QStringLiteral("data"));
    const QString config = tmp.filePath(QStringLiteral("config"));
    LibraryStore store(data + QStringLiteral("/Tomelio"));
    PersistedState state;
    state.books = { book(QStringLiteral("A"), 10) };
    ASSERT_TRUE(store.save(state));
    {
        QSettings defaults(config + QStringLiteral("/Tomelio/Tomelio.conf"), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("tomelio.onboarded"), true);
        defaults.setValue(QStringLiteral("tomelio.accessibilityAllowed"), true);
    }
    env.insert(QStringLiteral("DISPLAY"), x.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), tmp.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // Its own runtime folder, or it would hand over to an app another test started.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(TOMELIO_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    GrabProbe probe(x.display);
    ASSERT_NE(probe.root, 0u);

    // No window manager: the main window gets the focus by hand, then the keys.
    ASSERT_EQ(xdotool({ "search", "--sync", "--onlyvisible", "--name", "^Tomelio$", "windowfocus", "--sync",
                  "key", "ctrl+r" }),
        0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.inputHeldElsewhere(); }, 10'000))
        << "the session holds the keyboard and the pointer";
    EXPECT_EQ(app.state(), QProcess::Running);

    ASSERT_EQ(xdotool({ "key", "ctrl+alt+super+q" }), 0);
    ASSERT_TRUE(app.waitForFinished(10'000)) << "the quit chord ended the application";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(probe.inputHeldElsewhere());
}

} // namespace
