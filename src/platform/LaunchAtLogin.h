#pragma once
// Starting Tomelio when the user logs in, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/tomelio.desktop).
#include <QString>

namespace LaunchAtLogin {

enum class Status { enabled, requiresApproval, off };

// True writes the entry, false removes it; failures are swallowed. The entry starts the installed
// program that the desktop's application menu starts, or the running one when none is installed.
void set(bool on);

// `enabled` while an entry that the desktop will start is in place, else `off`. Autostart needs
// no approval, so `requiresApproval` does not arise here.
Status status();

// Opens the autostart folder, where the desktop keeps login items.
void openApprovalSettings();

// The entry's path.
QString entryPath();

// The text of the entry for `executable`.
QString entryText(const QString& executable);

} // namespace LaunchAtLogin
