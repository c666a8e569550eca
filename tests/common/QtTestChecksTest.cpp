// A QtTest check that fails inside a GoogleTest case must fail that case. The probes below run
// in a child run of this executable and are registered only there.
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

constexpr auto probeVariable = "TOMELIO_QTTEST_PROBE";

struct Probe {
    const char* name;
    void (*body)();
    bool fails;
    const char* output; // what the child run must print
};

const Probe probes[] = {
    { "TryVerify", [] { QTRY_VERIFY_WITH_TIMEOUT(1 + 1 == 3, 50); }, true, "'1 + 1 == 3' returned FALSE" },
    { "TryCompare", [] { QTRY_COMPARE_WITH_TIMEOUT(1 + 1, 3, 50); }, true,
        "Compared values are not the same" },
    { "Verify", [] { QVERIFY2(false, "the verify probe"); }, true, "the verify probe" },
    { "Compare", [] { QCOMPARE(QStringLiteral("seen"), QStringLiteral("wanted")); }, true, "\"wanted\"" },
    { "InHelper",
        [] {
            const auto check = [](int value) { QCOMPARE(value, 7); };
            check(7);
            check(8);
        },
        true, "Actual   (value): 8" },
    { "Fail", [] { QFAIL("the fail probe"); }, true, "the fail probe" },
    { "Skip", [] { QSKIP("the skip probe"); }, true, "the skip probe" },
    { "PassingWait",
        [] {
            bool done = false;
            QTimer::singleShot(20, [&] { done = true; });
            QTRY_VERIFY(done);
            QCOMPARE(1 + 1, 2);
        },
        false, "[  PASSED  ] 1 test" },
    { "Warning", [] { qWarning("the warning probe"); }, false, "the warning probe" },
};

// Registered before main runs, only in the child run.
[[maybe_unused]] const bool registered = [] {
    if (!qEnvironmentVariableIsSet(probeVariable)) return false;
    for (const Probe& probe : probes)
        ::testing::RegisterTest("QtTestProbe", probe.name, nullptr, nullptr, __FILE__, __LINE__,
            [body = probe.body]() -> ::testing::Test* {
                struct Run : ::testing::Test {
                    void (*body)();
                    explicit Run(void (*b)())
                        : body(b)
                    {
                    }
                    void TestBody() override { body(); }
                };
                return new Run(body);
            });
    return true;
}();

class QtTestChecks : public ::testing::TestWithParam<Probe> { };

TEST_P(QtTestChecks, DecideTheOutcomeOfTheCase)
{
    const Probe& probe = GetParam();
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=QtTestProbe.%1").arg(QLatin1String(probe.name)) });
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString output = QString::fromUtf8(child.readAll());

    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode() != 0, probe.fails) << output.toStdString();
    EXPECT_EQ(output.contains(QStringLiteral("[  FAILED  ] QtTestProbe.")), probe.fails)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8(probe.output))) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(, QtTestChecks, ::testing::ValuesIn(probes),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
