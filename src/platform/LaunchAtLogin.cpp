#include "platform/LaunchAtLogin.h"

#include "core/AppInfo.h"
#include "platform/DesktopOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace LaunchAtLogin {
namespace {

QString autostartDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart");
}

// The Exec key's quoting: the path as one argument, whatever characters it holds.
QString quotedExec(const QString& path)
{
    QString quoted;
    quoted.reserve(path.size() + 2);
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
        if (c == u'%') quoted += u'%'; // not a field code
    }
    // The desktop-entry format itself reads backslashes as escapes before the Exec rules.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return u'"' + quoted + u'"';
}

// The copy the application menu starts, named by its installed entry, when it is there; the login
// item should not depend on where this one happens to run from.
QString program()
{
    QFile entry(
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QStringLiteral("tomelio.desktop")));
    if (entry.fileName().isEmpty() || !entry.open(QIODevice::ReadOnly))
        return QCoreApplication::applicationFilePath();
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("TryExec="))) continue;
        const QFileInfo installed(line.mid(8));
        if (installed.isAbsolute() && installed.isFile() && installed.isExecutable())
            return installed.filePath();
        break;
    }
    return QCoreApplication::applicationFilePath();
}

} // namespace

QString entryPath()
{
    return autostartDir() + QStringLiteral("/tomelio.desktop");
}

QString entryText(const QString& executable)
{
    QString name = AppInfo::name();
    QString exec = quotedExec(executable);
    // A line break in the path would end the key early; such a path cannot be written as one line.
    exec.replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(name, exec);
}

void set(bool on)
{
    if (!on) {
        QFile::remove(entryPath());
        return;
    }
    if (!QDir().mkpath(autostartDir())) return;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(entryText(program()).toUtf8());
    file.commit();
}

Status status()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return Status::off;
    bool hasExec = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("Exec=")) hasExec = true;
        // The desktop's own switches for an entry the user turned off.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return Status::off;
    }
    return hasExec ? Status::enabled : Status::off;
}

void openApprovalSettings()
{
    QDir().mkpath(autostartDir());
    DesktopOpener::open(QUrl::fromLocalFile(autostartDir()));
}

} // namespace LaunchAtLogin
