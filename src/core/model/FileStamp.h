#pragma once
// Which file stands at a path and when it last changed. Writing to it, changing its attributes,
// renaming another file over it or removing it each gives another stamp, even when its size and
// modification time were set back, since no program can set back the change time. Taking one
// costs a stat(), however large the file.
#include <QString>
#include <optional>
#include <sys/types.h>

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;

    // Nothing when no file can be seen at `path`.
    static std::optional<FileStamp> of(const QString& path);
};
