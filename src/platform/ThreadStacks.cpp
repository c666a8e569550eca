#include "platform/ThreadStacks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace ThreadStacks {

namespace {

constexpr int maxFrames = 64;
constexpr int maxThreads = 1024;

// The one request for a stack in flight. Its state names the thread asked, so that a handler
// that runs only after its thread was given up on cannot answer for the next one.
enum Phase : std::int64_t { asked = 1, taking = 2, taken = 3, givenUp = 4 };
std::atomic<std::int64_t> state { 0 };
void* frames[maxFrames];
int frameCount = 0;

std::int64_t stateOf(pid_t thread, Phase phase)
{
    return (std::int64_t(thread) << 8) | phase;
}

int stackSignal()
{
    // A real-time signal nothing else in the process uses; it is taken over only at the end.
    return SIGRTMIN + 4;
}

void onStackSignal(int, siginfo_t*, void*)
{
    const int saved = errno;
    const pid_t self = currentThread();
    // Taken before the claim, so a claim once made is answered at once.
    void* own[maxFrames];
    const int count = ::backtrace(own, maxFrames);
    std::int64_t expected = stateOf(self, asked);
    if (state.compare_exchange_strong(expected, stateOf(self, taking))) {
        std::memcpy(frames, own, sizeof(void*) * std::size_t(count));
        frameCount = count;
        state.store(stateOf(self, taken));
    }
    errno = saved;
}

void pause(std::chrono::milliseconds time)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
    timespec wait { time_t(ns / 1'000'000'000), long(ns % 1'000'000'000) };
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
}

std::chrono::steady_clock::time_point nowMonotonic()
{
    return std::chrono::steady_clock::now();
}

// Reads a small file of /proc/self/task/<thread> into `buffer`, zero-terminated; its length.
ssize_t readTaskFile(pid_t thread, const char* name, char* buffer, std::size_t size)
{
    char path[64] = "/proc/self/task/";
    char digits[24];
    int n = 0;
    for (long long rest = thread; rest > 0 && n < 23; rest /= 10)
        digits[n++] = char('0' + rest % 10);
    std::size_t at = std::strlen(path);
    while (n > 0)
        path[at++] = digits[--n];
    path[at++] = '/';
    for (const char* c = name; *c && at < sizeof path - 1; ++c)
        path[at++] = *c;
    path[at] = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t got = ::read(fd, buffer, size - 1);
    ::close(fd);
    buffer[got > 0 ? got : 0] = 0;
    return got;
}

// Whether the thread holds the stack signal blocked, as threads of some libraries hold every
// signal: it would never answer.
bool blocksStackSignal(pid_t thread)
{
    char status[4096];
    if (readTaskFile(thread, "status", status, sizeof status) <= 0) return false;
    const char* line = std::strstr(status, "\nSigBlk:");
    if (!line) return false;
    std::uint64_t mask = 0;
    for (const char* c = line + 8; *c && *c != '\n'; ++c) {
        int digit = -1;
        if (*c >= '0' && *c <= '9') digit = *c - '0';
        if (*c >= 'a' && *c <= 'f') digit = *c - 'a' + 10;
        if (digit >= 0) mask = (mask << 4) | std::uint64_t(digit);
    }
    return (mask >> (stackSignal() - 1)) & 1;
}

void writeHeading(int fd, pid_t thread, pid_t gui)
{
    char name[64];
    writeText(fd, "\nThread ");
    writeNumber(fd, thread);
    if (readTaskFile(thread, "comm", name, sizeof name) > 0) {
        if (char* end = std::strchr(name, '\n')) *end = 0;
        writeText(fd, " \"");
        writeText(fd, name);
        writeText(fd, "\"");
    }
    if (thread == gui) writeText(fd, " (the GUI thread)");
    if (thread == currentThread()) writeText(fd, " (the thread writing this)");
    writeText(fd, ":\n");
}

// Asks `thread` for its stack and writes it; whether it answered within `patience`.
bool writeStackOf(int fd, pid_t thread, std::chrono::milliseconds patience)
{
    state.store(stateOf(thread, asked));
    if (::syscall(SYS_tgkill, ::getpid(), thread, stackSignal()) != 0) return false;
    const auto end = nowMonotonic() + patience;
    while (state.load() != stateOf(thread, taken)) {
        if (nowMonotonic() >= end) {
            std::int64_t expected = stateOf(thread, asked);
            if (state.compare_exchange_strong(expected, stateOf(thread, givenUp))) return false;
            // It is copying its stack this moment.
        }
        pause(std::chrono::milliseconds(1));
    }
    // The handler's own frame first; the signal's frame then marks where the thread was.
    if (frameCount > 1) ::backtrace_symbols_fd(frames + 1, frameCount - 1, fd);
    return true;
}

} // namespace

void prepare()
{
    // The first stack taken loads the unwinder, which allocates.
    static const bool loaded = [] {
        void* frame[2];
        return ::backtrace(frame, 2) > 0;
    }();
    (void)loaded;
}

pid_t currentThread()
{
    return pid_t(::syscall(SYS_gettid));
}

void writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= std::size_t(n);
    }
}

void writeNumber(int fd, long long number)
{
    char digits[24];
    int n = 0;
    const bool negative = number < 0;
    unsigned long long rest = negative ? 0ull - (unsigned long long)number : (unsigned long long)number;
    do {
        digits[n++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    char text[26];
    int at = 0;
    if (negative) text[at++] = '-';
    while (n > 0)
        text[at++] = digits[--n];
    text[at] = 0;
    writeText(fd, text);
}

void writeAll(int fd, pid_t gui, std::chrono::milliseconds perThread, std::chrono::milliseconds total)
{
    pid_t threads[maxThreads];
    int count = 0;
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(dirent64) char entries[4096];
        ssize_t n = 0;
        while ((n = ::getdents64(dir, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                pid_t thread = 0;
                for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c)
                    thread = thread * 10 + (*c - '0');
                if (thread > 0 && count < maxThreads) threads[count++] = thread;
            }
        }
        ::close(dir);
    }

    struct sigaction action { };
    action.sa_sigaction = onStackSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(stackSignal(), &action, nullptr);

    // The GUI thread first: its stack is the one that says why.
    for (int i = 0; i < count; ++i)
        if (threads[i] == gui) std::swap(threads[0], threads[i]);
    const pid_t self = currentThread();
    const auto end = nowMonotonic() + total;
    for (int i = 0; i < count; ++i) {
        const pid_t thread = threads[i];
        writeHeading(fd, thread, gui);
        if (thread == self) {
            void* own[maxFrames];
            ::backtrace_symbols_fd(own, ::backtrace(own, maxFrames), fd);
            continue;
        }
        if (blocksStackSignal(thread)) {
            writeText(fd, "(it blocks the signal that asks for its stack)\n");
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - nowMonotonic());
        if (left <= std::chrono::milliseconds(0) || !writeStackOf(fd, thread, std::min(perThread, left)))
            writeText(fd, "(its stack could not be taken: it did not answer in time, or it has ended)\n");
    }
}

} // namespace ThreadStacks
