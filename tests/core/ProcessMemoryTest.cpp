#include "core/ProcessMemory.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The process's anonymous resident memory, where its heaps are, in MB.
double anonymousMB()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) == "Anonymous:") return fields.value(1).toDouble() / 1024;
    }
    return -1;
}

constexpr int workedMB = 24;

// Blocks small enough to come from the calling thread's heap, written to, and freed last first:
// all of it ends up free at the top of that heap, the list of them being below.
struct Work {
    Work() { blocks.reserve(workedMB * 256); }
    std::vector<void*> blocks;
    void take()
    {
        for (int i = 0; i < workedMB * 256; ++i) {
            blocks.push_back(std::malloc(4000));
            std::memset(blocks.back(), 1, 4000);
        }
    }
    void free()
    {
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
            std::free(*block);
        blocks.clear();
    }
};

} // namespace

// A worker's heap keeps what a book's work freed at its top, which trimming the process's heaps
// doesn't hand back. A release reaches each worker that ran work, idle or still busy, and a worker
// that ends hands its heap's top back by itself.
TEST(ProcessMemory, ReleaseHandsBackWhatWorkersFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator has no heaps per thread";
#endif
    ProcessMemory::holdLargeBlocks();
    enum class After { idle, busy, ended };
    const struct {
        const char* name;
        After after;
    } cases[] = {
        { "an idle worker", After::idle },
        { "a worker busy at the release", After::busy },
        { "a worker that ended", After::ended },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSemaphore freed, goOn;
        auto pool = std::make_unique<ProcessMemory::TrackedPool>(1);
        const auto unblock = qScopeGuard([&] { goOn.release(); });
        const double before = anonymousMB();
        pool->start([&] {
            ProcessMemory::reachThisThread();
            Work work;
            work.take();
            work.free();
            freed.release();
            if (c.after == After::busy) goOn.acquire();
        });
        freed.acquire();
        ASSERT_GT(anonymousMB(), before + workedMB * 0.8) << "the heap kept nothing: nothing to release";
        if (c.after == After::ended)
            pool.reset();
        else
            ProcessMemory::release();
        EXPECT_LT(anonymousMB(), before + 4);
    }
}

// Threads nothing reaches, the web engine's, hand back their heaps' tops as they free once a
// release has begun; once it is done, heaps keep their tops for the work to come again.
TEST(ProcessMemory, ThreadsFreeingWhileReleasingHandBackTheirTops)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator has no heaps per thread";
#endif
    ProcessMemory::holdLargeBlocks();
    Work work;
    QSemaphore taken, release, freed;
    std::thread engine([&] {
        work.take();
        taken.release();
        release.acquire();
        work.free();
        freed.release();
    });
    taken.acquire();
    const double holding = anonymousMB();
    ProcessMemory::releaseAsFreed();
    release.release();
    freed.acquire();
    EXPECT_LT(anonymousMB(), holding - workedMB * 0.8);
    engine.join();
    ProcessMemory::release();

    const double released = anonymousMB();
    std::thread later([] {
        Work again;
        again.take();
        again.free();
    });
    later.join();
    EXPECT_GT(anonymousMB(), released + workedMB * 0.8) << "heaps give their tops back as they go";
}
