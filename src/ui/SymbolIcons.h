#pragma once
// System symbol names as the screens use them, drawn with freedesktop theme icons.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace SymbolIcons {

// The freedesktop icon name a symbol maps to; empty for a symbol not in the table.
QString themeName(const QString& symbol);
// Every symbol the table knows, for checks against the installed theme.
QStringList symbols();

// The theme icon of a symbol (a null icon when unknown or missing from the theme).
QIcon icon(const QString& symbol);
// The icon as a single-colour pixmap of `size` logical pixels, the way symbols take their text colour.
QPixmap tinted(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio = 1.0);

} // namespace SymbolIcons
