#pragma once
// How the process's heap gives memory back to the system. A session's readers, pictures and
// documents take tens of megabytes for a few minutes, and the app then sits idle for hours.
namespace ProcessMemory {

// One heap for every thread. What the toolkit's and the web engine's worker threads took during a
// session otherwise stays resident in their own heaps, which the trim after it leaves (20 MB after
// a session through 20 books); in the one heap it is handed back. Called first thing in main(),
// before any thread starts.
void shareOneHeap();

// Hands the heap's free memory back to the system.
void giveBackFreed();

} // namespace ProcessMemory
