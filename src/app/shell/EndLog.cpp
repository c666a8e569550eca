#include "app/shell/EndLog.h"

#include <QDir>
#include <QFile>

namespace EndLog {

QString folder(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("Logs"));
}

std::optional<QString> tellUntold(const QString& folder)
{
    const QDir dir(folder);
    const QString mark = QLatin1String(untold);
    // Named by their time, so the last in name order is the newest.
    const QStringList found = dir.entryList({ QLatin1String(prefix) + u'*' + QLatin1String(suffix) + mark },
        QDir::Files | QDir::Hidden, QDir::Name);
    std::optional<QString> newest;
    for (const QString& name : found) {
        const QString kept = dir.filePath(name.chopped(mark.size()));
        QFile::remove(kept);
        // One that cannot be renamed is told of where it is, and again at the next start.
        newest = QFile::rename(dir.filePath(name), kept) ? kept : dir.filePath(name);
    }
    if (!newest) return std::nullopt;
    return QStringLiteral("When Tomelio last ran, its window stopped answering and it ended itself; "
                          "what it was doing then is written in %1.")
        .arg(QDir::toNativeSeparators(*newest));
}

} // namespace EndLog
