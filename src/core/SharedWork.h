#pragma once
// Work spread over the threads of a pool that are free now, the calling thread taking its share.
// The caller never waits for work queued behind it, so this is safe inside a task of the same
// pool: held to one processor, the global pool has one thread, and it may be the caller.
#include <QThreadPool>

#include <functional>
#include <iterator>

namespace SharedWork {

// Runs `work(i)` once for each i in [0, count) and returns when all are done.
void forEachIndex(qsizetype count, const std::function<void(qsizetype)>& work,
    QThreadPool& pool = *QThreadPool::globalInstance());

template <typename List, typename Work>
void forEach(List& list, Work&& work, QThreadPool& pool = *QThreadPool::globalInstance())
{
    const auto first = std::begin(list);
    forEachIndex(
        qsizetype(std::size(list)), [&](qsizetype i) { work(*std::next(first, i)); }, pool);
}

} // namespace SharedWork
