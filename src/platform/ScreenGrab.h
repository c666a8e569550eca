#pragma once
// Pictures of what screens show, read away from the GUI thread.
#include <QFuture>
#include <QImage>
#include <QList>

#include <optional>

class QScreen;

namespace ScreenGrab {

// Reads a picture of each of `screens`, at its device pixel ratio, once `after` has finished, on
// a thread of its own through a connection of its own to the X server: the server takes some
// 80 ms for a 1920x1080 screen, which the GUI thread would otherwise wait out. A null image where
// a screen couldn't be read; nothing where this platform can't read in the background (anything
// but X11).
std::optional<QFuture<QList<QImage>>> inBackground(const QList<QScreen*>& screens, QFuture<void> after);

} // namespace ScreenGrab
