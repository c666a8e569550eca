// A benchmark run ends with status 1 and names how many aims it missed, whether a figure came out
// past its aim or could not be measured; a run that meets every aim ends with 0.
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

struct BenchRun {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* judged; // in the figure's line, or nullptr when no figure is printed
    const char* missedLine; // at the end of the run, or nullptr when none is written
};

class BenchmarkAims : public ::testing::TestWithParam<BenchRun> { };

TEST_P(BenchmarkAims, ExitStatusFollowsTheAims)
{
    const BenchRun& run = GetParam();
    QProcess probe;
    probe.start(QStringLiteral(TOMELIO_AIMS_PROBE), run.arguments);
    ASSERT_TRUE(probe.waitForFinished(60000)) << "the benchmark did not finish";
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << qPrintable(err);
    EXPECT_EQ(probe.exitCode(), run.exitCode) << qPrintable(out) << qPrintable(err);
    if (run.judged) {
        EXPECT_TRUE(out.contains(QLatin1String(run.judged))) << qPrintable(out);
    }
    if (run.missedLine) {
        EXPECT_TRUE(err.contains(QLatin1String(run.missedLine))) << qPrintable(err);
    } else {
        EXPECT_FALSE(err.contains(QLatin1String("missed"))) << qPrintable(err);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BenchmarkAims,
    ::testing::Values(BenchRun { "met", { QStringLiteral("--aim-ms=1e9") }, 0, ": met)", nullptr },
        BenchRun { "missed", { QStringLiteral("--aim-ms=0") }, 1, ": NOT MET)", "1 aim(s) missed" },
        BenchRun { "unmeasured", { QStringLiteral("--unmeasured") }, 1, nullptr, "1 aim(s) missed" }),
    [](const ::testing::TestParamInfo<BenchRun>& info) { return std::string(info.param.name); });

} // namespace
