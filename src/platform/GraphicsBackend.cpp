#include "platform/GraphicsBackend.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace GraphicsBackend {
namespace {

// Whether OpenGL on this display is drawn by a graphics card. A context that cannot be made, or
// made without a display behind it (which only fails once it is used), has none; nor has one that
// Mesa draws on the processor, through which every frame of a window holding a web view would be
// handed to OpenGL whole and composed on the processor, far slower than Qt's own software drawing.
bool hardwareOpenGL()
{
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    context.doneCurrent();
    return !name.isEmpty() && !name.contains("llvmpipe") && !name.contains("softpipe")
        && !name.contains("swrast") && !name.contains("software rasterizer");
}

} // namespace

void chooseForDisplay()
{
    if (!hardwareOpenGL()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void prepareWindowForReaders(QWidget* window)
{
    const QOpenGLContext* openGL = QOpenGLContext::globalShareContext();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && openGL && openGL->isValid()
        && QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
        (new QOpenGLWidget(window))->hide();
}

} // namespace GraphicsBackend
