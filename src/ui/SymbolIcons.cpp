#include "ui/SymbolIcons.h"

#include <QHash>
#include <QPainter>
#include <QStandardPaths>

namespace SymbolIcons {
namespace {

// Symbolic (single-colour) Adwaita icons, so they tint like the symbols they stand for.
const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> names {
        { QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download-symbolic") },
        { QStringLiteral("bell.badge.fill"), QStringLiteral("preferences-system-notifications-symbolic") },
        { QStringLiteral("book.closed"), QStringLiteral("user-bookmarks-symbolic") },
        { QStringLiteral("book.fill"), QStringLiteral("accessories-dictionary-symbolic") },
        { QStringLiteral("book.pages"), QStringLiteral("view-paged-symbolic") },
        { QStringLiteral("books.vertical"), QStringLiteral("accessories-dictionary-symbolic") },
        { QStringLiteral("calendar"), QStringLiteral("x-office-calendar-symbolic") },
        { QStringLiteral("chart.bar"), QStringLiteral("x-office-spreadsheet-symbolic") },
        { QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic") },
        { QStringLiteral("checkmark.circle"), QStringLiteral("selection-mode-symbolic") },
        { QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-default-symbolic") },
        { QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic") },
        { QStringLiteral("chevron.up.chevron.down"), QStringLiteral("pan-down-symbolic") },
        { QStringLiteral("circle.lefthalf.filled"), QStringLiteral("tomelio-appearance-auto-symbolic") },
        { QStringLiteral("clock"), QStringLiteral("preferences-system-time-symbolic") },
        { QStringLiteral("clock.fill"), QStringLiteral("preferences-system-time-symbolic") },
        { QStringLiteral("doc"), QStringLiteral("text-x-generic-symbolic") },
        { QStringLiteral("ellipsis"), QStringLiteral("view-more-horizontal-symbolic") },
        { QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("emblem-important-symbolic") },
        { QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic") },
        // The theme has no flame; ours lies in the resources.
        { QStringLiteral("flame"), QStringLiteral("tomelio-flame-symbolic") },
        { QStringLiteral("flame.fill"), QStringLiteral("tomelio-flame-symbolic") },
        { QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic") },
        { QStringLiteral("globe"), QStringLiteral("web-browser-symbolic") },
        { QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic") },
        { QStringLiteral("link"), QStringLiteral("insert-link-symbolic") },
        { QStringLiteral("lock"), QStringLiteral("system-lock-screen-symbolic") },
        { QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic") },
        { QStringLiteral("moon"), QStringLiteral("weather-clear-night-symbolic") },
        { QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic") },
        { QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default-symbolic") },
        { QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic") },
        { QStringLiteral("plus"), QStringLiteral("list-add-symbolic") },
        { QStringLiteral("speaker.wave.2"), QStringLiteral("audio-volume-high-symbolic") },
        { QStringLiteral("speedometer"), QStringLiteral("power-profile-performance-symbolic") },
        { QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic") },
        { QStringLiteral("sun.max"), QStringLiteral("weather-clear-symbolic") },
        { QStringLiteral("target"), QStringLiteral("find-location-symbolic") },
        { QStringLiteral("textformat.size"), QStringLiteral("preferences-desktop-font-symbolic") },
        { QStringLiteral("timer"), QStringLiteral("alarm-symbolic") },
        { QStringLiteral("trophy.fill"), QStringLiteral("starred-symbolic") },
        { QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic") },
    };
    return names;
}

// Desktops without a configured theme (and the offscreen platform, which searches only the
// resources) fall back to the theme the setup script installs, found through the XDG data folders.
void ensureFallbackTheme()
{
    static const bool done = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                 QStringLiteral("icons"), QStandardPaths::LocateDirectory))
            if (!paths.contains(dir)) paths << dir;
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QStringLiteral(":/tomelio/ui/icons"));
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

QString themeName(const QString& symbol)
{
    return table().value(symbol);
}

QStringList symbols()
{
    QStringList all = table().keys();
    all.sort();
    return all;
}

QIcon icon(const QString& symbol)
{
    ensureFallbackTheme();
    const QString name = themeName(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

QPixmap tinted(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio)
{
    const int px = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(px, px);
    pixmap.fill(Qt::transparent);
    const QIcon source = icon(symbol);
    if (!source.isNull()) {
        QPainter painter(&pixmap);
        source.paint(&painter, QRect(0, 0, px, px));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace SymbolIcons
