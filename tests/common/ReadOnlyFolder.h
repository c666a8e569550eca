#pragma once
// Makes a folder refuse every write while it lives, by taking its write permission away. Root
// passes over permission bits, so a test that uses it starts with
// `if (ReadOnlyFolder::runsElsewhere()) return;`: in a process that may write anywhere, that runs
// the test again in a child process that may not (root without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), whose outcome becomes the test's.
#include "ChildTestRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <cstdio>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path)
        : m_path(std::move(path))
    {
        m_chmod = QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner);
        if (!m_chmod) {
            m_failure = QStringLiteral("could not take the folder's write permission away");
            return;
        }
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            m_failure = QStringLiteral("the folder still takes writes");
        }
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder refuses writes.
    const QString& failure() const { return m_failure; }

    // Writable again.
    void release()
    {
        if (m_chmod) QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_chmod = false;
    }

    // Whether the calling test is to return at once: this process may write anywhere, so the test
    // has run in a child process that may not, and its outcome is already recorded.
    static bool runsElsewhere()
    {
        if (!hasCapability(CAP_DAC_OVERRIDE)) return false;
        auto skip = [](const QByteArray& why) { GTEST_SKIP() << why.constData(); };
        if (qEnvironmentVariableIsSet(childMarker)) {
            skip("this root cannot give up CAP_DAC_OVERRIDE for a child (it lacks CAP_SETPCAP), so no folder "
                 "refuses it a write");
            return true;
        }
        // Root gets back every capability of its bounding set when it starts a program, so they
        // leave that set.
        const auto modifier = [] {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        };
        testsupport::runThisTestInChild(childMarker, modifier, 60'000, "without CAP_DAC_OVERRIDE");
        return true;
    }

private:
    static constexpr char childMarker[] = "TOMELIO_TEST_WITHOUT_DAC_OVERRIDE";

    static bool hasCapability(unsigned capability)
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
        if (::syscall(SYS_capget, &header, data) != 0) return false;
        return data[capability / 32].effective & (1u << (capability % 32));
    }

    QString m_path;
    QString m_failure;
    bool m_chmod = false;
};
