/*
 * Keeps one flag pointer per thread; each Scope swaps it in and restores the outer one, so scopes
 * nest.
 */
#include "core/ReadingStop.h"

namespace ReadingStop {

namespace {
thread_local const std::atomic<bool>* current = nullptr;
} // namespace

bool requested()
{
    return current && current->load(std::memory_order_relaxed);
}

Scope::Scope(const std::atomic<bool>* flag)
    : m_previous(current)
{
    current = flag;
}

Scope::~Scope()
{
    current = m_previous;
}

} // namespace ReadingStop
