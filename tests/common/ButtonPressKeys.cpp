/*
 * Wraps the current platform theme in one whose ButtonPressKeys hint is the given keys, while
 * palettes, fonts and every other hint come from the wrapped theme, or from QPlatformTheme's
 * defaults when there was none. The destructor puts the wrapped theme back, so overlapping
 * instances must be destroyed in reverse order of construction.
 */
#include "common/ButtonPressKeys.h"

#include <QVariant>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

namespace testsupport {

namespace {

// The platform's theme in everything but the one hint.
class KeysTheme final : public QPlatformTheme {
public:
    KeysTheme(QPlatformTheme* real, QList<Qt::Key> keys)
        : m_real(real)
        , m_keys(std::move(keys))
    {
    }

    QPlatformTheme* real() const { return m_real; }

    QVariant themeHint(ThemeHint hint) const override
    {
        if (hint == ButtonPressKeys) return QVariant::fromValue(m_keys);
        return m_real ? m_real->themeHint(hint) : QPlatformTheme::themeHint(hint);
    }
    const QPalette* palette(Palette type) const override
    {
        return m_real ? m_real->palette(type) : QPlatformTheme::palette(type);
    }
    const QFont* font(Font type) const override
    {
        return m_real ? m_real->font(type) : QPlatformTheme::font(type);
    }

private:
    QPlatformTheme* m_real;
    QList<Qt::Key> m_keys;
};

} // namespace

ButtonPressKeys::ButtonPressKeys(QList<Qt::Key> keys)
{
    // The previous theme is kept rather than deleted, so the destructor can restore it.
    QGuiApplicationPrivate::platform_theme
        = new KeysTheme(QGuiApplicationPrivate::platform_theme, std::move(keys));
}

ButtonPressKeys::~ButtonPressKeys()
{
    // Assumes the current theme is still the wrapper this object installed.
    auto* theme = static_cast<KeysTheme*>(QGuiApplicationPrivate::platform_theme);
    QGuiApplicationPrivate::platform_theme = theme->real();
    delete theme;
}

} // namespace testsupport
