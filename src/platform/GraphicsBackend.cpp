#include "platform/GraphicsBackend.h"

#include <QDebug>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <optional>

namespace GraphicsBackend {
namespace {

// The name of the OpenGL renderer on this display; none when a context cannot be made, or made
// without a display behind it (which only fails once it is used).
std::optional<QByteArray> openGLRenderer()
{
    QOpenGLContext context;
    if (!context.create()) return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name(renderer ? renderer : "");
    context.doneCurrent();
    return name;
}

// Whether a graphics card draws for the renderer. Mesa's software renderers draw on the processor:
// every frame of a window holding a web view would be handed to OpenGL whole and composed on the
// processor, far slower than Qt's own software drawing.
bool drawnByHardware(const QByteArray& renderer)
{
    const QByteArray name = renderer.toLower();
    return !name.isEmpty() && !name.contains("llvmpipe") && !name.contains("softpipe")
        && !name.contains("swrast") && !name.contains("software rasterizer");
}

} // namespace

void chooseForDisplay()
{
    const std::optional<QByteArray> renderer = openGLRenderer();
    if (!renderer || !drawnByHardware(*renderer))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Said once, so that a report of a drawing fault tells which way the windows are drawn.
    qInfo().noquote() << describe(renderer);
}

QString describe(const std::optional<QByteArray>& renderer)
{
    const QString name
        = renderer && !renderer->isEmpty() ? QString::fromUtf8(*renderer) : QStringLiteral("unnamed");
    const bool software = QQuickWindow::graphicsApi() == QSGRendererInterface::Software
        || QQuickWindow::sceneGraphBackend() == QLatin1String("software");
    if (!software) return QStringLiteral("Graphics: OpenGL, renderer %1").arg(name);
    if (!renderer)
        return QStringLiteral("Graphics: Qt software scene graph (no OpenGL context could be made)");
    return QStringLiteral("Graphics: Qt software scene graph (OpenGL renderer %1 draws on the processor)")
        .arg(name);
}

void prepareWindowForReaders(QWidget* window)
{
    const QOpenGLContext* openGL = QOpenGLContext::globalShareContext();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && openGL && openGL->isValid()
        && QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
        (new QOpenGLWidget(window))->hide();
}

} // namespace GraphicsBackend
