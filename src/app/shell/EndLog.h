#pragma once
// The logs of the app's own ends: the watchdog writes one before it ends the process, and the
// next start tells the user where it is.
#include <QString>
#include <optional>

namespace EndLog {

// "Logs" in the app's data folder.
QString folder(const QString& dataFolder);

// A log is named the prefix, its UTC time and the suffix, and bears the untold mark too until a
// start has told the user of it.
inline constexpr char prefix[] = "ended-";
inline constexpr char suffix[] = ".log";
inline constexpr char untold[] = ".new";

// Gives every log in `folder` not told of yet its name for keeps; the line that tells the user
// where the newest is, or none.
std::optional<QString> tellUntold(const QString& folder);

} // namespace EndLog
