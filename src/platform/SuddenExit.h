#pragma once
// Runs a last task when the process is ended by exit() from under the event loop, as Qt's X11
// platform does when the connection to the display breaks (a logout that takes the X server
// first, say): no return from the event loop, no destructor on the stack, only what exit() runs.
// One at a time; the task runs only on the thread that set it, and only while this lives.
#include <functional>

class SuddenExit {
public:
    explicit SuddenExit(std::function<void()> task);
    ~SuddenExit();
    SuddenExit(const SuddenExit&) = delete;
    SuddenExit& operator=(const SuddenExit&) = delete;
};
