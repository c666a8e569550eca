#include "platform/QuitSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handler may only make async-signal-safe calls: it writes the signal's number into a pipe,
// which the event loop reads.
std::atomic<int> writeEnd = -1;
struct sigaction before[NSIG];

void onSignal(int signal)
{
    const int saved = errno;
    const char number = char(signal);
    if (const int fd = writeEnd.load(); fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

bool hasTerminal()
{
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    Q_ASSERT(writeEnd.load() < 0);
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);

    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction current { };
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        // Ignored at start, it was meant to be: a shell starts a background job with SIGINT
        // ignored, and nohup ignores SIGHUP so the program outlives its terminal. Without a
        // terminal a hang-up means the session is ending.
        const bool ignored = current.sa_handler == SIG_IGN;
        if (ignored && (signal == SIGINT || (signal == SIGHUP && hasTerminal()))) continue;
        if (::sigaction(signal, &action, &before[signal]) == 0) m_installed.append(signal);
    }
}

QuitSignals::~QuitSignals()
{
    for (const int signal : std::as_const(m_installed))
        ::sigaction(signal, &before[signal], nullptr);
    writeEnd = -1;
    for (const int fd : m_pipe)
        if (fd >= 0) ::close(fd);
}

void QuitSignals::readPending()
{
    char numbers[16];
    for (;;) {
        const ssize_t n = ::read(m_pipe[0], numbers, sizeof numbers);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT received(int(numbers[i]));
    }
}
