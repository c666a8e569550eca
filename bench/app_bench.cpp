// Starts the app on a throw-away home and reports: process start to main window shown, resident
// memory when idle (its own and the mapped files' apart), a due session to its panels shown on
// every screen, the idle session's CPU, the app's own memory after the session, the longest the GUI thread
// goes unserved while a 200-book library opens, and the app's own memory once it sits idle on that library;
// each beside its target and whether it is met. Exits with 1 when any target is missed.
//
// It runs on the desktop's own display when there is one (the platform a user has), and on two
// offscreen screens otherwise; QT_QPA_PLATFORM chooses another. The first line names the platform.
#include "BigLibrary.h"
#include "GuiHeartbeat.h"
#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/TomelioApp.h"
#include "app/shell/BlockerPanel.h"
#include "core/model/Json.h"
#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWarmup.h"
#include "features/session/ReaderWebView.h"
#include "platform/GraphicsBackend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPaintEvent>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

// The fields of a /proc stat file after the command name, the state first; with `name`, that
// name too. Empty when the file cannot be read (the process or thread is gone).
QList<QByteArray> statFields(const QString& path, QString* name = nullptr)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (name) *name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    return line.mid(close + 2).split(' ');
}

// Processor seconds, user and system, that stat fields record.
double cpuSecondsOf(const QList<QByteArray>& fields)
{
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Milliseconds since this process started, from the kernel's record of its start.
double msSinceProcessStart()
{
    const QList<QByteArray> fields = statFields(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (fields.isEmpty() || !uptime.open(QIODevice::ReadOnly)) return -1;
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return (up - startTicks / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

// Resident memory by where it comes from. Clean pages of shared libraries and other mapped files
// are read from disk, and one copy serves every process that maps the same file (on a desktop,
// the toolkit's libraries are mapped by many); pages the process wrote to, its heap and stacks
// and the data the loader relocated in the libraries, are its own.
struct Resident {
    double ownMB = -1;
    double librariesMB = -1; // clean pages of shared libraries: code and read-only data
    double filesMB = -1; // clean pages of other mapped files: fonts, icon and locale caches
    double totalMB() const { return ownMB + librariesMB + filesMB; }
};

Resident residentMemory(const QString& process = QStringLiteral("self"))
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(process));
    if (!smaps.open(QIODevice::ReadOnly)) return {};
    Resident r { 0, 0, 0 };
    // Where the clean pages of the mapping being read go; none for memory of the process's own.
    double* clean = nullptr;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const double mb = fields.value(1).toDouble() / 1024.0;
        // A mapping's first line: address range, permissions, offset, device, inode, [path].
        if (fields.value(0).contains('-') && !fields.value(0).endsWith(':')) {
            const QByteArray path = fields.mid(5).join(' ');
            const bool anonymous = path.isEmpty() || path.startsWith('[') || path.startsWith("/SYSV")
                || path.startsWith("/dev/shm/") || path.startsWith("/memfd:");
            clean = anonymous ? nullptr : path.contains(".so") ? &r.librariesMB : &r.filesMB;
        } else if (fields.value(0) == "Rss:") {
            *(clean ? clean : &r.ownMB) += mb;
        } else if (clean && (fields.value(0) == "Private_Dirty:" || fields.value(0) == "Shared_Dirty:")) {
            *clean -= mb;
            r.ownMB += mb;
        }
    }
    return r;
}

bool allMet = true;

// Idle on an X server (Xvfb, xcb platform) it measured 126.5 MB resident: 29.3 MB its own and
// 96 MB clean pages of shared libraries (Qt, WebEngine, Mesa), which a desktop shares between
// processes. The offscreen platform loads fewer of them (67 MB resident, 5 MB its own): there the
// targets are met with room to spare and say little.
constexpr double residentTarget = 135;
constexpr double ownTarget = 35;

// A value below zero is a measurement that failed, which meets no target.
void report(const char* what, double value, const char* unit, double target)
{
    const bool met = value >= 0 && value < target;
    allMet = allMet && met;
    std::printf("%-38s %9.1f %-3s (target under %.0f %s: %s)\n", what, value, unit, target, unit,
        met ? "met" : "NOT MET");
}

// A measurement shown for what it explains, with no target of its own.
void note(const char* what, double value, const char* unit)
{
    std::printf("%-38s %9.1f %-3s\n", what, value, unit);
}

// A 1200 x 1800 JPEG with some detail in it, as a typical book cover.
QByteArray coverJpeg()
{
    QImage image(1200, 1800, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) % 256, (y * 3) % 256, ((x ^ y) * 5) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// From creating the application on a 200-book library, each book with a cover, to its cards on
// screen.
double longestStallOpeningLargeLibrary(const QString& home)
{
    const QString folder = QDir(home).filePath(QStringLiteral("Large"));
    if (!LibraryStore(folder).save(bigState())) return -1;
    // Each book with a cover as an EPUB carries it: a photo-sized JPEG.
    const QDir library(QDir(folder).filePath(QStringLiteral("Library")));
    if (!library.mkpath(QStringLiteral("."))) return -1;
    const QByteArray cover = coverJpeg();
    for (const PersistedBook& entry : bigState().books) {
        QFile file(library.filePath(QStringLiteral("cover-") + Json::uuidString(entry.book.id)));
        if (!file.open(QIODevice::WriteOnly) || file.write(cover) != cover.size()) return -1;
    }
    auto defaults
        = std::make_unique<QSettings>(QDir(home).filePath(QStringLiteral("large.ini")), QSettings::IniFormat);
    defaults->setValue(QStringLiteral("tomelio.onboarded"), true);
    TomelioApp::Options options;
    options.storeFolder = folder;
    options.defaults = std::move(defaults);
    options.startScheduler = false;
    options.loadInBackground = true;

    GuiHeartbeat heartbeat;
    heartbeat.start();
    TomelioApp app(std::move(options));
    app.window().show();
    const bool opened = QTest::qWaitFor(
        [&] { return app.coordinator().books().size() == bigState().books.size(); }, 120'000);
    // Time for the cards to be built and drawn.
    QTest::qWait(500);
    heartbeat.stop();
    return opened ? heartbeat.longestGapMs() : -1;
}

// Processor seconds a process has used; below zero once it is gone.
double processCpuSeconds(qint64 pid)
{
    const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    return fields.isEmpty() ? -1 : cpuSecondsOf(fields);
}

// The app's own resident memory, as the user starts it on the 200-book library (each book with a
// cover), once it sits idle with its window open. It runs as a process of its own: this one
// holds the whole library in memory to write it. The peak beside it counts mapped files too.
Resident ownMemoryWithLargeLibrary(const QString& home, double* peakMB)
{
    const QDir root(QDir(home).filePath(QStringLiteral("big-home")));
    const QString folder = root.filePath(QStringLiteral("data/Tomelio"));
    if (!LibraryStore(folder).save(bigState())) return {};
    const QDir library(QDir(folder).filePath(QStringLiteral("Library")));
    if (!library.mkpath(QStringLiteral("."))) return {};
    const QByteArray cover = coverJpeg();
    for (const PersistedBook& entry : bigState().books) {
        QFile file(library.filePath(QStringLiteral("cover-") + Json::uuidString(entry.book.id)));
        if (!file.open(QIODevice::WriteOnly) || file.write(cover) != cover.size()) return {};
    }
    QSettings(root.filePath(QStringLiteral("config/Tomelio/Tomelio.conf")), QSettings::IniFormat)
        .setValue(QStringLiteral("tomelio.onboarded"), true);
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    if (!QDir().mkpath(runtime)) return {};
    QFile(runtime).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(TOMELIO_EXECUTABLE), {});
    if (!app.waitForStarted(10'000)) return {};
    // Idle: no more than 20 ms of processor time over two seconds, once the library is in.
    bool idle = false;
    double before = processCpuSeconds(app.processId());
    for (int waited = 0; waited < 120 && !idle && app.state() == QProcess::Running; waited += 2) {
        QTest::qWait(2000);
        const double now = processCpuSeconds(app.processId());
        // Past the engine's start once nobody uses the app.
        idle = waited >= 10 && now >= 0 && (now - before) * 1000 <= 20;
        before = now;
    }
    Resident r;
    if (idle) {
        r = residentMemory(QString::number(app.processId()));
        QFile status(QStringLiteral("/proc/%1/status").arg(app.processId()));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    *peakMB = line.simplified().split(' ').value(1).toDouble() / 1024.0;
    }
    app.kill();
    app.waitForFinished(10'000);
    return r;
}

// CPU seconds used so far by this process and, with `descendants`, by the processes it started
// (the web engine's renderers).
double cpuSeconds(bool descendants)
{
    QHash<qint64, qint64> parents;
    QHash<qint64, double> used;
    const QStringList pids
        = descendants ? QDir(QStringLiteral("/proc")).entryList(QDir::Dirs) : QStringList {};
    const auto read = [&](qint64 pid) {
        const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
        if (fields.isEmpty()) return;
        parents[pid] = fields.value(1).toLongLong();
        used[pid] = cpuSecondsOf(fields);
    };
    read(getpid());
    for (const QString& pid : pids)
        if (pid.toLongLong() > 0) read(pid.toLongLong());
    double total = 0;
    for (auto it = used.cbegin(); it != used.cend(); ++it) {
        qint64 pid = it.key();
        while (pid > 1 && pid != getpid())
            pid = parents.value(pid, 0);
        if (pid == getpid()) total += it.value();
    }
    return total;
}

// CPU ticks and wakeups of each thread of this process, by thread id.
struct ThreadUse {
    QString name;
    double cpuSeconds = 0;
    qint64 wakeups = 0;
};
QHash<QString, ThreadUse> threadUse()
{
    QHash<QString, ThreadUse> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadUse use;
        const QList<QByteArray> fields = statFields(tasks.filePath(tid + QStringLiteral("/stat")), &use.name);
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (fields.isEmpty() || !status.open(QIODevice::ReadOnly)) continue;
        use.cpuSeconds = cpuSecondsOf(fields);
        for (const QByteArray& entry : status.readAll().split('\n'))
            if (entry.startsWith("voluntary_ctxt_switches:"))
                use.wakeups = entry.mid(24).trimmed().toLongLong();
        out.insert(tid, use);
    }
    return out;
}

// A session shown and read, then left alone: no input, nothing moving but the time badge. The
// share of one core the app uses over `idleSeconds`, its web engine's processes apart; below zero
// when the reader never showed its page.
// Paint events while it is installed, by class of widget: how many and how many pixels.
struct PaintCounter : QObject {
    QMap<QString, QPair<qint64, qint64>> painted;

    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto& [count, pixels] = painted[QString::fromUtf8(watched->metaObject()->className())];
            ++count;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
    QString summary(double seconds) const
    {
        QStringList out;
        for (auto it = painted.cbegin(); it != painted.cend(); ++it)
            out << QStringLiteral("%1 %2/s %3 px")
                       .arg(it.key())
                       .arg(it->first / seconds, 0, 'f', 1)
                       .arg(it->second / std::max<qint64>(1, it->first));
        return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(", "));
    }
};

constexpr int idleSeconds = 20;
std::pair<double, double> idleSessionCpuPercent(TomelioApp& app)
{
    const auto startButton = [&]() -> QAbstractButton* {
        for (QWidget* panel : app.panel().panels())
            for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
                if (button->text() == QStringLiteral("Start reading") && button->isVisible()) return button;
        return nullptr;
    };
    if (!QTest::qWaitFor([&] { return startButton() != nullptr; }, 20'000)) return { -1, -1 };
    QTest::mouseClick(startButton(), Qt::LeftButton);
    bool reported = false;
    for (QWidget* panel : app.panel().panels())
        for (ReaderWebView* reader : panel->findChildren<ReaderWebView*>())
            reader->onProgress = [&, forward = reader->onProgress](qint64 page, qint64 count) {
                reported = true;
                if (forward) forward(page, count);
            };
    if (!QTest::qWaitFor([&] { return reported; }, 60'000)) return { -1, -1 };
    // Time for the page to settle.
    QTest::qWait(3000);
    std::printf("idle session: measuring %d s\n", idleSeconds);
    std::fflush(stdout);
    const double ownBefore = cpuSeconds(false);
    const double allBefore = cpuSeconds(true);
    const QHash<QString, ThreadUse> threadsBefore = threadUse();
    const auto paints = std::make_unique<PaintCounter>();
    QElapsedTimer elapsed;
    elapsed.start();
    // An event loop left to itself: QTest::qWait would wake it every 10 ms.
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    // Where the time goes: the threads that woke most.
    QList<QPair<qint64, QString>> woke;
    qint64 wakeups = 0;
    for (const auto& [tid, use] : threadUse().asKeyValueRange()) {
        const ThreadUse before = threadsBefore.value(tid);
        const qint64 n = use.wakeups - before.wakeups;
        wakeups += n;
        woke.append({ n,
            QStringLiteral("%1 %2/s %3 %")
                .arg(use.name)
                .arg(double(n) / seconds, 0, 'f', 1)
                .arg((use.cpuSeconds - before.cpuSeconds) / seconds * 100, 0, 'f', 2) });
    }
    std::sort(woke.begin(), woke.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList most;
    // Every thread that woke or ran at all, at most ten.
    for (qsizetype i = 0; i < std::min<qsizetype>(10, woke.size()) && woke[i].first > 0; ++i)
        most.append(woke[i].second);
    std::printf("idle session: %.0f wakeups a second; by thread: %s\n", double(wakeups) / seconds,
        qPrintable(most.join(QStringLiteral(", "))));
    std::printf("idle session: painted (a second, pixels each) %s\n", qPrintable(paints->summary(seconds)));
    return { (cpuSeconds(false) - ownBefore) / seconds * 100,
        (cpuSeconds(true) - allBefore) / seconds * 100 };
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    for (const char* var : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(var, home.path().toUtf8());
    const bool display
        = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !display)
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TOMELIO_TWO_SCREENS);
    // As the app starts: the readers' scheme and drawing chosen before anything is shown.
    ReaderScheme::registerScheme();
    QApplication qapp(argc, argv);
    GraphicsBackend::chooseForDisplay();
    std::printf("platform: %s, %lld screen(s)\n", qPrintable(QGuiApplication::platformName()),
        static_cast<long long>(QGuiApplication::screens().size()));

    // One onboarded reader with one book, so a due session has something to show.
    const QString folder = home.filePath(QStringLiteral("Tomelio"));
    {
        PersistedState state;
        state.books.append(PersistedBook { Book(QUuid::createUuid(), QStringLiteral("Bench"), std::nullopt,
                                               BookFormat::docx, QDateTime::currentDateTimeUtc(), 30, 0),
            QStringLiteral("Some words to read. ").repeated(3000), QString() });
        (void)LibraryStore(folder).save(state);
    }
    auto defaults
        = std::make_unique<QSettings>(home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    defaults->setValue(QStringLiteral("tomelio.onboarded"), true);

    TomelioApp::Options options;
    options.storeFolder = folder;
    options.defaults = std::move(defaults);
    options.startScheduler = false;
    TomelioApp app(std::move(options));
    app.window().show();
    if (!QTest::qWaitForWindowExposed(&app.window())) return 1;
    report("process start to main window", msSinceProcessStart(), "ms", 500);

    // Idle, after what starts once nobody uses the app.
    if (!QTest::qWaitFor([] { return ReaderWarmup::isStarted(); }, 60'000)) return 1;
    QTest::qWait(3000);
    const Resident idle = residentMemory();
    report("resident memory when idle", idle.totalMB(), "MB", residentTarget);
    report("  of it the app's own", idle.ownMB, "MB", ownTarget);
    note("  of it shared libraries", idle.librariesMB, "MB");
    note("  of it other mapped files", idle.filesMB, "MB");

    SessionCoordinator& coordinator = app.coordinator();
    app.panel().onQuit = [] {};
    DailySchedule schedule = coordinator.schedule();
    schedule.pendingFire = QDateTime::currentDateTimeUtc().addSecs(-1);
    coordinator.setSchedule(schedule);
    QElapsedTimer timer;
    timer.start();
    coordinator.tick(QDateTime::currentDateTimeUtc());
    bool exposed = !app.panel().panels().isEmpty();
    for (QWidget* panel : app.panel().panels())
        exposed = exposed && QTest::qWaitForWindowExposed(panel);
    const double panelsMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("screens covered: %lld\n", static_cast<long long>(app.panel().panels().size()));
    report("due session to panels shown", exposed ? panelsMs : -1, "ms", 300);
    const auto [idleCpu, idleCpuAll] = idleSessionCpuPercent(app);
    // Its target is a fraction of a percent, which report() would round away.
    const bool idleMet = idleCpu >= 0 && idleCpu < 0.5;
    allMet = allMet && idleMet;
    std::printf("%-38s %9.2f %-3s (target under 0.5 %%: %s)\n", "idle session, CPU of one core", idleCpu, "%",
        idleMet ? "met" : "NOT MET");
    note("  with the web engine's processes", idleCpuAll, "%");
    // Ended as Done ends it; what the session's screens and reader held goes with them.
    coordinator.completeActive(std::nullopt, 0);
    QTest::qWait(5000);
    const double ownAfter = residentMemory().ownMB;
    std::printf("%-38s %9.1f %-3s (before %.1f MB, target under %.1f MB: %s)\n",
        "app's own memory after the session", ownAfter, "MB", idle.ownMB, idle.ownMB + 10,
        ownAfter >= 0 && ownAfter < idle.ownMB + 10 ? "met" : "NOT MET");
    allMet = allMet && ownAfter >= 0 && ownAfter < idle.ownMB + 10;

    report("longest GUI stall opening 200 books", longestStallOpeningLargeLibrary(home.path()), "ms", 50);

    double peakMB = -1;
    const Resident large = ownMemoryWithLargeLibrary(home.path(), &peakMB);
    report("app's own memory, idle with 200 books", large.ownMB, "MB", 60);
    note("  resident in all", large.ownMB < 0 ? -1 : large.totalMB(), "MB");
    note("  peak resident", peakMB, "MB");
    return allMet ? 0 : 1;
}
