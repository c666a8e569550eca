// The built application started as a user would, without a display: which start becomes the
// instance, whatever the environment says about the runtime folder.
#include "CoordinatorFixture.h"
#include "app/shell/DataFolderNotice.h"
#include "common/Patience.h"
#include "common/ReadOnlyFolder.h"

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

// A library whose folder was swapped for a copy (a backup restored) is the same library: a start
// from another runtime folder still finds the instance running on it.
TEST_F(InstanceTest, ALibraryFolderSwappedForACopyStillHasOneInstance)
{
    const QString data = tmp.filePath(QStringLiteral("data/Tomelio"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(LibraryStore(data).save(PersistedState {}));
    const QString runtimeA = privateFolder(QStringLiteral("runtime-a"));
    QProcess& first = launch(runtimeA);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(QDir(runtimeA).filePath(QStringLiteral("tomelio.socket"))); },
        testsupport::patienceMs));

    // Moved away, and a copy of it put at its path.
    const QString moved = tmp.filePath(QStringLiteral("data/Tomelio.old"));
    ASSERT_TRUE(QDir().rename(data, moved));
    ASSERT_TRUE(QDir().mkpath(data));
    for (const QString& name : QDir(moved).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(QDir(moved).filePath(name), QDir(data).filePath(name)));

    QProcess& second = launch(privateFolder(QStringLiteral("runtime-b")));
    ASSERT_TRUE(second.waitForFinished(testsupport::patienceMs)) << "the second start runs beside the first";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

// A library folder this user cannot write, with no lock in it yet, still starts the app: it
// becomes the instance and tells where its changes go.
TEST_F(InstanceTest, AReadOnlyLibraryFolderStillStarts)
{
    if (ReadOnlyFolder::runsElsewhere()) return;
    const QString data = tmp.filePath(QStringLiteral("data/Tomelio"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(LibraryStore(data).save(PersistedState {}));
    ReadOnlyFolder readOnly(data);
    ASSERT_TRUE(readOnly.failure().isEmpty()) << readOnly.failure().toStdString();
    EXPECT_EQ(DataFolderNotice::of(data),
        QStringLiteral(
            "Tomelio can't write in %1, so it saves your changes beside it, as %1-state.json.saved.")
            .arg(data));

    const QString runtime = privateFolder(QStringLiteral("runtime"));
    QProcess& app = launch(runtime);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return app.state() != QProcess::Running
                || QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("tomelio.socket")));
        },
        testsupport::patienceMs));
    EXPECT_EQ(app.state(), QProcess::Running) << "it ended";
    EXPECT_TRUE(QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("tomelio.socket"))));
    readOnly.release();
}

} // namespace
