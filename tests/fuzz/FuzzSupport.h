#pragma once
// Shared by the fuzz targets. A failed check aborts, which libFuzzer and the replay runner both
// report with the input that caused it.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "core/html/HtmlMemory.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    FUZZ_CHECK(file.write(content) == content.size());
    return path;
}

// Every file, folder and link below folder, links not followed.
inline QStringList everythingBelow(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    return paths;
}

// An input is slow when the target spends more processor time on it than the product allows the
// parses it makes: `parses` texts of its size, each within its own bound, which holds the build's
// slow-down for its sanitizers. Counted on the target's own thread, so that a busy machine, which
// stretches the wall clock and not this, reports nothing the product would not.
class ProcessorTimeBound {
public:
    ProcessorTimeBound(size_t bytes, int parses)
        : m_bound(parses * HtmlMemory::ParseBudget::forText(bytes).time)
        , m_start(now())
    {
    }
    ProcessorTimeBound(const ProcessorTimeBound&) = delete;
    ProcessorTimeBound& operator=(const ProcessorTimeBound&) = delete;
    ~ProcessorTimeBound()
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto spent = now() - m_start;
        if (spent <= m_bound) return;
        std::fprintf(stderr, "slow input: %lld ms of processor time, past the %lld ms its size allows\n",
            static_cast<long long>(duration_cast<milliseconds>(spent).count()),
            static_cast<long long>(duration_cast<milliseconds>(m_bound).count()));
        std::abort();
    }

private:
    static std::chrono::nanoseconds now()
    {
        timespec time {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    }
    std::chrono::nanoseconds m_bound;
    std::chrono::nanoseconds m_start;
};

} // namespace fuzz
