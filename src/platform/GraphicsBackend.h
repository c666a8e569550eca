#pragma once
// How the web views draw. Qt's web view draws through OpenGL and ends the process when no OpenGL
// context can be made (remote desktops, virtual machines without GLX); there it has to draw with
// Qt's software scene graph instead, chosen before the first web view exists.
namespace GraphicsBackend {

// Chooses the software scene graph when OpenGL is not available. Call once, after the
// application object and before any web view.
void chooseForDisplay();

} // namespace GraphicsBackend
