#include "platform/DesktopOpener.h"

#include <QDesktopServices>

namespace DesktopOpener {
namespace {
Opener& current()
{
    static Opener opener;
    return opener;
}
} // namespace

bool open(const QUrl& url)
{
    if (!url.isValid()) return false;
    if (const Opener& opener = current()) return opener(url);
    return QDesktopServices::openUrl(url);
}

void setOpener(Opener opener)
{
    current() = std::move(opener);
}

} // namespace DesktopOpener
