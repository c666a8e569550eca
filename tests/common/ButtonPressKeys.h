#pragma once
// Stands in for a desktop theme that names other keys as the ones pressing a focused button: GNOME's
// (and Qt's GTK theme) count Return and Enter among them, where Qt's own default has Space only.
#include <QList>
#include <Qt>

namespace testsupport {

class ButtonPressKeys {
public:
    // While it lives, buttons take `keys` as their pressing keys.
    explicit ButtonPressKeys(QList<Qt::Key> keys);
    ~ButtonPressKeys();
    ButtonPressKeys(const ButtonPressKeys&) = delete;
    ButtonPressKeys& operator=(const ButtonPressKeys&) = delete;

    // The keys of the GNOME desktop's theme.
    static QList<Qt::Key> gnome() { return { Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Select }; }
};

} // namespace testsupport
