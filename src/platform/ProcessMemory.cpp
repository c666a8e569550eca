/*
 * Caps malloc at one arena and trims freed memory back.
 */
#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace ProcessMemory {

void shareOneHeap()
{
    mallopt(M_ARENA_MAX, 1);
}

void giveBackFreed()
{
    malloc_trim(0);
}

} // namespace ProcessMemory
