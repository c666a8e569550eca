// Starts the app on a throw-away home and reports: process start to main window shown, resident
// memory when idle (its own and the mapped files' apart), a due session to its panels shown on
// every screen, the idle session's CPU on its intro card, on its reader and on a reader holding
// the input, the longest the GUI thread goes unserved over each session action (text size,
// appearance, Play, rate steps, Pause), the app's own memory after the session, the longest the GUI thread
// goes unserved while a 200-book library opens, from Start reading on it to the page and 20 s after,
// start-up, Read now and the first page on a one-book library of 25 M characters, the app's own memory once
// it sits idle on that library, and, in a fresh process, the app's own memory on that library before and
// after sessions that switched through 20 of its books; on 20 and 200 books, each in a process of its own
// started as the app starts and left alone, the start to the window's first frame and the longest GUI stall
// over the 20 s after it; each beside its target and whether it is met. Exits with 1 when any target is
// missed; a figure missed while other programs kept the processors busy says how busy.
//
// It runs on the desktop's own display when there is one (the platform a user has), and on two
// offscreen screens otherwise; QT_QPA_PLATFORM chooses another. The first line names the platform.
#include "BigLibrary.h"
#include "GuiHeartbeat.h"
#include "StallStacks.h"
#include "TinyKokoroModel.h"
#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/BlockerHost.h"
#include "app/scene/SessionListening.h"
#include "app/scene/TomelioApp.h"
#include "app/shell/BlockerPanel.h"
#include "common/SoundServer.h"
#include "core/ProcessMemory.h"
#include "core/model/Json.h"
#include "core/speech/NaturalVoice.h"
#include "features/session/ArticleWebView.h"
#include "features/session/PdfReaderView.h"
#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWarmup.h"
#include "features/session/ReaderWebView.h"
#include "platform/AccessibilityTrust.h"
#include "platform/GraphicsBackend.h"
#include "speech/NaturalVoiceLibrary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPageSize>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <sys/resource.h>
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

QAbstractButton* startButton(TomelioApp& app);
bool waitForReaderPage(TomelioApp& app);
void fireSession(SessionCoordinator& coordinator);

// With --natural-voice the sessions listen with the neural voice, on the tests' generated stand-in
// for its model (a second of sound a sentence, for next to no processor time); otherwise with the
// system voice.
bool naturalVoice = false;

// False when it was asked for and could not be installed: a run on the system voice instead would
// measure the wrong engine.
bool installNaturalVoice()
{
    if (!naturalVoice) return true;
    const QString folder = NaturalVoiceLibrary::defaultFolder();
    naturalVoice = QDir().mkpath(folder) && tinykokoro::writeTo(folder);
    QSettings().setValue(QString::fromLatin1(NaturalVoiceLibrary::installedKey), naturalVoice);
    if (naturalVoice && NaturalVoiceLibrary::shared().isReady()) {
        std::printf("voice: natural (generated model)\n");
        return true;
    }
    std::printf("voice: natural, but the generated model could not be installed\n");
    return false;
}

void chooseVoice(SessionCoordinator& coordinator)
{
    if (naturalVoice) coordinator.setSpeechVoice(NaturalVoice::prefix + QStringLiteral("af_heart"));
}

double cpuSeconds(bool descendants);

// Processor seconds the processors this process may run on (or, with `all`, every processor)
// have spent busy, by anyone.
double busySecondsOfProcessors(bool all = false)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    double ticks = 0;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.startsWith("cpu ")) continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!all && !CPU_ISSET(fields[0].mid(3).toInt(), &allowed)) continue;
        // user nice system idle iowait irq softirq steal: all but idle and iowait is busy.
        for (int i = 1; i <= 8 && i < fields.size(); ++i)
            if (i != 4 && i != 5) ticks += fields[i].toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The share of this process's processors, or of the whole machine's if more, that other programs
// kept busy since the last reset: a figure missed while it is high says more about the machine
// than about the app. The whole machine counts too: on a virtual machine whose host is busy, a
// process held to one quiet processor is still charged for the time its processor waits for the
// host (measured: some 0.8 % of a core for an idle session that perf finds running 0.15 %).
class OtherWork {
public:
    OtherWork() { reset(); }
    void reset()
    {
        m_busy = busySecondsOfProcessors();
        m_busyAll = busySecondsOfProcessors(true);
        m_own = cpuSeconds(true);
        m_elapsed.start();
    }
    // Over less than a second there is too little to tell: the share found before stands.
    double share()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        const double seconds = double(m_elapsed.nsecsElapsed()) / 1e9;
        if (m_busy < 0 || seconds < 1) return m_share;
        const double own = cpuSeconds(true) - m_own;
        const double others = busySecondsOfProcessors() - m_busy - own;
        const double othersAll = busySecondsOfProcessors(true) - m_busyAll - own;
        const long processors = sysconf(_SC_NPROCESSORS_ONLN);
        m_share = std::max(others / (seconds * CPU_COUNT(&allowed)),
            processors > 0 ? othersAll / (seconds * double(processors)) : 0.0);
        m_share = std::max(0.0, m_share);
        return m_share;
    }

private:
    double m_busy = 0;
    double m_busyAll = 0;
    double m_own = 0;
    double m_share = 0;
    QElapsedTimer m_elapsed;
};

// Beyond this share of the processors busy elsewhere, a missed figure is reported as loaded.
constexpr double loadedShare = 0.25;

OtherWork& otherWork()
{
    static OtherWork work;
    return work;
}

// "met", or "NOT MET" with how busy other programs kept the processors when that was much: a miss
// fails the run either way, as the aims hold on a busy machine too. Starts the count of other work
// afresh for the next figure.
const char* verdict(bool met)
{
    const double busy = otherWork().share();
    otherWork().reset();
    if (met) return "met";
    allMet = false;
    if (busy < loadedShare) return "NOT MET";
    static QByteArray loaded;
    loaded = QByteArray("NOT MET, loaded: ") + QByteArray::number(qRound(busy * 100))
        + "% of the processors busy elsewhere";
    return loaded.constData();
}

// Idle on an X server (Xvfb, xcb platform) it measured 126.5 MB to 174 MB resident: about 30 MB
// its own, the rest clean pages of shared libraries (Qt, WebEngine, Mesa) and mapped files, which
// a desktop shares between processes and which grow with the libraries installed rather than with
// anything the app does. The target is on the app's own memory; the total is shown beside it. The
// offscreen platform loads fewer libraries (67 MB resident, 5 MB its own): there the target is met
// with room to spare and says little.
constexpr double ownTarget = 35;

// A value below zero is a measurement that failed, which meets no target.
void report(const char* what, double value, const char* unit, double target)
{
    // A measurement that failed is no figure to blame the machine for.
    const char* said = value < 0 ? (otherWork().reset(), allMet = false, "NOT MET") : verdict(value < target);
    std::printf("%-38s %9.1f %-3s (target under %g %s: %s)\n", what, value, unit, target, unit, said);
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

// A 30-page PDF of plain text, as a short book.
QByteArray textPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int page = 0; page < 30; ++page) {
        if (page > 0) writer.newPage();
        painter.drawText(QRect(0, 0, painter.device()->width(), painter.device()->height()), Qt::TextWordWrap,
            filler(2500, page));
    }
    painter.end();
    return bytes;
}

// Writes `state` to `folder` with a photo-sized cover for every book and a small PDF for every
// PDF book.
bool writeLargeLibrary(const QString& folder, const PersistedState& state)
{
    if (!LibraryStore(folder).save(state)) return false;
    const QDir library(QDir(folder).filePath(QStringLiteral("Library")));
    if (!library.mkpath(QStringLiteral("."))) return false;
    const QByteArray cover = coverJpeg();
    QByteArray pdf;
    for (const PersistedBook& entry : state.books) {
        QFile file(library.filePath(QStringLiteral("cover-") + Json::uuidString(entry.book.id)));
        if (!file.open(QIODevice::WriteOnly) || file.write(cover) != cover.size()) return false;
        if (entry.book.format != BookFormat::pdf) continue;
        if (pdf.isEmpty()) pdf = textPdf();
        // A comment after the end makes each file a book of its own, which the library keeps.
        const QByteArray bytes = pdf + "% " + entry.book.id.toByteArray() + '\n';
        QFile copy(library.filePath(*entry.book.fileName));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) return false;
    }
    return true;
}

// The app on the library in `folder`, onboarded in the defaults file `defaults`, reading the
// library in the background as it does when started, with no scheduler.
TomelioApp::Options onboardedOptions(const QString& folder, const QString& defaults)
{
    TomelioApp::Options options;
    options.storeFolder = folder;
    options.defaults = std::make_unique<QSettings>(defaults, QSettings::IniFormat);
    options.defaults->setValue(QStringLiteral("tomelio.onboarded"), true);
    options.startScheduler = false;
    options.loadInBackground = true;
    return options;
}

// From creating the application on a 200-book library, each book with a cover, to its cards on
// screen; then a session on it from Start reading to the page, and left alone for 20 s after, as
// the library's own work (saves, covers, the chapters far from the page) goes on around the page.
// Each is reported.
void largeLibraryStalls(const QString& home)
{
    const QString folder = QDir(home).filePath(QStringLiteral("Large"));
    if (!writeLargeLibrary(folder, bigState())) {
        report("longest GUI stall opening 200 books", -1, "ms", 50);
        return;
    }
    TomelioApp::Options options = onboardedOptions(folder, QDir(home).filePath(QStringLiteral("large.ini")));

    GuiHeartbeat heartbeat;
    heartbeat.start();
    TomelioApp app(std::move(options));
    app.window().show();
    const bool opened = QTest::qWaitFor(
        [&] { return app.coordinator().books().size() == bigState().books.size(); }, 120'000);
    // Time for the cards to be built and drawn.
    QTest::qWait(500);
    heartbeat.stop();
    report("longest GUI stall opening 200 books", opened ? heartbeat.longestGapMs() : -1, "ms", 50);
    if (!opened) return;

    chooseVoice(app.coordinator());
    app.panel().onQuit = [] {};
    fireSession(app.coordinator());
    const bool intro = QTest::qWaitFor([&] { return startButton(app) != nullptr; }, 60'000);
    std::optional<StallStacks> stacks;
    if (qEnvironmentVariableIsSet("BENCH_STACKS")) stacks.emplace();
    std::fprintf(stderr, "### 200 books, Start reading\n");
    GuiHeartbeat starting;
    starting.start();
    const bool reading = intro && waitForReaderPage(app);
    starting.stop();
    report("200 books, Start reading to the page, longest GUI stall", reading ? starting.longestGapMs() : -1,
        "ms", 250);
    note("  longest of it busy on the GUI thread", starting.longestBusyMs(), "ms");
    std::fprintf(stderr, "### 200 books, reading\n");
    GuiHeartbeat session;
    session.start();
    QTest::qWait(20'000);
    session.stop();
    report("200 books, 20 s reading after it, longest GUI stall", reading ? session.longestGapMs() : -1, "ms",
        250);
    note("  longest of it busy on the GUI thread", session.longestBusyMs(), "ms");
    app.coordinator().completeActive(std::nullopt, 0);
    QTest::qWait(1000);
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
    if (!writeLargeLibrary(folder, bigState())) return {};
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
    // The kernel's own count to the microsecond; /proc counts in ticks of 10 ms.
    if (!descendants) {
        rusage use {};
        getrusage(RUSAGE_SELF, &use);
        return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
            + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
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

// The processes this one started and they in turn (the web engine's renderers), by process id.
QList<qint64> descendantProcesses()
{
    QHash<qint64, qint64> parents;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        if (const qint64 id = pid.toLongLong(); id > 0)
            if (const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(id));
                !fields.isEmpty())
                parents[id] = fields.value(1).toLongLong();
    QList<qint64> out;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        qint64 pid = it.value();
        while (pid > 1 && pid != getpid())
            pid = parents.value(pid, 0);
        if (pid == getpid()) out.append(it.key());
    }
    return out;
}

// CPU ticks and wakeups of each thread of a process (this one unless named), by thread id.
struct ThreadUse {
    QString name;
    double cpuSeconds = 0;
    qint64 wakeups = 0;
};
QHash<QString, ThreadUse> threadUse(const QString& process = QStringLiteral("self"))
{
    QHash<QString, ThreadUse> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(process));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadUse use;
        const QList<QByteArray> fields = statFields(tasks.filePath(tid + QStringLiteral("/stat")), &use.name);
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (fields.isEmpty() || !status.open(QIODevice::ReadOnly)) continue;
        use.cpuSeconds = cpuSecondsOf(fields);
        // The scheduler's count in nanoseconds where the kernel keeps it; stat counts in ticks.
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            use.cpuSeconds = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        for (const QByteArray& entry : status.readAll().split('\n'))
            if (entry.startsWith("voluntary_ctxt_switches:"))
                use.wakeups = entry.mid(24).trimmed().toLongLong();
        out.insert(tid, use);
    }
    return out;
}

// Paint events while it is installed, by class of widget: how many and how many pixels; and the
// timer and queued-call events that woke the GUI thread, by class of receiver.
struct EventCounter : QObject {
    QMap<QString, QPair<qint64, qint64>> painted;
    QMap<QString, qint64> woken;

    EventCounter() { qApp->installEventFilter(this); }
    ~EventCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QString className = QString::fromUtf8(watched->metaObject()->className());
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            // A plain widget by its name, or by what it lies in.
            const QObject* parent = watched->parent();
            const QString name = className != u"QWidget"_qs ? className
                : !watched->objectName().isEmpty()          ? className + u'#' + watched->objectName()
                : parent ? className + u" in "_qs + QString::fromUtf8(parent->metaObject()->className())
                         : className;
            auto& [count, pixels] = painted[name];
            ++count;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(r.width()) * r.height();
        } else if (event->type() == QEvent::Timer || event->type() == QEvent::MetaCall) {
            // A single shot's own timer object says little; its parent is what asked for it.
            const QObject* asker
                = watched->parent() && className == u"QSingleShotTimer"_qs ? watched->parent() : watched;
            ++woken[QString::fromUtf8(asker->metaObject()->className())
                + (event->type() == QEvent::Timer ? u" timer"_qs : u" call"_qs)];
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
    QString wakeSummary(double seconds) const
    {
        QStringList out;
        for (auto it = woken.cbegin(); it != woken.cend(); ++it)
            out << QStringLiteral("%1 %2/s").arg(it.key()).arg(double(it.value()) / seconds, 0, 'f', 1);
        return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(", "));
    }
};

QAbstractButton* startButton(TomelioApp& app)
{
    for (QWidget* panel : app.panel().panels())
        for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("Start reading") && button->isVisible()) return button;
    return nullptr;
}

// Marks a reader once it has reported a page; its own report goes on as before.
template <typename Reader> void markWhenReported(Reader* reader)
{
    if (reader->property("benchWatched").toBool()) return;
    reader->setProperty("benchWatched", true);
    reader->onProgress = [reader = QPointer<Reader>(reader), forward = reader->onProgress](
                             qint64 page, qint64 count, qint64 from, qint64 end) {
        if (reader) reader->setProperty("benchReported", true);
        if (forward) forward(page, count, from, end);
    };
}

// The session screens of the firing in progress; those of the firing before may still be on
// their way out.
QList<BlockerHost*> currentHosts(TomelioApp& app)
{
    QList<BlockerHost*> hosts;
    const auto& active = app.coordinator().active();
    for (QWidget* panel : app.panel().panels())
        for (BlockerHost* host : panel->findChildren<BlockerHost*>())
            if (active && host->firing().id == active->id) hosts.append(host);
    return hosts;
}

// Waits until the session on screen shows its book's page, pressing Start reading when the intro
// asks for it. False when no page came within a minute.
bool waitForReaderPage(TomelioApp& app)
{
    return QTest::qWaitFor(
        [&] {
            if (QAbstractButton* start = startButton(app)) QTest::mouseClick(start, Qt::LeftButton);
            bool reported = false;
            for (BlockerHost* host : currentHosts(app)) {
                for (auto* reader : host->findChildren<ReaderWebView*>())
                    markWhenReported(reader);
                for (auto* reader : host->findChildren<ArticleWebView*>())
                    markWhenReported(reader);
                for (auto* reader : host->findChildren<PdfReaderView*>())
                    markWhenReported(reader);
                for (QWidget* reader : host->findChildren<QWidget*>())
                    reported = reported || reader->property("benchReported").toBool();
            }
            return reported;
        },
        60'000);
}

// The share of one core this process uses while left alone for `idleSeconds`, its web engine's
// processes apart and with them; the threads that woke and what was painted are printed under
// `what`.
constexpr int idleSeconds = 20;
std::pair<double, double> idleCpuPercent(const char* what)
{
    std::printf("%s: measuring %d s\n", what, idleSeconds);
    std::fflush(stdout);
    const double ownBefore = cpuSeconds(false);
    const double allBefore = cpuSeconds(true);
    const QHash<QString, ThreadUse> threadsBefore = threadUse();
    QHash<QString, ThreadUse> engineBefore;
    for (const qint64 pid : descendantProcesses())
        engineBefore.insert(threadUse(QString::number(pid)));
    const auto events = std::make_unique<EventCounter>();
    QElapsedTimer elapsed;
    elapsed.start();
    // An event loop left to itself: QTest::qWait would wake it every 10 ms.
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    // Where the time goes: the threads that woke most.
    const auto wokeMost = [seconds](
                              const QHash<QString, ThreadUse>& now, const QHash<QString, ThreadUse>& was) {
        QList<QPair<qint64, QString>> woke;
        qint64 wakeups = 0;
        for (const auto& [tid, use] : now.asKeyValueRange()) {
            const ThreadUse before = was.value(tid);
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
        return QStringLiteral("%1 wakeups a second; by thread: %2")
            .arg(double(wakeups) / seconds, 0, 'f', 0)
            .arg(most.join(QStringLiteral(", ")));
    };
    QHash<QString, ThreadUse> engineNow;
    for (const qint64 pid : descendantProcesses())
        engineNow.insert(threadUse(QString::number(pid)));
    std::printf("%s: %s\n", what, qPrintable(wokeMost(threadUse(), threadsBefore)));
    std::printf("%s: web engine's processes %s\n", what, qPrintable(wokeMost(engineNow, engineBefore)));
    std::printf("%s: painted (a second, pixels each) %s\n", what, qPrintable(events->summary(seconds)));
    std::printf("%s: timers and queued calls %s\n", what, qPrintable(events->wakeSummary(seconds)));
    return { (cpuSeconds(false) - ownBefore) / seconds * 100,
        (cpuSeconds(true) - allBefore) / seconds * 100 };
}

// Its target is a fraction of a percent, which report() would round away.
void reportIdleCpu(const char* what, std::pair<double, double> percent)
{
    const auto [own, all] = percent;
    const char* said = own < 0 ? (otherWork().reset(), allMet = false, "NOT MET") : verdict(own < 0.5);
    std::printf("%-38s %9.2f %-3s (target under 0.5 %%: %s)\n", what, own, "%", said);
    note("  with the web engine's processes", all, "%");
}

// Fires a session now, as the scheduler does when one is due.
void fireSession(SessionCoordinator& coordinator)
{
    DailySchedule schedule = coordinator.schedule();
    schedule.pendingFire = QDateTime::currentDateTimeUtc().addSecs(-1);
    coordinator.setSchedule(schedule);
    coordinator.tick(QDateTime::currentDateTimeUtc());
}

// Idle as the app gets when nobody uses it: past the readers' engine start, and no more than
// 20 ms of processor time over two seconds.
bool settle(const std::function<double()>& cpuSecondsUsed, int minimumSeconds)
{
    double before = cpuSecondsUsed();
    for (int waited = 0; waited < 120; waited += 2) {
        // Not QTest::qWait, which wakes the event loop every 10 ms.
        QEventLoop wait;
        QTimer::singleShot(2000, &wait, &QEventLoop::quit);
        wait.exec();
        const double now = cpuSecondsUsed();
        if (now < 0) return false;
        if (waited >= minimumSeconds && (now - before) * 1000 <= 20) return true;
        before = now;
    }
    return false;
}

// The 200-book library with every kind of book: EPUBs, DOCX, PDFs and web articles served at
// `articles`, in turn.
PersistedState mixedLibrary(const QUrl& articles)
{
    PersistedState state = bigState();
    for (qsizetype i = 0; i < state.books.size(); ++i) {
        Book& book = state.books[i].book;
        switch (i % 4) {
        case 1:
            book.format = BookFormat::docx;
            book.fileName = QStringLiteral("book-%1.docx").arg(i);
            break;
        case 2:
            book.format = BookFormat::pdf;
            book.fileName = QStringLiteral("book-%1.pdf").arg(i);
            book.totalPages = 30;
            break;
        case 3:
            book.format = BookFormat::article;
            book.fileName.reset();
            book.sourceURL = articles.resolved(QUrl(QStringLiteral("article-%1").arg(i))).toString();
            break;
        }
    }
    return state;
}

constexpr int booksSwitchedThrough = 20;
constexpr int secondsAfterSession = 10;
constexpr int sessionsThroughBooks = 4;

// Runs in a process of its own (the app as the user starts it, nothing else in memory): the app's
// own memory idle on the library in `folder`, then after a session that switched through 20 of
// its books. Returns the exit status.
int sessionThroughBooks(const QString& folder, const QString& defaultsFile)
{
    TomelioApp app(onboardedOptions(folder, defaultsFile));
    app.window().show();
    SessionCoordinator& coordinator = app.coordinator();
    if (!QTest::qWaitFor([&] { return coordinator.books().size() == 200; }, 120'000)
        || !QTest::qWaitFor([] { return ReaderWarmup::isStarted(); }, 120'000)) {
        std::printf("session: the library never opened (%lld books, engine %s)\n",
            static_cast<long long>(coordinator.books().size()),
            ReaderWarmup::isStarted() ? "started" : "not started");
        return 1;
    }
    if (!settle([] { return cpuSeconds(false); }, 4)) {
        std::printf("session: the app never sat idle on the library\n");
        return 1;
    }
    const double before = residentMemory().ownMB;
    note("200 books, app's own memory idle", before, "MB");

    app.panel().onQuit = [] {};
    QList<double> after;
    for (int session = 1; session <= sessionsThroughBooks; ++session) {
        fireSession(coordinator);
        for (int book = 0; book <= booksSwitchedThrough; ++book) {
            if (!waitForReaderPage(app)) {
                std::printf("session: no page from book %d\n", book);
                return 1;
            }
            if (book == booksSwitchedThrough) break;
            BlockerHost* host = currentHosts(app).value(0);
            if (!host) {
                std::printf("session: no session screen at book %d\n", book);
                return 1;
            }
            host->switchBook();
        }
        note(qPrintable(QStringLiteral("  at the end of session %1").arg(session)), residentMemory().ownMB,
            "MB");
        coordinator.completeActive(std::nullopt, 0);
        QTest::qWait(secondsAfterSession * 1000);
        after.append(residentMemory().ownMB);
        note(qPrintable(QStringLiteral("  after session %1").arg(session)), after.last(), "MB");
    }
    // What a session leaves behind grows with every session only if something leaks. The first
    // two sessions each keep some once (caches filled, heaps grown; 2.7 MB for the second, then
    // within 1 MB over four more in a run of six), so the sessions after the second must leave
    // no more than it. The first one's own keep is shown beside the 10 MB it was once expected to
    // stay under.
    const double growth = after.last() - after[1];
    const bool levelled = after.last() >= 0 && growth < 2;
    note("  kept once more by the second session", after[1] - after.first(), "MB");
    std::printf("%-38s %9.1f %-3s (target under 2 MB more than after session 2: %s)\n",
        "  growth from session 2 to the last", growth, "MB", levelled ? "met" : "NOT MET");
    std::printf("%-38s %9.1f %-3s (expected under 10 MB: %s)\n", "  kept by the first session",
        after.first() - before, "MB", after.first() - before < 10 ? "yes" : "no, kept once");
    const bool met = levelled;
    return met ? 0 : 1;
}

// The same in a fresh process of this program, which the articles are served to.
bool memoryAfterSessionThroughBooks(const QString& home)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) return false;
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->peek(1 << 16).contains("\r\n\r\n")) return;
                socket->readAll();
                QByteArray page = "<!DOCTYPE html><html><head><title>Article</title></head><body><article>";
                for (int i = 0; i < 60; ++i)
                    page += "<p>" + filler(800, i).toHtmlEscaped().toUtf8() + "</p>";
                page += "</article></body></html>";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                    + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QDir root(QDir(home).filePath(QStringLiteral("switch-home")));
    const QString folder = root.filePath(QStringLiteral("Tomelio"));
    const QUrl articles(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    if (!writeLargeLibrary(folder, mixedLibrary(articles))) {
        std::printf("session: the library could not be written\n");
        return false;
    }
    const QString defaults = root.filePath(QStringLiteral("defaults.ini"));
    QSettings(defaults, QSettings::IniFormat).setValue(QStringLiteral("tomelio.onboarded"), true);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop finished;
    QObject::connect(&child, &QProcess::finished, &finished, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &finished, &QEventLoop::quit);
    QTimer::singleShot(15 * 60 * 1000, &finished, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--session-through-books"), folder, defaults });
    finished.exec();
    const bool met = child.state() == QProcess::NotRunning && child.exitStatus() == QProcess::NormalExit
        && child.exitCode() == 0;
    child.kill();
    child.waitForFinished(10'000);
    return met;
}

constexpr int untouchedSeconds = 20;

// The first frame of one window: the moment its first expose has been handled, which draws it.
struct FirstFrame : QObject {
    QWindow* window = nullptr;
    std::function<void()> drawn;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (window && watched == window && event->type() == QEvent::Expose && window->isExposed()) {
            window = nullptr;
            QMetaObject::invokeMethod(this, drawn, Qt::QueuedConnection);
        }
        return false;
    }
};

// Runs in a process of its own, started as the app starts (the library read in the background,
// the scheduler running) on the library in `folder`, and left alone: the time from the process's
// start to the window's first frame, then the longest the GUI thread goes unserved over the next
// 20 s, as `name=value` lines. Returns the exit status.
int startUntouched(const QString& folder, const QString& defaultsFile)
{
    TomelioApp::Options options;
    options.storeFolder = folder;
    options.defaults = std::make_unique<QSettings>(defaultsFile, QSettings::IniFormat);
    options.loadInBackground = true;
    FirstFrame first;
    GuiHeartbeat after;
    double firstFrameMs = -1;
    first.drawn = [&] {
        firstFrameMs = msSinceProcessStart();
        after.start();
    };
    qApp->installEventFilter(&first);
    TomelioApp app(std::move(options));
    app.window().show();
    first.window = app.window().windowHandle();
    if (!QTest::qWaitFor([&] { return firstFrameMs >= 0; }, 120'000)) return 1;
    // An event loop left to itself: QTest::qWait would wake it every 10 ms.
    QEventLoop idle;
    QTimer::singleShot(untouchedSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    after.stop();
    std::printf("first_frame_ms=%.1f\nlongest_stall_ms=%.1f\nlongest_busy_ms=%.1f\nbooks=%lld\n",
        firstFrameMs, after.longestGapMs(), after.longestBusyMs(),
        static_cast<long long>(app.coordinator().books().size()));
    return 0;
}

// The app started on a library of the first `books` books of the 200, each with a cover, in a
// fresh process of this program and left alone: reports its start to the first frame and the
// longest GUI stall after it.
void startUpUntouched(const QString& home, int books)
{
    const QDir root(QDir(home).filePath(QStringLiteral("start-%1").arg(books)));
    const QString folder = root.filePath(QStringLiteral("Tomelio"));
    PersistedState state = bigState();
    state.books.remove(books, state.books.size() - books);
    const QString defaults = root.filePath(QStringLiteral("defaults.ini"));
    QSettings(defaults, QSettings::IniFormat).setValue(QStringLiteral("tomelio.onboarded"), true);
    QHash<QByteArray, double> values;
    QProcess child;
    if (writeLargeLibrary(folder, state)) {
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setReadChannel(QProcess::StandardOutput);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--start-untouched"), folder, defaults });
        if (child.waitForFinished(180'000) && child.exitStatus() == QProcess::NormalExit
            && child.exitCode() == 0)
            for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
                if (const qsizetype at = line.indexOf('='); at > 0)
                    values[line.left(at)] = line.mid(at + 1).toDouble();
        child.kill();
        child.waitForFinished(10'000);
    }
    const bool opened = values.value("books") == books;
    const QByteArray name = QByteArray::number(books) + " books, start to first frame";
    note(name.constData(), values.value("first_frame_ms", -1), "ms");
    report("  longest GUI stall, then left alone", opened ? values.value("longest_stall_ms") : -1, "ms", 200);
    note("  longest of it busy on the GUI thread", opened ? values.value("longest_busy_ms") : -1, "ms");
}

// The sound server the app plays to, private to this run: the session's listening stops it under
// playback and starts it again. None when PulseAudio is not installed.
SoundServer* runServer = nullptr;
SoundServer* soundServer()
{
    return runServer;
}

// The session's actions on a reader: the rail's text size and appearance (each three times, as a
// stall may come once in a few), Play, three rate steps, Pause, Play again and the sound server
// going away under it, each with the longest the GUI thread went unserved over it and the seconds
// after it, when what it set going (a new layout, playback starting or winding down) goes on.
void sessionActions(BlockerHost& host)
{
    const auto action = [](const char* what, const std::function<void()>& act, int afterMs) {
        std::optional<StallStacks> stacks;
        if (qEnvironmentVariableIsSet("BENCH_STACKS")) stacks.emplace();
        std::fprintf(stderr, "### %s\n", what);
        GuiHeartbeat stall;
        stall.start();
        act();
        QTest::qWait(afterMs);
        stall.stop();
        report(what, stall.longestGapMs(), "ms", 250);
        note("  longest of it busy on the GUI thread", stall.longestBusyMs(), "ms");
    };
    for (int time = 0; time < 3; ++time)
        action(
            "text size from the rail, longest GUI stall", [&] { host.cycleTextScale(); }, 2000);
    for (int time = 0; time < 3; ++time)
        action(
            "appearance from the rail, longest GUI stall", [&] { host.cycleAppearance(); }, 2000);
    SessionListening& listening = host.listening();
    action(
        "Play, longest GUI stall", [&] { listening.toggleSpeech(); }, 3000);
    for (int step = 0; step < 3; ++step)
        action(
            "rate step, longest GUI stall", [&] { listening.cycleSpeechRate(); }, 1000);
    // Listening goes on a while at the last rate, as a user listens.
    QTest::qWait(qEnvironmentVariableIntValue("BENCH_LISTEN_MS"));
    action(
        "Pause, longest GUI stall", [&] { listening.toggleSpeech(); }, 3000);
    if (SoundServer* server = soundServer()) {
        listening.toggleSpeech();
        QTest::qWait(2000);
        // Found gone by the stream within its timeouts: what the app does then is inside the wait.
        action(
            "sound server gone while listening, longest GUI stall", [&] { server->kill(); }, 5000);
        server->start();
    }
    listening.stopSpeaking();
}

// A one-book library whose book has 25 M characters of text (or `characters`) and as much reader
// HTML, as a long novel series in one file: start-up on it, Read now, and Start reading to its first page,
// with the longest the GUI thread went unserved in each. Reports each beside its target.
void largeBookSession(const QString& home, qsizetype characters = 25'000'000)
{
    const QString folder = QDir(home).filePath(QStringLiteral("LargeBook"));
    {
        PersistedState state;
        const QString text = filler(characters, 3);
        QString html;
        html.reserve(characters + characters / 100);
        for (const QStringView paragraph : QStringView(text).split(u'\n')) {
            // One block a line, as a DOCX's reader HTML is written.
            if (!html.isEmpty()) html += u'\n';
            html += QLatin1String("<p>");
            html += paragraph;
            html += QLatin1String("</p>");
        }
        state.books.append(PersistedBook { Book(QUuid::createUuid(), QStringLiteral("Long"), std::nullopt,
                                               BookFormat::docx, QDateTime::currentDateTimeUtc(), 9000, 0),
            text, html });
        if (!LibraryStore(folder).save(state)) {
            report("start-up with the long book", -1, "ms", 200);
            return;
        }
    }
    std::printf("a one-book library of %lld characters:\n", static_cast<long long>(characters));
    TomelioApp::Options options
        = onboardedOptions(folder, QDir(home).filePath(QStringLiteral("large-book.ini")));

    TomelioApp app(std::move(options));
    // The stalls of the shown window: what runs before it shows (the readers' engine) holds none.
    app.window().show();
    GuiHeartbeat heartbeat;
    heartbeat.start();
    SessionCoordinator& coordinator = app.coordinator();
    const bool opened = QTest::qWaitFor([&] { return coordinator.books().size() == 1; }, 120'000);
    // Whatever the open library sets going has seconds to do it.
    QTest::qWait(5000);
    heartbeat.stop();
    report("start-up with the long book", opened ? heartbeat.longestGapMs() : -1, "ms", 200);
    note("  longest of it busy on the GUI thread", heartbeat.longestBusyMs(), "ms");
    if (!opened) return;
    // Once the library is read: the stored settings it brings would replace the voice chosen before.
    chooseVoice(coordinator);

    app.panel().onQuit = [] {};
    ProcessMemory::release();
    const double ownBefore = residentMemory().ownMB;
    GuiHeartbeat readNow;
    readNow.start();
    app.readNowAction().trigger();
    bool shown = QTest::qWaitFor([&] { return !app.panel().panels().isEmpty(); }, 20'000);
    for (QWidget* panel : app.panel().panels())
        shown = shown && QTest::qWaitForWindowExposed(panel);
    const bool intro = shown && QTest::qWaitFor([&] { return startButton(app) != nullptr; }, 20'000);
    readNow.stop();
    report("Read now on it, longest GUI stall", intro ? readNow.longestGapMs() : -1, "ms", 100);
    note("  longest of it busy on the GUI thread", readNow.longestBusyMs(), "ms");
    if (!intro) return;

    GuiHeartbeat reading;
    QElapsedTimer page;
    reading.start();
    page.start();
    const bool reported = waitForReaderPage(app);
    const double pageMs = double(page.nsecsElapsed()) / 1e6;
    reading.stop();
    report("Start reading to its first page", reported ? pageMs : -1, "ms", 5000);
    note("  longest GUI stall meanwhile", reading.longestGapMs(), "ms");

    // The screens share one copy of the text cleaned for listening. What the session holds on two
    // screens, in copies of that text: with a copy a screen it measured 4.7 offscreen and 4.9 on
    // two X monitors, with one shared 3.7 and 3.9; the rest is its readers' share in this process.
    const QList<BlockerHost*> hosts = currentHosts(app);
    const bool read = reported
        && QTest::qWaitFor(
            [&] {
                return std::ranges::all_of(
                    hosts, [](BlockerHost* host) { return host->listening().textIsRead(); });
            },
            120'000);
    ProcessMemory::release();
    const double held = residentMemory().ownMB - ownBefore;
    const double copyMB = 2.0 * double(characters) / (1024 * 1024);
    std::printf("listening's text on %lld screen(s), one cleaned copy %.1f MB:\n",
        static_cast<long long>(hosts.size()), copyMB);
    report("  memory the session holds, in copies", read ? held / copyMB : -1, "", 4.5);
    note("  the same in MB", held, "MB");
    if (BlockerHost* host = reported ? hosts.value(0) : nullptr) sessionActions(*host);
    coordinator.completeActive(std::nullopt, 0);
    QTest::qWait(1000);
}

} // namespace

int main(int argc, char** argv)
{
    // Other programs' work is counted from the start.
    otherWork();
    QTemporaryDir home;
    for (const char* var : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(var, home.path().toUtf8());
    const bool display
        = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !display)
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TOMELIO_TWO_SCREENS);
    // As the app starts: the readers' scheme and drawing chosen before anything is shown.
    ReaderScheme::registerScheme();
    GraphicsBackend::chooseBeforeApplication();
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tomelio"));
    QApplication::setApplicationName(QStringLiteral("Tomelio"));
    GraphicsBackend::chooseForDisplay();
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--natural-voice") == 0) {
            naturalVoice = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    if (!installNaturalVoice()) return 1;
    if (argc == 4 && qstrcmp(argv[1], "--session-through-books") == 0)
        return sessionThroughBooks(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && qstrcmp(argv[1], "--start-untouched") == 0)
        return startUntouched(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // Listening plays to a sound server of this run's own, which it can stop.
    SoundServer server;
    if (SoundServer::installed() && server.start())
        runServer = &server;
    else
        std::printf("sound server: none (PulseAudio is not installed)\n");
    std::printf("platform: %s, %lld screen(s)\n", qPrintable(QGuiApplication::platformName()),
        static_cast<long long>(QGuiApplication::screens().size()));
    // The idle session alone (intro card, reader, holding input), for a run held to one processor
    // on a desktop's display; "light" or "dark" after it chooses the session's look.
    const bool idleSessionOnly = argc >= 2 && qstrcmp(argv[1], "--idle-session") == 0;
    const QByteArray look = idleSessionOnly && argc >= 3 ? QByteArray(argv[2]) : QByteArray();
    // The long book alone, for a run held to one or two processors; another length of text to
    // compare it with.
    if (argc >= 2 && qstrcmp(argv[1], "--large-book") == 0) {
        largeBookSession(home.path(), argc >= 3 ? QByteArray(argv[2]).toLongLong() : 25'000'000);
        return allMet ? 0 : 1;
    }
    // The 200-book library alone: opening it and a session on it.
    if (argc >= 2 && qstrcmp(argv[1], "--large-library") == 0) {
        largeLibraryStalls(home.path());
        return allMet ? 0 : 1;
    }
    // What sessions leave behind, alone.
    if (argc >= 2 && qstrcmp(argv[1], "--session-memory") == 0)
        return memoryAfterSessionThroughBooks(home.path()) ? 0 : 1;
    // Start-up alone, for a run held to one processor.
    if (argc >= 2 && qstrcmp(argv[1], "--start-up") == 0) {
        for (const int books : { 20, 200 })
            startUpUntouched(home.path(), books);
        return allMet ? 0 : 1;
    }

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
    if (look == "light" || look == "dark")
        defaults->setValue(QStringLiteral("tomelio.appearance"), look == "light" ? 1 : 2);

    TomelioApp::Options options;
    options.storeFolder = folder;
    options.defaults = std::move(defaults);
    options.startScheduler = false;
    TomelioApp app(std::move(options));
    chooseVoice(app.coordinator());
    app.window().show();
    if (!QTest::qWaitForWindowExposed(&app.window())) return 1;
    // The readers' engine starts once the window is drawn; nothing slow comes before it.
    report("process start to main window", msSinceProcessStart(), "ms", 1500);

    // Idle, the readers' engine started with the app.
    if (!QTest::qWaitFor([] { return ReaderWarmup::isStarted(); }, 60'000)) return 1;
    QTest::qWait(3000);
    const Resident idle = residentMemory();
    report("app's own memory when idle", idle.ownMB, "MB", ownTarget);
    note("  resident in all", idle.ownMB < 0 ? -1 : idle.totalMB(), "MB");
    note("  of it shared libraries", idle.librariesMB, "MB");
    note("  of it other mapped files", idle.filesMB, "MB");

    SessionCoordinator& coordinator = app.coordinator();
    app.panel().onQuit = [] {};
    QElapsedTimer timer;
    timer.start();
    fireSession(coordinator);
    // On X11 the screens are read first, away from the GUI thread.
    bool exposed = QTest::qWaitFor(
        [&] { return app.panel().panels().size() == QGuiApplication::screens().size(); }, 10'000);
    for (QWidget* panel : app.panel().panels())
        exposed = exposed && QTest::qWaitForWindowExposed(panel);
    const double panelsMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("screens covered: %lld\n", static_cast<long long>(app.panel().panels().size()));
    report("due session to panels shown", exposed ? panelsMs : -1, "ms", 300);
    // Left alone once what is shown has settled (a wipe, a fade, a page laid out), nothing moves
    // but the time badge; below zero when it never showed.
    const auto idleOnceSettled = [](bool shown, const char* what) {
        if (!shown) return std::pair { -1.0, -1.0 };
        QTest::qWait(3000);
        return idleCpuPercent(what);
    };
    const auto idleIntro
        = idleOnceSettled(QTest::qWaitFor([&] { return startButton(app) != nullptr; }, 20'000), "intro card");
    const auto idleReader = idleOnceSettled(waitForReaderPage(app), "reader");
    reportIdleCpu("idle session, intro card, CPU of one core", idleIntro);
    reportIdleCpu("idle session, reader, CPU of one core", idleReader);
    if (BlockerHost* host = currentHosts(app).value(0)) sessionActions(*host);
    // Ended as Done ends it; what the session's screens and reader held goes with them.
    coordinator.completeActive(std::nullopt, 0);
    QTest::qWait(5000);
    const double ownAfter = residentMemory().ownMB;
    std::printf("%-38s %9.1f %-3s (before %.1f MB, target under %.1f MB: %s)\n",
        "app's own memory after the session", ownAfter, "MB", idle.ownMB, idle.ownMB + 10,
        ownAfter >= 0 && ownAfter < idle.ownMB + 10 ? "met" : "NOT MET");
    allMet = allMet && ownAfter >= 0 && ownAfter < idle.ownMB + 10;

    // A session that holds the keyboard and the pointer, as one does once the user allowed it.
    if (AccessibilityTrust::canGrabKeyboard()) {
        AccessibilityTrust::setAllowed(true);
        fireSession(coordinator);
        const auto idleHolding = idleOnceSettled(waitForReaderPage(app), "holding input");
        reportIdleCpu("idle session holding input, CPU", idleHolding);
        coordinator.completeActive(std::nullopt, 0);
        AccessibilityTrust::setAllowed(false);
    }
    if (idleSessionOnly) return allMet ? 0 : 1;

    largeLibraryStalls(home.path());
    largeBookSession(home.path());

    double peakMB = -1;
    const Resident large = ownMemoryWithLargeLibrary(home.path(), &peakMB);
    report("app's own memory, idle with 200 books", large.ownMB, "MB", 60);
    note("  resident in all", large.ownMB < 0 ? -1 : large.totalMB(), "MB");
    note("  peak resident", peakMB, "MB");

    std::printf("a session through %d books of 200, in a process of its own:\n", booksSwitchedThrough);
    std::fflush(stdout);
    allMet = memoryAfterSessionThroughBooks(home.path()) && allMet;
    // Last: the libraries it writes stay in this process's memory.
    for (const int books : { 20, 200 })
        startUpUntouched(home.path(), books);
    return allMet ? 0 : 1;
}
