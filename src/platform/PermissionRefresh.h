#pragma once
// The in-process "tomelio.permsChanged" refresh: tells whoever shows the permission state to read
// it again. Posting is allowed from any thread; the signal always arrives on the GUI thread.
#include <QObject>

class PermissionRefresh : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "tomelio.permsChanged";

    // The one instance, living on the application's thread.
    static PermissionRefresh* instance();

    // Queues one permsChanged() on the GUI thread, even when called there.
    static void post();

signals:
    void permsChanged();

private:
    PermissionRefresh() = default;
};
