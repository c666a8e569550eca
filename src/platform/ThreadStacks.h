#pragma once
// Writes the stack of every thread of this process to a file, for a process about to end itself
// because one of its threads stopped answering. It takes no lock and allocates nothing after
// prepare(): whatever the stuck thread holds, the writing goes on. Each thread is asked for its
// stack by a signal and takes it in the handler; one that does not answer in time is named
// without it.
#include <chrono>
#include <sys/types.h>

namespace ThreadStacks {

// Loads what taking a stack needs, on a thread that is free to wait for that; once is enough.
void prepare();

// The calling thread's id, as writeAll names threads.
pid_t currentThread();

// Under a line naming each thread, its stack, innermost call first, to `fd`. `gui` is named as
// the GUI thread. Each thread is waited for at most `perThread`, and all of them at most `total`.
void writeAll(int fd, pid_t gui, std::chrono::milliseconds perThread, std::chrono::milliseconds total);

// Plain text pieces for a file being written where nothing may allocate.
void writeText(int fd, const char* text);
void writeNumber(int fd, long long number);

} // namespace ThreadStacks
