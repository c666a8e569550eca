#include "platform/PermissionRefresh.h"

#include <QCoreApplication>
#include <QMetaObject>

PermissionRefresh* PermissionRefresh::instance()
{
    static PermissionRefresh* const refresh = [] {
        auto* r = new PermissionRefresh;
        // Kept for the process's life, so never parented to the application.
        if (auto* app = QCoreApplication::instance()) r->moveToThread(app->thread());
        return r;
    }();
    return refresh;
}

void PermissionRefresh::post()
{
    PermissionRefresh* r = instance();
    QMetaObject::invokeMethod(
        r, [r] { emit r->permsChanged(); }, Qt::QueuedConnection);
}
