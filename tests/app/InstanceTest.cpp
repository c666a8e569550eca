// The built application started as a user would, without a display: which start becomes the
// instance, whatever the environment says about the runtime folder.
#include "CoordinatorFixture.h"
#include "common/Patience.h"

#include <QProcess>
#include <QTest>

namespace {

struct InstanceTest : CoordinatorFixture {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> apps;

    void SetUp() override
    {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env = appEnvironment(env);
    }

    void TearDown() override
    {
        for (auto& app : apps) {
            app->kill();
            app->waitForFinished(5000);
        }
    }

    QProcess& launch(const QString& runtime)
    {
        QProcessEnvironment own = env;
        own.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        auto& app = apps.emplace_back(std::make_unique<QProcess>());
        app->setProcessEnvironment(own);
        app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app->start(QStringLiteral(TOMELIO_EXECUTABLE));
        EXPECT_TRUE(app->waitForStarted(testsupport::patienceMs));
        return *app;
    }
};

TEST_F(InstanceTest, StartsWhoseRuntimeFoldersDifferShareOneInstancePerLibrary)
{
    const QString runtimeA = privateFolder(QStringLiteral("runtime-a"));
    QProcess& first = launch(runtimeA);
    // Listening: it is the instance.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(QDir(runtimeA).filePath(QStringLiteral("tomelio.socket"))); },
        testsupport::patienceMs));

    // A start from a terminal with another runtime folder finds it through the library and ends.
    QProcess& second = launch(privateFolder(QStringLiteral("runtime-b")));
    ASSERT_TRUE(second.waitForFinished(testsupport::patienceMs)) << "the second start runs beside the first";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
