// The real application on real X servers: a session holds the keyboard and the pointer, on a
// desktop with two monitors and a window manager too, and Ctrl+Alt+Meta+Q ends the process.
#include "CoordinatorFixture.h"
#include "XDesktop.h"
#include "common/Patience.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

// One X connection asking the server what another client would see.
struct XClient {
    xcb_connection_t* connection;
    xcb_window_t root = 0;

    explicit XClient(const QString& display)
        : connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (!xcb_connection_has_error(connection))
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~XClient() { xcb_disconnect(connection); }

    // Tries to grab the keyboard and the pointer as another client; the two grab statuses.
    std::pair<int, int> tryGrab()
    {
        auto* keyboard = xcb_grab_keyboard_reply(connection,
            xcb_grab_keyboard(
                connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        auto* pointer = xcb_grab_pointer_reply(connection,
            xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const std::pair<int, int> statuses { keyboard ? keyboard->status : -1,
            pointer ? pointer->status : -1 };
        std::free(keyboard);
        std::free(pointer);
        return statuses;
    }

    // Whether some client holds the keyboard and the pointer: another client's grab fails then.
    bool inputHeldElsewhere()
    {
        const auto statuses = tryGrab();
        releaseInput();
        return statuses
            == std::pair<int, int>(XCB_GRAB_STATUS_ALREADY_GRABBED, XCB_GRAB_STATUS_ALREADY_GRABBED);
    }

    // Takes the keyboard and the pointer as a competing client would, as soon as both are free;
    // false if that does not happen within `limit`.
    bool takeInput(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (tryGrab() == std::pair<int, int>(XCB_GRAB_STATUS_SUCCESS, XCB_GRAB_STATUS_SUCCESS))
                return true;
            releaseInput();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void releaseInput()
    {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
    }

    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    QList<uint32_t> property(xcb_window_t window, const char* name)
    {
        auto* reply = xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        QList<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values = QList<uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    // The windows the window manager shows full-screen for the process `pid`.
    QList<xcb_window_t> fullScreenWindowsOf(qint64 pid)
    {
        QList<xcb_window_t> windows;
        const xcb_atom_t fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
        for (const uint32_t window : property(root, "_NET_CLIENT_LIST")) {
            if (property(window, "_NET_WM_PID") == QList<uint32_t> { uint32_t(pid) }
                && property(window, "_NET_WM_STATE").contains(fullScreen))
                windows.append(window);
        }
        return windows;
    }

    // The process's windows as the window manager has them, for a failure message.
    std::string describeWindowsOf(qint64 pid)
    {
        const xcb_atom_t fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
        QStringList windows;
        for (const uint32_t window : property(root, "_NET_CLIENT_LIST")) {
            if (property(window, "_NET_WM_PID") != QList<uint32_t> { uint32_t(pid) }) continue;
            windows << QStringLiteral("%1 (%2, %3)")
                           .arg(window)
                           .arg(viewable(window) ? "viewable" : "not viewable",
                               property(window, "_NET_WM_STATE").contains(fullScreen) ? "full screen"
                                                                                      : "not full screen");
        }
        windows << QStringLiteral("input %1").arg(inputHeldElsewhere() ? "held" : "free");
        return windows.join(QStringLiteral(", ")).toStdString();
    }

    // What a pager or a "show desktop" key asks of the window manager.
    void showDesktop()
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = root;
        message.type = atom("_NET_SHOWING_DESKTOP");
        message.data.data32[0] = 1;
        xcb_send_event(connection, 0, root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
    }

    bool viewable(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // Where `window` sits on the root window.
    std::optional<QPoint> origin(xcb_window_t window)
    {
        auto* place = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
        std::optional<QPoint> origin;
        if (place) origin = QPoint(place->dst_x, place->dst_y);
        std::free(place);
        return origin;
    }

    // The window with the keyboard focus, or none.
    xcb_window_t focusWindow()
    {
        auto* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t window = focus ? focus->focus : XCB_NONE;
        std::free(focus);
        return window;
    }

    // Tells this client when `window` gets the keyboard focus, for focusCameTo().
    void watchFocus(xcb_window_t window)
    {
        const uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }

    // Whether a watched `window` got the keyboard focus since the last call: it may have lost it
    // again by now.
    bool focusCameTo(xcb_window_t window)
    {
        bool came = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & ~0x80) == XCB_FOCUS_IN) {
                const auto* in = reinterpret_cast<const xcb_focus_in_event_t*>(event);
                came = came || (in->event == window && in->detail != XCB_NOTIFY_DETAIL_POINTER);
            }
            std::free(event);
        }
        return came;
    }

    QImage shot(const QRect& area)
    {
        auto* reply = xcb_get_image_reply(connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()), int16_t(area.y()),
                uint16_t(area.width()), uint16_t(area.height()), ~0u),
            nullptr);
        QImage image;
        if (reply && xcb_get_image_data_length(reply) == area.width() * area.height() * 4)
            image
                = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
        std::free(reply);
        return image;
    }
};

// The middle of the widest run of black between lighter pixels on the picture: the intro's
// black "Start reading" pill. Text makes only short runs; the library's narrower black tab,
// which the opening wipe shows sharp at first, shorter ones too; the bare root window, before
// the panels are drawn, much longer ones.
std::optional<QPoint> blackPill(const QImage& image)
{
    std::optional<QPoint> best;
    int widest = 160;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 1, run = 0; x < image.width(); ++x) {
            if (qGray(row[x]) < 8) {
                ++run;
            } else {
                if (run > widest && run < 400 && x - run > 1) {
                    widest = run;
                    best = QPoint(x - run / 2, y);
                }
                run = 0;
            }
        }
    }
    return best;
}

// Whether the middle of the card on the first monitor shows lines of black text on a light page
// (the bare root window, with no panel left, is all black).
bool showsText(const QImage& shot)
{
    int dark = 0;
    int light = 0;
    for (int y = 360; y < 720; ++y) {
        for (int x = 600; x < 1000; ++x) {
            dark += qGray(shot.pixel(x, y)) < 60;
            light += qGray(shot.pixel(x, y)) > 200;
        }
    }
    return dark > 500 && light > 360 * 400 / 2;
}

// The picture of `area` once it has held still for half a second and passes `wanted`; an empty
// one if that does not happen within 20 seconds.
QImage settledShot(XClient& x, const QRect& area, const std::function<bool(const QImage&)>& wanted)
{
    QImage last = x.shot(area);
    const bool settled = QTest::qWaitFor(
        [&] {
            QTest::qWait(500);
            QImage next = x.shot(area);
            const bool still = next == last && wanted(next);
            last = std::move(next);
            return still;
        },
        testsupport::patienceMs);
    return settled ? last : QImage();
}

// The first monitor, and on it the part of the session screen left of the rail, whose running
// clock never keeps still.
const QRect firstMonitor(0, 0, 1920, 1080);
const QRect card(0, 0, 1600, 1080);

struct XSessionTest : CoordinatorFixture {
    XServer x;
    TestProcess windowManager;
    // The library window, once startReading() has found it.
    xcb_window_t library = XCB_NONE;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    TestProcess app;

    int run(const QString& program, const QStringList& arguments)
    {
        return runTool(env, program, arguments).code;
    }
    int xdotool(const QStringList& arguments) { return run(QStringLiteral("xdotool"), arguments); }

    // Two monitors side by side (1920x1080 and 1280x1024) on Xorg with the dummy driver; false,
    // with what it printed in `why`, when that server does not start (not installed, or not
    // allowed to this user).
    bool startTwoMonitors(const QString& logFolder, std::string& why)
    {
        const QString log = logFolder + QStringLiteral("/Xorg.log");
        if (!x.start(QStringLiteral("Xorg"),
                { QStringLiteral("-config"), QStringLiteral(TOMELIO_XORG_CONFIG), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-logfile"), log })) {
            why = x.process.ending() + "\nIts log:\n" + testsupport::readFile(log).right(6000).toStdString();
            return false;
        }
        env.insert(QStringLiteral("DISPLAY"), x.display);
        EXPECT_EQ(run(QStringLiteral("xrandr"), { "--addmode", "DUMMY1", "1280x1024" }), 0);
        EXPECT_EQ(run(QStringLiteral("xrandr"),
                      { "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary", "--output",
                          "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0" }),
            0);
        return true;
    }

    // A window manager with workspaces on the server, fully up; false, with the reason added as a
    // failure, when it does not come up.
    bool startWindowManager()
    {
        std::string why;
        if (::startWindowManager(windowManager, env, why)) return true;
        ADD_FAILURE() << why << "; " << x.process.ending();
        return false;
    }

    // An onboarded user with `books` who allowed sessions to hold the keyboard.
    void startApp(const QList<PersistedBook>& books)
    {
        const QString data = tmp.filePath(QStringLiteral("data"));
        const QString config = tmp.filePath(QStringLiteral("config"));
        LibraryStore store(data + QStringLiteral("/Tomelio"));
        PersistedState state;
        state.books = books;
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
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TOMELIO_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(testsupport::patienceMs)) << app.ending();
    }

    // The library window once shown, or none. Not `search --sync`: a search gives up as a whole
    // when a window it looks at goes away, as the app's short-lived windows at start-up do.
    xcb_window_t libraryWindow()
    {
        xcb_window_t window = XCB_NONE;
        const bool found = QTest::qWaitFor(
            [&] {
                const ToolResult search = runTool(
                    env, QStringLiteral("xdotool"), { "search", "--onlyvisible", "--name", "^Tomelio$" });
                window = search.code == 0 ? search.out.section(QLatin1Char('\n'), 0, 0).toUInt() : XCB_NONE;
                return window != XCB_NONE;
            },
            testsupport::patienceMs);
        return found ? window : XCB_NONE;
    }

    // Makes the library window the window manager's active window, which has the keys then; the
    // window, or none. `windowactivate --sync` is no wait for that: it gives up at once while the
    // window manager has not named any active window yet, as right after the first window is mapped.
    xcb_window_t activateLibraryWindow(XClient& probe)
    {
        const xcb_window_t window = libraryWindow();
        if (window == XCB_NONE) return XCB_NONE;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Its status is no answer either; the window manager's is.
            xdotool({ "windowactivate", QString::number(window) });
            if (QTest::qWaitFor(
                    [&] {
                        return probe.property(probe.root, "_NET_ACTIVE_WINDOW") == QList<uint32_t> { window };
                    },
                    2000))
                return window;
        }
        return XCB_NONE;
    }

    // A book long enough to turn pages in, read now on two monitors: the panels, once the first
    // monitor shows the reader's first page after "Start reading".
    QList<xcb_window_t> startReading(XClient& probe)
    {
        PersistedBook longBook = book(QStringLiteral("A"), 10);
        longBook.text = QStringLiteral("A line of the book to read.\n\n").repeated(400);
        startApp({ longBook });
        library = activateLibraryWindow(probe);
        if (library == XCB_NONE) {
            ADD_FAILURE() << "the library window is the active window";
            return {};
        }
        EXPECT_EQ(xdotool({ "key", "ctrl+r" }), 0);
        if (!QTest::qWaitFor([&] { return probe.fullScreenWindowsOf(app.processId()).size() == 2; },
                testsupport::patienceMs)) {
            ADD_FAILURE() << "a panel on each monitor";
            return {};
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return probe.inputHeldElsewhere(); }, testsupport::patienceMs))
            << "the intro holds the keyboard and the pointer";
        const QList<xcb_window_t> panels = probe.fullScreenWindowsOf(app.processId());

        const QImage intro
            = settledShot(probe, card, [](const QImage& shot) { return bool(blackPill(shot)); });
        if (intro.isNull()) {
            ADD_FAILURE() << "the intro with its button";
            return {};
        }
        const QPoint start = *blackPill(intro);
        EXPECT_EQ(
            xdotool({ "mousemove", QString::number(start.x()), QString::number(start.y()), "click", "1" }),
            0);
        const QImage page = settledShot(
            probe, card, [](const QImage& shot) { return !blackPill(shot) && showsText(shot); });
        if (page.isNull()) {
            ADD_FAILURE() << (blackPill(probe.shot(card)) ? "the intro is still shown" : "no page drawn");
            return {};
        }
        EXPECT_TRUE(probe.inputHeldElsewhere()) << "the reader holds the keyboard and the pointer";
        EXPECT_EQ(probe.fullScreenWindowsOf(app.processId()), panels) << "the same panels throughout";
        return panels;
    }

    // The panel on the first monitor, of those startReading() gave.
    xcb_window_t firstPanelOf(XClient& probe, const QList<xcb_window_t>& panels)
    {
        for (const xcb_window_t panel : panels)
            if (firstMonitor.contains(probe.origin(panel).value_or(QPoint(-1, -1)))) return panel;
        return XCB_NONE;
    }

    // Whether the keys go to the first monitor's panel, once the window manager is done moving
    // focus. The library window lies on the first monitor too, under the panels.
    bool focusOnFirstPanel(XClient& probe, xcb_window_t firstPanel)
    {
        return QTest::qWaitFor([&] { return probe.focusWindow() == firstPanel; }, testsupport::patienceMs);
    }

    // Page Down, then whether the first monitor's reader shows another page.
    bool pageDownMovesTheFirstReader(XClient& probe)
    {
        const QImage before = settledShot(probe, card, showsText);
        if (before.isNull() || xdotool({ "key", "Next" }) != 0) return false;
        return QTest::qWaitFor([&] { return probe.shot(card) != before; }, testsupport::patienceMs);
    }

    void quitWithTheChord(XClient& probe)
    {
        ASSERT_EQ(xdotool({ "key", "ctrl+alt+super+q" }), 0);
        // Generous: on a loaded machine the web engine can hold the GUI thread for seconds.
        ASSERT_TRUE(app.waitForFinished(testsupport::patienceMs)) << "the quit chord ended the application";
        EXPECT_TRUE(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0) << app.ending();
        EXPECT_FALSE(probe.inputHeldElsewhere());
    }

    void TearDown() override
    {
        // A case that failed says how the app ended, or that it still runs, with the log of an
        // end of its own if it wrote one.
        if (HasFailure())
            std::cerr << "The app " << app.ending() << '\n'
                      << endLogsIn(tmp.filePath(QStringLiteral("data/Tomelio")));
        endProcess(windowManager);
        if (app.state() == QProcess::NotRunning) return;
        app.kill();
        app.waitForFinished(testsupport::patienceMs);
    }
};

TEST_F(XSessionTest, QuitChordEndsASessionStartedWithReadNow)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(x.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp") }))
        << "Xvfb did not start: " << x.process.ending();
    startApp({ book(QStringLiteral("A"), 10) });
    XClient probe(x.display);
    ASSERT_NE(probe.root, 0u);

    // No window manager: the main window gets the focus by hand, then the keys.
    library = libraryWindow();
    ASSERT_NE(library, XCB_NONE) << "the library window is shown";
    ASSERT_EQ(xdotool({ "windowfocus", "--sync", QString::number(library), "key", "ctrl+r" }), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.inputHeldElsewhere(); }, testsupport::patienceMs))
        << "the session holds the keyboard and the pointer";
    EXPECT_EQ(app.state(), QProcess::Running);
    quitWithTheChord(probe);
}

TEST_F(XSessionTest, SessionHoldsTwoMonitorsWithAWindowManager)
{
    QTemporaryDir logs;
    if (std::string why; !startTwoMonitors(logs.path(), why))
        GTEST_SKIP() << "Xorg with the dummy driver did not start: " << why;
    ASSERT_TRUE(startWindowManager());
    XClient probe(x.display);
    ASSERT_NE(probe.root, 0u);
    const QList<xcb_window_t> panels = startReading(probe);
    ASSERT_EQ(panels.size(), 2);
    const xcb_window_t firstPanel = firstPanelOf(probe, panels);
    ASSERT_NE(firstPanel, XCB_NONE);
    const xcb_window_t secondPanel = panels[0] == firstPanel ? panels[1] : panels[0];

    EXPECT_TRUE(focusOnFirstPanel(probe, firstPanel)) << "keys go to the first monitor's panel";
    // Keys turn pages without a click into the reader.
    EXPECT_TRUE(pageDownMovesTheFirstReader(probe)) << "Page Down moved the page";

    // A taskbar or Alt+Tab activates the library window, which stays mapped under the panels: the
    // keys come back to the reader.
    probe.watchFocus(library);
    ASSERT_EQ(xdotool({ "windowactivate", QString::number(library) }), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.focusCameTo(library); }, testsupport::patienceMs))
        << "the window manager focused the library window";
    EXPECT_TRUE(focusOnFirstPanel(probe, firstPanel)) << "keys go back to the first monitor's panel";
    EXPECT_TRUE(pageDownMovesTheFirstReader(probe)) << "Page Down after the library window was activated";

    // Another client switches workspace: both monitors stay covered, the grab stays.
    ASSERT_EQ(xdotool({ "set_desktop", "1" }), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return probe.property(probe.root, "_NET_CURRENT_DESKTOP") == QList<uint32_t> { 1 }; },
        testsupport::patienceMs));
    for (const xcb_window_t panel : panels)
        EXPECT_TRUE(probe.viewable(panel)) << "panel " << panel;
    EXPECT_TRUE(probe.inputHeldElsewhere()) << "the grab outlives the switch";

    // Tomelio started again (a launcher, the login item) hands over to the running app, which
    // keeps its library window away and its Ctrl+Q asleep: the keys stay with the reader.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TOMELIO_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForFinished(testsupport::patienceMs));
    EXPECT_EQ(second.exitCode(), 0);
    // The running app answers at once; what it may ask of the window manager takes a moment more.
    QTest::qWait(1000);
    EXPECT_EQ(app.state(), QProcess::Running) << "the hand-over ended the running app: " << app.ending();
    EXPECT_TRUE(focusOnFirstPanel(probe, firstPanel))
        << "keys go to the first monitor's panel: " << probe.describeWindowsOf(app.processId());
    ASSERT_EQ(xdotool({ "key", "ctrl+q" }), 0);
    EXPECT_TRUE(pageDownMovesTheFirstReader(probe)) << "Page Down after a second start";
    // False as well for an app that had ended before: it must still run.
    EXPECT_FALSE(app.waitForFinished(1000));
    EXPECT_EQ(app.state(), QProcess::Running) << "Ctrl+Q ended the session";
    EXPECT_TRUE(probe.inputHeldElsewhere());

    // Minimising the second monitor's panel brings it back, and the keys stay on the first.
    ASSERT_EQ(xdotool({ "windowminimize", QString::number(secondPanel) }), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.viewable(secondPanel); }, testsupport::patienceMs))
        << "the second panel is back";
    EXPECT_TRUE(focusOnFirstPanel(probe, firstPanel)) << "keys go to the first monitor's panel";
    EXPECT_TRUE(pageDownMovesTheFirstReader(probe)) << "Page Down after the second panel was minimised";

    // Another client has the desktop shown and takes the keyboard and the pointer while the panels
    // are away; once it lets go, the app holds them again.
    bool stolen = false;
    for (int attempt = 0; attempt < 5 && !stolen; ++attempt) {
        probe.showDesktop();
        stolen = probe.takeInput(3s);
    }
    ASSERT_TRUE(stolen) << "the grab is free while the panels are unmapped";
    QTest::qWait(3000);
    probe.releaseInput();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Slowly: each probe holds the grab for a moment, in which the app's attempt would fail.
            QTest::qWait(200);
            return probe.inputHeldElsewhere();
        },
        2000))
        << "the grab is back within 2 seconds of its release";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<xcb_window_t> now = probe.fullScreenWindowsOf(app.processId());
            return now.size() == 2 && probe.viewable(now[0]) && probe.viewable(now[1])
                && probe.inputHeldElsewhere();
        },
        testsupport::patienceMs))
        << "both monitors covered again after the desktop was shown: "
        << probe.describeWindowsOf(app.processId());

    quitWithTheChord(probe);
}

// Remote desktops and some virtual machines offer no OpenGL: the readers draw without it.
TEST_F(XSessionTest, SessionRunsWithoutOpenGL)
{
    QTemporaryDir logs;
    if (std::string why; !startTwoMonitors(logs.path(), why))
        GTEST_SKIP() << "Xorg with the dummy driver did not start: " << why;
    ASSERT_TRUE(startWindowManager());
    XClient probe(x.display);
    ASSERT_NE(probe.root, 0u);
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    const QList<xcb_window_t> panels = startReading(probe);
    ASSERT_EQ(panels.size(), 2);
    EXPECT_TRUE(focusOnFirstPanel(probe, firstPanelOf(probe, panels)));
    EXPECT_TRUE(pageDownMovesTheFirstReader(probe));
    EXPECT_EQ(app.state(), QProcess::Running);
    quitWithTheChord(probe);
}

} // namespace
