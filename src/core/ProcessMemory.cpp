#include "core/ProcessMemory.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QWaitCondition>

#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// Blocks from this size up are mapped on their own and unmapped when freed. The allocator raises
// its own threshold up to here as large blocks are freed, and pages and imports run fastest there.
constexpr int mappedFrom = 32 << 20;
// Free space at a heap's top is kept up to this much while work goes on, so that a thread
// building one large book after another doesn't fault its pages in again for each.
constexpr int keptOnTop = 2 * mappedFrom;
// While releasing, about the allocator's own padding.
constexpr int keptWhileReleasing = 128 << 10;
// A free of at least 64 KB makes the allocator look at its heap's top; below 128 KB the block
// comes from the heap, whatever the thresholds.
constexpr size_t topChecking = 96 << 10;
// How long the tasks of a release wait for each other, so that no thread takes two.
constexpr int meetWithinMs = 200;

QMutex mutex;
QList<QPointer<QThreadPool>> tracked;
bool releasing = false;
int sweeps = 0;

struct Sweep {
    QMutex mutex;
    QWaitCondition met;
    int started = INT_MAX; // until release() has started them all
    int arrived = 0;
    // Tasks not yet done, and release() itself until it has started them all.
    int left = 1;
    QPromise<void> done;
};

void checkTopOfThisThreadsHeap()
{
    void* volatile block = std::malloc(topChecking);
    std::free(block);
}

// The last of a sweep's tasks: what is free inside the heaps goes back too, and once no other
// sweep runs, tops are kept again.
void endSweep(Sweep& sweep)
{
    {
        const QMutexLocker lock(&mutex);
        if (--sweeps == 0) {
            releasing = false;
            malloc_trim(0);
            ProcessMemory::holdLargeBlocks();
        }
    }
    sweep.done.finish();
}

void leaveSweep(Sweep& sweep)
{
    QMutexLocker lock(&sweep.mutex);
    const bool last = --sweep.left == 0;
    lock.unlock();
    if (last) endSweep(sweep);
}

} // namespace

namespace ProcessMemory {

void holdLargeBlocks()
{
    mallopt(M_MMAP_THRESHOLD, mappedFrom);
    mallopt(M_TRIM_THRESHOLD, keptOnTop);
}

void track(QThreadPool& pool)
{
    const QMutexLocker lock(&mutex);
    tracked.append(&pool);
}

void releaseAsFreed()
{
    const QMutexLocker lock(&mutex);
    if (releasing) return;
    releasing = true;
    mallopt(M_TRIM_THRESHOLD, keptWhileReleasing);
}

QFuture<void> release()
{
    releaseAsFreed();
    QList<QThreadPool*> pools { QThreadPool::globalInstance() };
    {
        const QMutexLocker lock(&mutex);
        ++sweeps;
        tracked.removeAll(nullptr);
        for (const QPointer<QThreadPool>& pool : std::as_const(tracked))
            pools.append(pool.data());
    }
    auto sweep = std::make_shared<Sweep>();
    sweep->done.start();
    QFuture<void> done = sweep->done.future();
    int started = 0;
    for (QThreadPool* pool : pools) {
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            {
                const QMutexLocker lock(&sweep->mutex);
                ++sweep->left;
            }
            // Only idle threads: one busy with work keeps its heap's top until the next release.
            const bool taken = pool->tryStart([sweep] {
                checkTopOfThisThreadsHeap();
                {
                    QMutexLocker lock(&sweep->mutex);
                    ++sweep->arrived;
                    sweep->met.wakeAll();
                    const QDeadlineTimer deadline(meetWithinMs);
                    while (sweep->arrived < sweep->started && !deadline.hasExpired())
                        sweep->met.wait(&sweep->mutex, deadline);
                }
                leaveSweep(*sweep);
            });
            if (!taken) {
                const QMutexLocker lock(&sweep->mutex);
                --sweep->left;
                break;
            }
            ++started;
        }
    }
    {
        const QMutexLocker lock(&sweep->mutex);
        sweep->started = started;
        sweep->met.wakeAll();
    }
    leaveSweep(*sweep);
    return done;
}

} // namespace ProcessMemory
