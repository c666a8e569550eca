#pragma once
// What the process's heaps keep once a burst of work has freed its memory.
//
// Each worker thread allocates from a heap of its own, which keeps the free space at its top for
// the next allocation; only a free that leaves more than the trim threshold there gives it back,
// and `malloc_trim` gives back free blocks inside a heap, but the top only of the main one.
#include <QThreadPool>

namespace ProcessMemory {

// Fixed thresholds rather than the ones the allocator raises as it goes: large blocks come from
// the heaps, and the space at a heap's top is kept up to twice their size. Once, at start.
void holdLargeBlocks();

// The calling thread's heap is reached by every release() from now on, busy or idle, and hands
// back its top when the thread ends. Cheap after the first call on a thread: worker tasks call it
// as they start.
void reachThisThread();

// A pool of threads of its own, at most `maxThreads` (0: one a processor), for work whose tasks
// call reachThisThread().
class TrackedPool : public QThreadPool {
public:
    explicit TrackedPool(int maxThreads = 0)
    {
        if (maxThreads > 0) setMaxThreadCount(maxThreads);
    }
};

// From now until release(), a free of a large block gives back the space at the top of its heap,
// on whatever thread it happens: a session's screens and readers, torn down.
void releaseAsFreed();

// Gives back the free memory of the main heap and of the heaps of the reached threads, whatever
// they are doing, then keeps it again as holdLargeBlocks() does. Done here and now: nothing is
// asked of the threads.
void release();

} // namespace ProcessMemory
