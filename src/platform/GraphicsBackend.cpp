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

#include <xcb/xcb.h>

namespace GraphicsBackend {
namespace {

bool choseSoftwareFirst = false;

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

// Whether the platform will be X11: the one named, or the default outside a Wayland session.
bool platformIsX11()
{
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty()) return named.startsWith("xcb");
    return qgetenv("XDG_SESSION_TYPE") != "wayland" && !qgetenv("DISPLAY").isEmpty();
}

// Whether the X server offers any way for a client to draw with a graphics card; taken as offered
// when the server cannot be reached, which Qt then reports itself.
bool offersDirectRendering()
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool offered = true;
    if (!xcb_connection_has_error(connection)) {
        offered = false;
        xcb_query_extension_cookie_t asked[3];
        const char* names[3] = { "DRI3", "DRI2", "NV-GLX" };
        for (int i = 0; i < 3; ++i)
            asked[i] = xcb_query_extension(connection, uint16_t(qstrlen(names[i])), names[i]);
        for (const auto& cookie : asked) {
            xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
            offered = offered || !reply || reply->present;
            free(reply);
        }
    }
    xcb_disconnect(connection);
    return offered;
}

} // namespace

void chooseBeforeApplication()
{
    if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") || !platformIsX11() || offersDirectRendering())
        return;
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    choseSoftwareFirst = true;
}

void chooseForDisplay()
{
    if (choseSoftwareFirst) {
        // Qt takes its way to OpenGL as the first context is tried, and keeps it; the programs the
        // app opens (a browser for a link) find the environment as the user left it.
        QOpenGLContext().create();
        qunsetenv("QT_XCB_GL_INTEGRATION");
        qInfo("Graphics: Qt software scene graph (the display offers no direct rendering)");
        return;
    }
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
