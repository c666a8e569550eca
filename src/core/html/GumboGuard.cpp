#include "core/html/GumboGuard.h"

#include <cstdio>
#include <cstdlib>

#include <errno.h>
#include <setjmp.h>

namespace {
// Where a failed check inside this thread's parse goes instead of ending the app. The signal mask
// is kept with it: a parse may be ended from a signal handler, whose signal is blocked until the
// jump restores the mask.
thread_local sigjmp_buf* t_escape = nullptr;
} // namespace

// Takes the C library's place for the whole program. Outside a guarded parse it does what the C
// library does; inside one, the parse ends. Only gumbo's C frames lie between the two.
extern "C" [[noreturn]] void __assert_fail(
    const char* assertion, const char* file, unsigned int line, const char* function) noexcept
{
    if (sigjmp_buf* escape = t_escape) {
        t_escape = nullptr;
        siglongjmp(*escape, 1);
    }
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line,
        function, assertion);
    std::abort();
}

bool GumboGuard::abandon()
{
    sigjmp_buf* escape = t_escape;
    if (!escape) return false;
    t_escape = nullptr;
    siglongjmp(*escape, 1);
}

GumboOutput* GumboGuard::parse(const GumboOptions* options, const char* buffer, size_t length)
{
    sigjmp_buf escape;
    GumboOutput* volatile output = nullptr;
    if (sigsetjmp(escape, 1) == 0) {
        t_escape = &escape;
        output = gumbo_parse_with_options(options, buffer, length);
    }
    t_escape = nullptr;
    return output;
}
