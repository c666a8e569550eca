#pragma once
// Whether this process is the Tomelio application itself rather than a test or tool that links
// its code. Desktop notifications are sent only from the application.
#include <optional>

namespace AppEnvironment {

// True when the running executable is "tomelio", unless overridden.
bool isAppBundle();

// Forces the answer (tests); nothing restores the check on the executable.
void setIsAppBundleOverride(std::optional<bool> value);

} // namespace AppEnvironment
