#pragma once
// Opens folders and addresses with the desktop's default handler. Tests swap the opener so
// nothing is launched.
#include <QUrl>

#include <functional>

namespace DesktopOpener {

using Opener = std::function<bool(const QUrl&)>;

// Opens `url`; false when the desktop could not.
bool open(const QUrl& url);

// Replaces the opener; an empty one restores the desktop's.
void setOpener(Opener opener);

} // namespace DesktopOpener
