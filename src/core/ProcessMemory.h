#pragma once
// What the process's heaps keep once a burst of work has freed its memory.
//
// Each worker thread allocates from a heap of its own, which keeps the free space at its top for
// the next allocation; only a free that leaves more than the trim threshold there gives it back,
// and `malloc_trim` gives back free blocks inside a heap, but the top only of the main one.
#include <QFuture>
#include <QThreadPool>

namespace ProcessMemory {

// Fixed thresholds rather than the ones the allocator raises as it goes: large blocks come from
// the heaps, and the space at a heap's top is kept up to twice their size. Once, at start.
void holdLargeBlocks();

// Threads of `pool` are reached by release(); the pool may go away first.
void track(QThreadPool& pool);

// A pool of threads of its own that release() reaches; at most `maxThreads` (0: one a processor).
class TrackedPool : public QThreadPool {
public:
    explicit TrackedPool(int maxThreads = 0)
    {
        if (maxThreads > 0) setMaxThreadCount(maxThreads);
        track(*this);
    }
};

// From now until release(), a free of a large block gives back the space at the top of its heap,
// on whatever thread it happens: a session's screens and readers, torn down.
void releaseAsFreed();

// Gives back the free memory of the main heap and of the heaps of the tracked pools' idle threads
// (and of the global pool's), then keeps it again as holdLargeBlocks() does. Done on the pools'
// threads; the future tells when.
QFuture<void> release();

} // namespace ProcessMemory
