#include "platform/SuddenExit.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

struct Pending {
    std::function<void()> task;
    std::thread::id thread;
};
std::atomic<Pending*> pending = nullptr;

void runPending()
{
    Pending* p = pending.exchange(nullptr);
    if (p && p->thread == std::this_thread::get_id()) p->task();
}

} // namespace

SuddenExit::SuddenExit(std::function<void()> task)
{
    // Registered now rather than at the first use, so that it runs before the statics made
    // until now are destroyed; those made later may already be gone.
    static const bool registered = std::atexit(runPending) == 0;
    if (!registered) return;
    delete pending.exchange(new Pending { std::move(task), std::this_thread::get_id() });
}

SuddenExit::~SuddenExit()
{
    delete pending.exchange(nullptr);
}
