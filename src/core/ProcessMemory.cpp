#include "core/ProcessMemory.h"

#include <QList>
#include <QMutex>
#include <QThreadStorage>

#include <malloc.h>

#include <cstdlib>

namespace {

// Blocks from this size up are mapped on their own and unmapped when freed. The allocator raises
// its own threshold up to here as large blocks are freed, and pages and imports run fastest there.
constexpr int mappedFrom = 32 << 20;
// Free space at a heap's top is kept up to this much while work goes on, so that a thread
// building one large book after another doesn't fault its pages in again for each.
constexpr int keptOnTop = 2 * mappedFrom;
// While releasing, about the allocator's own padding.
constexpr int keptWhileReleasing = 128 << 10;
// A free of at least 64 KB makes the allocator look at the top of the block's heap; below 128 KB
// the block comes from a heap, whatever the thresholds.
constexpr size_t topChecking = 96 << 10;
constexpr size_t markerSize = 16;

// A small block a reached thread took from its heap. The allocator resizes a block inside the
// heap it came from, whichever thread asks, so the block is a handle on that heap.
struct Marker {
    void* block = nullptr;
    Marker();
    ~Marker();
};

// Never destroyed: a pool thread may end, and drop its marker, after static destruction began.
QMutex& mutex = *new QMutex;
bool holding = false;
bool releasing = false;
QList<Marker*>& markers = *new QList<Marker*>;

void keepTops()
{
    mallopt(M_MMAP_THRESHOLD, mappedFrom);
    mallopt(M_TRIM_THRESHOLD, keptOnTop);
    holding = true;
}

// Grown and shrunk again: the space it gives up is freed into its own heap, and a free that large
// has the allocator trim that heap's top down to the threshold.
void trimHeapOf(Marker& marker)
{
    void* grown = std::realloc(marker.block, topChecking);
    if (!grown) return;
    void* shrunk = std::realloc(grown, markerSize);
    marker.block = shrunk ? shrunk : grown;
}

Marker::Marker()
    : block(std::malloc(markerSize))
{
    const QMutexLocker lock(&mutex);
    markers.append(this);
}

// The thread ends: its heap's top goes with it, unless the thresholds are the allocator's own.
Marker::~Marker()
{
    const QMutexLocker lock(&mutex);
    markers.removeOne(this);
    if (holding && !releasing) {
        mallopt(M_TRIM_THRESHOLD, keptWhileReleasing);
        trimHeapOf(*this);
        mallopt(M_TRIM_THRESHOLD, keptOnTop);
    } else if (releasing) {
        trimHeapOf(*this);
    }
    std::free(block);
}

} // namespace

namespace ProcessMemory {

void holdLargeBlocks()
{
    const QMutexLocker lock(&mutex);
    keepTops();
}

void reachThisThread()
{
    // Not thread_local: those go after QThread::wait() returns, and the top should be gone by then.
    static auto* marker = new QThreadStorage<Marker*>;
    if (!marker->hasLocalData()) marker->setLocalData(new Marker);
}

void releaseAsFreed()
{
    const QMutexLocker lock(&mutex);
    if (releasing) return;
    releasing = true;
    mallopt(M_TRIM_THRESHOLD, keptWhileReleasing);
}

void release()
{
    const QMutexLocker lock(&mutex);
    mallopt(M_TRIM_THRESHOLD, keptWhileReleasing);
    for (Marker* marker : std::as_const(markers))
        trimHeapOf(*marker);
    malloc_trim(0);
    releasing = false;
    keepTops();
}

} // namespace ProcessMemory
