#pragma once
// Reading a book file can take long on hostile input; the loops that read it (XML tokens, archive
// chunks, PDF pages) ask here whether the work they run for was cancelled, and stop early if so.
// The flag is set per thread by whoever runs that work there.
#include <atomic>

namespace ReadingStop {

// Whether the work on this thread was asked to stop.
bool requested();

// Makes `flag` the one this thread's readings check until the end of the scope.
class Scope {
public:
    explicit Scope(const std::atomic<bool>* flag);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

} // namespace ReadingStop
