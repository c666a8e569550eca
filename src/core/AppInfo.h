#pragma once
// Names the whole application shares: settings scope and data folder.
#include <QString>

namespace AppInfo {

// Organisation and application name for QSettings and the data folder.
QString name();

} // namespace AppInfo

namespace TomelioCore {
// The core's version text.
inline constexpr const char* version = "0.1.0";
} // namespace TomelioCore
