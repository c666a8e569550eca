/*
 * Works out what to tell the user when the library folder can't be written. It says nothing when
 * the folder, or its parent if the folder doesn't exist yet, is writable. Otherwise it names the
 * first of LibraryStore's beside-locations whose folder is writable, or says that changes last
 * only while the app runs.
 */
#include "app/shell/DataFolderNotice.h"

#include "core/model/LibraryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace {

// Creating or replacing a file needs write and search permission on the directory; a missing path
// or a plain file counts as not writable.
bool writable(const QString& folder)
{
    return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

} // namespace

namespace DataFolderNotice {

std::optional<QString> of(const QString& dataFolder)
{
    // Cleaning drops a trailing slash, so "/data/lib/" gives the parent "/data" rather than
    // "/data/lib".
    const QString folder = QDir::cleanPath(dataFolder);
    const QString parent = QFileInfo(folder).path();
    if (QFileInfo(folder).isDir() ? writable(folder) : writable(parent)) return std::nullopt;
    // Where the store writes the library when it cannot write it in place, in its order.
    for (const QString& beside : LibraryStore(folder).besideURLs())
        if (writable(QFileInfo(beside).path()))
            return QStringLiteral("Tomelio can't write in %1, so it saves your changes beside it, as %2.")
                .arg(folder, beside);
    return QStringLiteral("Tomelio can't write in %1 or beside it, so your changes are kept only while it "
                          "runs.")
        .arg(folder);
}

} // namespace DataFolderNotice
