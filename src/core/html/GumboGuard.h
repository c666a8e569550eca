#pragma once
// gumbo's parse, made safe against the parser's own internal checks: the system's gumbo is built
// with them on, and a few hostile tag sequences trip one, which would end the whole app.
#include <gumbo.h>

#include <cstddef>

namespace GumboGuard {

// gumbo_parse_with_options, or nullptr when the parse tripped an internal check. What such a parse
// had allocated stays with the options' allocator.
GumboOutput* parse(const GumboOptions* options, const char* buffer, size_t length);

// Ends the guarded parse this thread is in, from inside one of gumbo's calls to its allocator or
// from a signal handler that interrupted gumbo's own code: the parse returns nullptr. Whether there was one
// to end; outside a guarded parse nothing happens.
bool abandon();

} // namespace GumboGuard
