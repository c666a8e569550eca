#pragma once
// How the web views draw. Qt's web view draws through OpenGL and ends the process when no OpenGL
// context can be made (remote desktops, virtual machines without GLX); there it has to draw with
// Qt's software scene graph instead, chosen before the first web view exists.
#include <QByteArray>
#include <QString>
#include <optional>

class QWidget;

namespace GraphicsBackend {

// Before the application object exists: on an X display that offers no direct rendering (no
// DRI2, DRI3 or NV-GLX extension, as on Xvfb, remote desktops and virtual machines without a
// graphics card), OpenGL could only draw on the processor, so the windows are drawn in software
// from the start and OpenGL is never loaded. Loading it costs the first window dearly: Mesa's
// software renderer visits every processor of the machine as it starts, on the GUI thread, which
// on busy processors held the start for up to minutes. What the user set in the environment stays.
void chooseBeforeApplication();

// Chooses the software scene graph when OpenGL is not available or is drawn on the processor
// (Mesa's llvmpipe, as in most virtual machines and on Xvfb), and prints which way it went with
// the renderer's name. Call once, after the application object and before any web view.
void chooseForDisplay();

// The line the choice prints: the way the windows are drawn and the OpenGL renderer (none when no
// OpenGL context could be made).
QString describe(const std::optional<QByteArray>& renderer);

// The readers draw through OpenGL. Qt replaces a window made for plain drawing when the first of
// them arrives, which leaves the screen half drawn for a moment, drops the grab and holds up the
// event loop; this makes `window` an OpenGL one from the start (on X11, where OpenGL widgets are
// drawn in the window itself). Call before the window is first shown.
void prepareWindowForReaders(QWidget* window);

} // namespace GraphicsBackend
