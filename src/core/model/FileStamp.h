#pragma once
// Which file stands at a path and when it last changed. Writing to it, changing its attributes,
// renaming another file over it or removing it each gives another stamp, even when its size and
// modification time were set back, since no program can set back the change time. Taking one
// costs a stat(), however large the file.
#include <QByteArrayView>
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
    static std::optional<FileStamp> ofDescriptor(int fd);
    // The same file, whatever was done to it since.
    bool isSameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
};

// What a file holds, in a few bytes: files with the same bytes have the same digest, and files
// that differ almost never do. Taking one reads the whole file.
struct FileDigest {
    qint64 size = 0;
    quint64 checksum = 0;
    bool operator==(const FileDigest&) const = default;

    static FileDigest ofBytes(QByteArrayView bytes);
    // Of what `fd` holds from its start; nothing when it cannot be read.
    static std::optional<FileDigest> ofDescriptor(int fd);
    static std::optional<FileDigest> of(const QString& path);
};
