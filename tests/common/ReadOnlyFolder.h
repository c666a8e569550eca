#pragma once
// Makes a folder refuse every write while it lives, root's too: for root a read-only bind mount
// of the folder onto itself, for anyone else the folder's write permission taken away.
#include <QDir>
#include <QFile>
#include <QString>
#include <sys/mount.h>
#include <unistd.h>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path)
        : m_path(std::move(path))
    {
        const QByteArray p = QFile::encodeName(m_path);
        if (::geteuid() != 0) {
            m_chmod = QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner);
        } else if (::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) == 0) {
            m_mounted = true;
            if (::mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                m_failure = QStringLiteral("could not remount the folder read-only: ") + qt_error_string();
        } else {
            // A container may run its root without mount rights: nothing there can refuse root a write.
            m_unavailable = QStringLiteral("root without the right to mount: ") + qt_error_string();
            return;
        }
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (m_failure.isEmpty() && probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            m_failure = QStringLiteral("the folder still takes writes");
        }
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder refuses writes.
    const QString& failure() const { return m_failure; }
    // Why no folder can be made to refuse writes here, when none can.
    const QString& unavailable() const { return m_unavailable; }

    // Writable again.
    void release()
    {
        if (m_mounted) ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        if (m_chmod) QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_mounted = m_chmod = false;
    }

private:
    QString m_path;
    QString m_failure;
    QString m_unavailable;
    bool m_mounted = false;
    bool m_chmod = false;
};
