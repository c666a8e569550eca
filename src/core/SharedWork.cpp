#include "core/SharedWork.h"

#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

struct Shared {
    qsizetype count = 0;
    // Used only by a thread that claimed an index, which the caller waits for.
    const std::function<void(qsizetype)>* work = nullptr;
    std::atomic<qsizetype> next { 0 };
    QMutex mutex;
    QWaitCondition allDone;
    qsizetype done = 0;
};

void take(Shared& shared)
{
    qsizetype finished = 0;
    for (qsizetype i = shared.next++; i < shared.count; i = shared.next++) {
        (*shared.work)(i);
        ++finished;
    }
    if (finished == 0) return;
    const QMutexLocker lock(&shared.mutex);
    shared.done += finished;
    if (shared.done == shared.count) shared.allDone.wakeAll();
}

} // namespace

namespace SharedWork {

void forEachIndex(qsizetype count, const std::function<void(qsizetype)>& work, QThreadPool& pool)
{
    if (count <= 0) return;
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->work = &work;
    // Only threads free now: a helper that starts late finds every index taken and leaves.
    const qsizetype helpers = std::min<qsizetype>(count - 1, pool.maxThreadCount());
    for (qsizetype i = 0; i < helpers; ++i)
        if (!pool.tryStart([shared] { take(*shared); })) break;
    take(*shared);
    // What is left is running on the helpers that claimed it.
    QMutexLocker lock(&shared->mutex);
    while (shared->done < count)
        shared->allDone.wait(&shared->mutex);
}

} // namespace SharedWork
