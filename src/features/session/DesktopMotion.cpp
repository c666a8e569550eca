#include "features/session/DesktopMotion.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace {

std::optional<bool> falseMeansReduce(const QVariant& value)
{
    if (!value.isValid()) return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == u"false" || text == u"0") return true;
    if (text == u"true" || text == u"1") return false;
    return std::nullopt;
}

std::optional<QString> askGnome()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(gsettings,
        { QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
            QStringLiteral("enable-animations") });
    if (!process.waitForFinished(1000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(100);
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

namespace DesktopMotion {

bool reduceMotion(const Sources& sources)
{
    // KDE: an animation speed of 0 turns animations off.
    if (!sources.configHome.isEmpty()) {
        const QSettings kde(
            QDir(sources.configHome).filePath(QStringLiteral("kdeglobals")), QSettings::IniFormat);
        const QVariant factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor"));
        bool ok = false;
        const double speed = factor.toDouble(&ok);
        if (factor.isValid() && ok) return speed <= 0;
    }
    // GNOME keeps its switch in its settings database.
    if (sources.gnomeAnimations) {
        if (const std::optional<QString> answer = sources.gnomeAnimations()) {
            if (const auto reduce = falseMeansReduce(*answer)) return *reduce;
        }
    }
    // Other GTK desktops write it to GTK's own settings file.
    if (!sources.configHome.isEmpty()) {
        const QSettings gtk(
            QDir(sources.configHome).filePath(QStringLiteral("gtk-3.0/settings.ini")), QSettings::IniFormat);
        if (const auto reduce = falseMeansReduce(gtk.value(QStringLiteral("Settings/gtk-enable-animations"))))
            return *reduce;
    }
    return false;
}

bool systemReduceMotion()
{
    static const bool reduce = [] {
        const bool gnome = qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                               .contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
        Sources sources { QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), {} };
        if (gnome) sources.gnomeAnimations = askGnome;
        return reduceMotion(sources);
    }();
    return reduce;
}

} // namespace DesktopMotion
