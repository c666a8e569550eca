#pragma once
// How the process's heap gives memory back to the system. A session's readers, pictures and
// documents take tens of megabytes for a few minutes, and the app then sits idle for hours.
namespace ProcessMemory {

// One heap for every thread, so that what a worker thread (the toolkit's pool, the web engine's)
// freed can be given back too: the allocator hands back free memory from the top of a thread's own
// heap only when far more is free than a session leaves. Called first thing in main(), before any
// thread starts.
void shareOneHeap();

// Hands the heap's free memory back to the system.
void giveBackFreed();

} // namespace ProcessMemory
