#include "platform/ScreenGrab.h"

#include "core/ProcessMemory.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>
#include <QtConcurrent>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

namespace {

struct Area {
    QRect native;
    qreal ratio = 1;
};

// Apart from the global pool, which imports may keep busy while a session waits for its screens.
QThreadPool& grabThread()
{
    static ProcessMemory::TrackedPool thread(1);
    return thread;
}

// The screen's root when its pixels are 32-bit words in this machine's byte order, as
// QImage::Format_RGB32 holds them; none otherwise.
const xcb_screen_t* rootOf32Bits(xcb_connection_t* connection, int number)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(setup);
    for (; roots.rem && number > 0; --number)
        xcb_screen_next(&roots);
    if (!roots.rem || roots.data->root_depth < 24) return nullptr;
    const auto order = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                     : XCB_IMAGE_ORDER_MSB_FIRST;
    if (setup->image_byte_order != order) return nullptr;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == roots.data->root_depth)
            return formats.data->bits_per_pixel == 32 ? roots.data : nullptr;
    return nullptr;
}

QList<QImage> readAreas(const QByteArray& display, const QList<Area>& areas)
{
    ProcessMemory::reachThisThread();
    QList<QImage> pictures(areas.size());
    int number = 0;
    xcb_connection_t* connection = xcb_connect(display.constData(), &number);
    const xcb_screen_t* root
        = xcb_connection_has_error(connection) ? nullptr : rootOf32Bits(connection, number);
    if (root) {
        // All asked for at once; the server answers them in turn.
        QList<xcb_get_image_cookie_t> asked;
        for (const Area& area : areas) {
            const QRect& r = area.native;
            const bool inside = !r.isEmpty() && r.left() >= 0 && r.top() >= 0
                && r.right() < root->width_in_pixels && r.bottom() < root->height_in_pixels;
            asked.append(inside ? xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root,
                             int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), ~0u)
                                : xcb_get_image_cookie_t { 0 });
        }
        for (qsizetype i = 0; i < areas.size(); ++i) {
            if (!asked[i].sequence) continue;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, asked[i], nullptr);
            if (!reply) continue;
            const QSize size = areas[i].native.size();
            const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
            if (xcb_get_image_data_length(reply) < bytesPerLine * size.height()) {
                std::free(reply);
                continue;
            }
            // The reply's own bytes, freed with the picture.
            QImage picture(xcb_get_image_data(reply), size.width(), size.height(), bytesPerLine,
                QImage::Format_RGB32, &std::free, reply);
            picture.setDevicePixelRatio(areas[i].ratio);
            pictures[i] = std::move(picture);
        }
    }
    xcb_disconnect(connection);
    return pictures;
}

} // namespace

namespace ScreenGrab {

std::optional<QFuture<QList<QImage>>> inBackground(const QList<QScreen*>& screens, QFuture<void> after)
{
    if (QGuiApplication::platformName() != u"xcb") return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return std::nullopt;
    QList<Area> areas;
    for (QScreen* screen : screens) {
        // Qt keeps a screen's origin in the server's pixels and scales only its size.
        const qreal ratio = screen->devicePixelRatio();
        const QRect logical = screen->geometry();
        areas.append({ QRect(logical.topLeft(),
                           QSize(int(std::lround(logical.width() * ratio)),
                               int(std::lround(logical.height() * ratio)))),
            ratio });
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* own = x11 ? x11->connection() : nullptr;
    return after.then(&grabThread(), [display, areas, own] {
        // Another connection reads the screens: the app's own drawing must have reached the server.
        if (own) std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
        return readAreas(display, areas);
    });
}

} // namespace ScreenGrab
