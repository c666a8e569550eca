#pragma once
// Makes a folder refuse every write while it lives, by taking its write permission away. Root
// passes over permission bits, so a test that uses it starts with
// `if (ReadOnlyFolder::runsElsewhere()) return;`: in a process that may write anywhere, that runs
// the test again in a child process that may not (root without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), whose outcome becomes the test's.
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
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ QStringLiteral("--gtest_filter=%1.%2")
                                 .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name())) });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("GTEST_OUTPUT")); // the parent's report is not the child's to write
        env.insert(QLatin1String(childMarker), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Root gets back every capability of its bounding set when it starts a program, so they
        // leave that set.
        child.setChildProcessModifier([] {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        });
        child.start();
        const bool finished = child.waitForFinished(60'000);
        if (!finished) child.kill();
        const QByteArray output = child.readAll();
        std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
        if (!finished)
            ADD_FAILURE() << "the child process did not finish in time";
        else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            ADD_FAILURE() << "the test failed in a child process without CAP_DAC_OVERRIDE (output above)";
        else if (output.contains("[  SKIPPED ] 1 test"))
            skip("skipped in a child process without CAP_DAC_OVERRIDE (output above)");
        else if (!output.contains("[  PASSED  ] 1 test."))
            ADD_FAILURE() << "the child process ran no test";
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
