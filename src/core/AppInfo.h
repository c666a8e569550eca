#pragma once
// Names the whole application shares: settings scope and data folder.
#include <QString>

namespace AppInfo {

// Organisation and application name for QSettings and the data folder.
QString name();

} // namespace AppInfo
