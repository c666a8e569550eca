#include "platform/AppEnvironment.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace AppEnvironment {
namespace {
std::optional<bool>& forced()
{
    static std::optional<bool> value;
    return value;
}
} // namespace

bool isAppBundle()
{
    if (forced()) return *forced();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName() == QLatin1String("tomelio");
}

void setIsAppBundleOverride(std::optional<bool> value)
{
    forced() = value;
}

} // namespace AppEnvironment
