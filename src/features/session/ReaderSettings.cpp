/*
 * Keeps the reader's text scale and appearance number, read from the settings store once when the
 * object is made and written back on every change, with a signal after each change. Setters ignore
 * a value equal to the one held, so repeating a value neither writes nor signals. The static
 * palette() turns an appearance into a palette: fixed light or dark colours, or the desktop's own,
 * and in each case the active and inactive placeholder text takes the shade that
 * Appearance::readableSecondary gives for that palette.
 */
#include "features/session/ReaderSettings.h"

#include "ui/Appearance.h"

#include <QSettings>
#include <cmath>

namespace {
// Keys under which both values sit in the settings store; the constructor reads them and write()
// stores them.
const QString textScaleKey = QStringLiteral("tomelio.textScale");
const QString appearanceKey = QStringLiteral("tomelio.appearance");

// A palette built from a default QPalette with only these roles replaced; the disabled group gets
// its own dimmed text colours so greyed controls stay distinct.
QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
    p.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    p.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
    p.setColor(QPalette::Button, QColor(0xF6, 0xF6, 0xF6));
    p.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
    p.setColor(QPalette::PlaceholderText, QColor(0x86, 0x86, 0x8B));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x7A, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xA0, 0xA0, 0xA5));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xA0, 0xA0, 0xA5));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xA0, 0xA0, 0xA5));
    return p;
}

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x32, 0x32, 0x34));
    p.setColor(QPalette::WindowText, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2C));
    p.setColor(QPalette::Text, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::Button, QColor(0x45, 0x45, 0x48));
    p.setColor(QPalette::ButtonText, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9D));
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x45, 0x45, 0x48));
    p.setColor(QPalette::ToolTipText, QColor(0xF5, 0xF5, 0xF7));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6E, 0x6E, 0x73));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6E, 0x6E, 0x73));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6E, 0x6E, 0x73));
    return p;
}
} // namespace

ReaderSettings::ReaderSettings(QSettings* defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Without a store the member initialisers stand: scale 1.0 and appearance 0, which follows the
    // system.
    if (!m_defaults) return;
    bool ok = false;
    const double scale = m_defaults->value(textScaleKey, defaultTextScale).toDouble(&ok);
    // A hand-edited value that is not a finite number falls back to the default.
    m_textScale = ok && std::isfinite(scale) ? scale : defaultTextScale;
    // A stored value that is not an integer gives 0 (follow the system); an integer outside 0 to 2
    // is kept as it is, and appearanceMode() treats it as system.
    const int appearance = m_defaults->value(appearanceKey, 0).toInt(&ok);
    m_appearance = ok ? appearance : 0;
}

void ReaderSettings::setTextScale(double scale)
{
    // Any finite scale is taken as given; NaN or infinity is dropped without a write or a signal.
    if (!std::isfinite(scale) || scale == m_textScale) return;
    m_textScale = scale;
    write(textScaleKey, scale);
    Q_EMIT textScaleChanged(scale);
}

void ReaderSettings::setAppearance(int appearance)
{
    // Any integer is stored and signalled; for example 5 is saved, and appearanceMode() then
    // answers system.
    if (appearance == m_appearance) return;
    m_appearance = appearance;
    write(appearanceKey, appearance);
    Q_EMIT appearanceChanged(appearance);
}

ReaderAppearance ReaderSettings::appearanceMode() const
{
    switch (m_appearance) {
    case 1:
        return ReaderAppearance::light;
    case 2:
        return ReaderAppearance::dark;
    default:
        return ReaderAppearance::system;
    }
}

QPalette ReaderSettings::palette(ReaderAppearance appearance, const QPalette& system)
{
    QPalette chosen = system;
    switch (appearance) {
    case ReaderAppearance::light:
        chosen = lightPalette();
        break;
    case ReaderAppearance::dark:
        chosen = darkPalette();
        break;
    case ReaderAppearance::system:
        break;
    }
    // The dimmed text stands out as well on the session's cards and tints as it does elsewhere.
    const QColor readable = Appearance::readableSecondary(chosen);
    // Only the active and inactive groups are changed; the disabled placeholder keeps the colour
    // of the chosen palette.
    for (const auto group : { QPalette::Active, QPalette::Inactive })
        chosen.setColor(group, QPalette::PlaceholderText, readable);
    return chosen;
}

void ReaderSettings::write(const QString& key, const QVariant& value)
{
    // Each change is synced at once so that it is on disk straight away; with no store only the
    // members change.
    if (!m_defaults) return;
    m_defaults->setValue(key, value);
    m_defaults->sync();
}
