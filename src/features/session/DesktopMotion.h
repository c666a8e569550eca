#pragma once
// Whether the desktop asks for reduced motion. Qt reports no such setting on Linux, so it is read
// where each desktop keeps it; where none says so, interfaces animate.
#include <QString>

#include <functional>
#include <optional>

namespace DesktopMotion {

struct Sources {
    // The user's configuration folder (XDG_CONFIG_HOME).
    QString configHome;
    // GNOME's "enable-animations" as the desktop reports it ("true" or "false"), when it can be asked.
    std::function<std::optional<QString>()> gnomeAnimations;
};

bool reduceMotion(const Sources& sources);
// The answer for this desktop, read once per process.
bool systemReduceMotion();

} // namespace DesktopMotion
