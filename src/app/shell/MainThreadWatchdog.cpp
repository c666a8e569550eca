#include "app/shell/MainThreadWatchdog.h"

#include "app/shell/EndLog.h"
#include "core/AppInfo.h"
#include "platform/ProgramBuild.h"
#include "platform/ThreadStacks.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How long the stacks may hold up the end: a thread that does not give its own is left out.
constexpr std::chrono::milliseconds stackPatience(500);
constexpr std::chrono::milliseconds allStacksPatience(5000);
// Naming the calls takes the loader's lock, which a hung GUI thread may hold: the end does not
// wait for the log beyond this.
constexpr std::chrono::seconds logPatience(10);

// Ends the process with `status` after `time`, whatever the threads are doing then.
void endAnywayAfter(std::chrono::seconds time)
{
    struct sigaction action { };
    action.sa_handler = [](int) { ::_exit(1); };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(unsigned(time.count()));
}

// Appends `text` to the zero-terminated `buffer` of `size` bytes, cut short when it is full.
void append(char* buffer, std::size_t size, const char* text)
{
    const std::size_t at = std::strlen(buffer);
    std::strncat(buffer + at, text, size - at - 1);
}

// Appends `number` in at least `width` digits.
void appendDigits(char* buffer, std::size_t size, long number, int width)
{
    char digits[24] = {};
    int n = 0;
    do {
        digits[n++] = char('0' + number % 10);
        number /= 10;
    } while ((number > 0 || n < width) && n < 20);
    char text[24] = {};
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    append(buffer, size, text);
}
} // namespace

MainThreadWatchdog::MainThreadWatchdog(Timings timings, ExitFunction exit, QObject* parent)
    : QObject(parent)
    , m_timings(timings)
    , m_endsProcess(!exit)
    , m_exit(exit ? std::move(exit) : ExitFunction([](int status) { ::_exit(status); }))
    , m_lastBeat(Clock::now())
{
}

MainThreadWatchdog::~MainThreadWatchdog()
{
    stop();
}

void MainThreadWatchdog::setLogFolder(const QString& folder)
{
    m_logFolder = QFile::encodeName(folder);
}

void MainThreadWatchdog::start()
{
    stop();
    // Everything an end needs is ready before the GUI thread can hang.
    ThreadStacks::prepare();
    ProgramBuild::id();
    m_guiThread = ThreadStacks::currentThread();
    {
        std::scoped_lock lock(m_lock);
        m_lastBeat = Clock::now();
    }
    const quint64 run = ++m_run;
    m_thread = std::jthread([this, run](std::stop_token stop) { watch(stop, run); });
}

void MainThreadWatchdog::stop()
{
    ++m_run;
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
    m_thread = {};
}

void MainThreadWatchdog::watch(std::stop_token stop, quint64 run)
{
    ::pthread_setname_np(::pthread_self(), "Watchdog");
    std::unique_lock lock(m_lock);
    m_due = Clock::now() + m_timings.period;
    for (;;) {
        const auto due = m_due;
        if (m_wake.wait_until(lock, stop, due, [] { return false; }) || stop.stop_requested()) return;
        const auto now = Clock::now();
        leaveOutPause(now);
        m_due += m_timings.period;
        if (m_due <= now) m_due = now + m_timings.period; // late ticks are not made up in a burst
        QMetaObject::invokeMethod(
            this, [this, run] { beat(run); }, Qt::QueuedConnection);
        if (const auto silent = now - m_lastBeat; silent > m_timings.timeout) {
            lock.unlock();
            if (m_endsProcess) endAnywayAfter(logPatience);
            writeLog(silent);
            m_exit(1);
            return;
        }
    }
}

void MainThreadWatchdog::leaveOutPause(Clock::time_point now)
{
    // When this thread's tick is this late, the GUI thread sat out the same time with it: a
    // stopped process or a paused machine, not a GUI thread that stopped answering. Only the
    // lateness is left out, never the waits between ticks, so a hung GUI thread still ends the
    // process. Whichever thread runs first after the pause leaves it out, the other finds it done.
    if (const auto late = now - m_due; late > m_timings.pauseThreshold) {
        m_lastBeat = std::min(m_lastBeat + late, now);
        m_due = now;
    }
}

void MainThreadWatchdog::beat(quint64 run)
{
    if (run != m_run) return;
    Clock::duration gap;
    {
        std::scoped_lock lock(m_lock);
        const auto now = Clock::now();
        leaveOutPause(now);
        gap = now - m_lastBeat;
        m_lastBeat = now;
    }
    if (gap > m_timings.stallThreshold && onRecovered) onRecovered();
}

void MainThreadWatchdog::writeLog(Clock::duration silent) const
{
    if (m_logFolder.isEmpty()) return;
    ::mkdir(m_logFolder.constData(), 0700);
    timespec wall {};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    tm utc {};
    ::gmtime_r(&wall.tv_sec, &utc);
    // The date and time as the log's name has them, and as its first line does.
    char day[16] = {};
    appendDigits(day, sizeof day, utc.tm_year + 1900, 4);
    append(day, sizeof day, "-");
    appendDigits(day, sizeof day, utc.tm_mon + 1, 2);
    append(day, sizeof day, "-");
    appendDigits(day, sizeof day, utc.tm_mday, 2);
    char stamp[32] = {};
    char time[16] = {};
    append(stamp, sizeof stamp, day);
    append(stamp, sizeof stamp, "-");
    for (const int part : { utc.tm_hour, utc.tm_min, utc.tm_sec }) {
        appendDigits(stamp, sizeof stamp, part, 2);
        if (time[0]) append(time, sizeof time, ":");
        appendDigits(time, sizeof time, part, 2);
    }

    char path[4096] = {};
    append(path, sizeof path, m_logFolder.constData());
    append(path, sizeof path, "/");
    append(path, sizeof path, EndLog::prefix);
    append(path, sizeof path, stamp);
    append(path, sizeof path, EndLog::suffix);
    append(path, sizeof path, EndLog::untold);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;

    using namespace ThreadStacks;
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(silent).count() / 100;
    writeText(fd, "Tomelio ended itself on ");
    writeText(fd, day);
    writeText(fd, " at ");
    writeText(fd, time);
    writeText(fd, " UTC: its window had not answered for ");
    writeNumber(fd, tenths / 10);
    writeText(fd, ".");
    writeNumber(fd, tenths % 10);
    writeText(fd, " seconds while ");
    writeText(fd, m_work);
    writeText(fd, ", and the most it waits is ");
    writeNumber(fd, std::chrono::duration_cast<std::chrono::seconds>(m_timings.timeout).count());
    // The version and the build the offsets in the stacks below belong to.
    writeText(fd, " seconds.\nTomelio ");
    writeText(fd, TomelioCore::version);
    writeText(fd, ", build id ");
    writeText(fd, *ProgramBuild::id() ? ProgramBuild::id() : "unknown");
    writeText(fd, ", process ");
    writeNumber(fd, ::getpid());
    writeText(fd, ". What each thread was doing follows, innermost call first.\n");
    writeAll(fd, m_guiThread, stackPatience, allStacksPatience);
    ::fsync(fd);
    ::close(fd);
}
