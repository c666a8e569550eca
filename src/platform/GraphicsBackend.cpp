#include "platform/GraphicsBackend.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace GraphicsBackend {
namespace {

// Whether an OpenGL context can be made and used on this display.
bool openGLAvailable()
{
    QOpenGLContext context;
    if (!context.create()) return false;
    // A context made without a display behind it only fails once it is used.
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    context.doneCurrent();
    return true;
}

} // namespace

void chooseForDisplay()
{
    if (!openGLAvailable()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void prepareWindowForReaders(QWidget* window)
{
    const QOpenGLContext* openGL = QOpenGLContext::globalShareContext();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && openGL && openGL->isValid())
        (new QOpenGLWidget(window))->hide();
}

} // namespace GraphicsBackend
