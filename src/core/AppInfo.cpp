#include "core/AppInfo.h"

namespace AppInfo {

QString name()
{
    return QStringLiteral("Tomelio");
}

} // namespace AppInfo
