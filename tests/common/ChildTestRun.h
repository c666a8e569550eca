#pragma once

// Runs the calling test again in a child process of this executable, with `marker` set in its
// environment and `modifier` run in the child before it starts, and records the child's outcome
// as the test's own. `setting` completes "…in a child process " in the messages.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

namespace testsupport {

inline void runThisTestInChild(
    const char* marker, const std::function<void()>& modifier, int timeoutMs, const char* setting)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--gtest_filter=%1.%2")
                             .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name())) });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GTEST_OUTPUT")); // the parent's report is not the child's to write
    env.insert(QLatin1String(marker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier(modifier);
    child.start();
    const bool finished = child.waitForFinished(timeoutMs);
    if (!finished) child.kill();
    const QByteArray output = child.readAll();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    if (!finished)
        ADD_FAILURE() << "the child process did not finish in time";
    else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        ADD_FAILURE() << "the test failed in a child process " << setting << " (output above)";
    else if (output.contains("[  SKIPPED ] 1 test"))
        [&] { GTEST_SKIP() << "skipped in a child process " << setting << " (output above)"; }();
    else if (!output.contains("[  PASSED  ] 1 test."))
        ADD_FAILURE() << "the child process ran no test";
}

} // namespace testsupport
