#pragma once
// A small disk of a test's own: a tmpfs of a given size mounted over a folder, so that a full disk
// is a real one and writes fail with ENOSPC as they do on a full home folder. Mounting needs a
// mount namespace of its own, which only a fresh process can enter, so a test that uses it starts
// with `if (SmallDisk::runsElsewhere()) return;`: that runs the test again in a child process in
// namespaces of its own (a user namespace too where the process is not root), whose outcome
// becomes the test's. Where the system allows neither, the test is skipped.
#include "ChildTestRun.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class SmallDisk {
public:
    // Mounts `bytes` of disk over `folder`, which is made when missing.
    SmallDisk(QString folder, qint64 bytes)
        : m_folder(std::move(folder))
    {
        QDir().mkpath(m_folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
            != 0)
            m_failure
                = QStringLiteral("no tmpfs could be mounted: ") + QString::fromLocal8Bit(::strerror(errno));
        else
            m_mounted = true;
    }
    // Unmounted even while files on it are still open.
    ~SmallDisk()
    {
        if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when the disk is in place.
    const QString& failure() const { return m_failure; }

    // Fills the disk with a file of its own until no more than `room` bytes are left free.
    bool fill(qint64 room)
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Truncate)) return false;
        const QByteArray chunk(64 * 1024, 'f');
        while (filler.write(chunk) > 0) { }
        for (qint64 n = 1; n > 0;)
            n = filler.write(chunk.constData(), 1);
        return filler.resize(std::max<qint64>(0, filler.size() - room)) && free() <= room;
    }
    // Removes what fill() wrote.
    void makeRoom() { QFile::remove(fillerPath()); }
    qint64 free() const
    {
        struct statvfs st { };
        if (::statvfs(QFile::encodeName(m_folder).constData(), &st) != 0) return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }

    // Whether the calling test is to return at once: it has run in a child process that may mount
    // a disk of its own, and its outcome is already recorded.
    static bool runsElsewhere()
    {
        if (qEnvironmentVariableIsSet(childMarker)) return false;
        // Written by the child itself, after fork: made here, where memory may be taken.
        const QByteArray uidMap = "0 " + QByteArray::number(::geteuid()) + " 1";
        const QByteArray gidMap = "0 " + QByteArray::number(::getegid()) + " 1";
        const auto modifier = [uidMap, gidMap] {
            auto put = [](const char* path, const QByteArray& text) {
                const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
                if (fd < 0) return;
                (void)!::write(fd, text.constData(), size_t(text.size()));
                ::close(fd);
            };
            // Root may have a mount namespace alone; anyone else needs a user namespace around it.
            if (::unshare(CLONE_NEWNS) != 0) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return;
                put("/proc/self/setgroups", QByteArrayLiteral("deny"));
                put("/proc/self/uid_map", uidMap);
                put("/proc/self/gid_map", gidMap);
            }
            // Mounts made in the child stay there.
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        };
        testsupport::runThisTestInChild(childMarker, modifier, 120'000, "with a disk of its own");
        return true;
    }

private:
    static constexpr char childMarker[] = "TOMELIO_TEST_SMALL_DISK";

    QString fillerPath() const { return QDir(m_folder).filePath(QStringLiteral(".filler")); }

    QString m_folder;
    QString m_failure;
    bool m_mounted = false;
};
