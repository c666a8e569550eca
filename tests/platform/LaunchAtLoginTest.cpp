#include "platform/LaunchAtLogin.h"
#include "platform/DesktopOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using LaunchAtLogin::Status;

QString autostartDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
}

void writeEntry(const QByteArray& text)
{
    QDir().mkpath(autostartDir());
    QFile file(LaunchAtLogin::entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QString installedEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/tomelio.desktop";
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    QTemporaryDir systemData;
    QByteArray savedDataDirs = qgetenv("XDG_DATA_DIRS");

    void SetUp() override
    {
        // The folders must be the test's own, never the user's or the system's.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
        ASSERT_TRUE(LaunchAtLogin::entryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
        qputenv("XDG_DATA_DIRS", systemData.path().toUtf8());
        QDir(autostartDir()).removeRecursively();
        QFile::remove(autostartDir());
        QFile::remove(installedEntryPath());
    }
    void TearDown() override
    {
        DesktopOpener::setOpener({});
        QFile::remove(installedEntryPath());
        qputenv("XDG_DATA_DIRS", savedDataDirs);
    }
};

TEST_F(LaunchAtLoginTest, SetWritesAndRemovesTheAutostartEntry)
{
    EXPECT_EQ(LaunchAtLogin::status(), Status::off);

    LaunchAtLogin::set(true);
    EXPECT_EQ(LaunchAtLogin::entryPath(), autostartDir() + "/tomelio.desktop");
    EXPECT_EQ(LaunchAtLogin::status(), Status::enabled);
    QFile file(LaunchAtLogin::entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=Tomelio\n"));
    EXPECT_TRUE(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\"\n"));

    LaunchAtLogin::set(true); // again: still one entry, still enabled
    EXPECT_EQ(QDir(autostartDir()).entryList(QDir::Files), QStringList { "tomelio.desktop" });

    LaunchAtLogin::set(false);
    EXPECT_FALSE(QFileInfo::exists(LaunchAtLogin::entryPath()));
    EXPECT_EQ(LaunchAtLogin::status(), Status::off);
    LaunchAtLogin::set(false); // nothing to remove is fine
}

TEST_F(LaunchAtLoginTest, EntryStartsTheInstalledProgram)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("bin")));
    const QString installed = prefix.filePath("bin/tomelio");
    QFile program(installed);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString running = QCoreApplication::applicationFilePath();

    const struct {
        QByteArray entry;
        QString started;
    } cases[] = {
        { "[Desktop Entry]\nTryExec=" + installed.toUtf8() + "\nExec=\"" + installed.toUtf8() + "\"\n",
            installed },
        // Uninstalled since, or not named in a way that can be checked: this copy.
        { "[Desktop Entry]\nTryExec=" + prefix.filePath("bin/gone").toUtf8() + "\n", running },
        { "[Desktop Entry]\nTryExec=bin/tomelio\n", running },
        { "[Desktop Entry]\nTryExec=" + prefix.filePath("bin").toUtf8() + "\n", running },
        { "[Desktop Entry]\nExec=tomelio\n", running },
    };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installedEntryPath()).path()));
    for (const auto& c : cases) {
        QFile entry(installedEntryPath());
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(c.entry);
        entry.close();

        LaunchAtLogin::set(true);
        QFile autostart(LaunchAtLogin::entryPath());
        ASSERT_TRUE(autostart.open(QIODevice::ReadOnly));
        EXPECT_TRUE(autostart.readAll().contains("\nExec=\"" + c.started.toUtf8() + "\"\n"))
            << c.entry.constData();
    }
}

TEST_F(LaunchAtLoginTest, StatusFollowsTheDesktopSwitches)
{
    const struct {
        QByteArray text;
        Status status;
    } cases[] = {
        { "[Desktop Entry]\nType=Application\nExec=tomelio\n", Status::enabled },
        { "[Desktop Entry]\nType=Application\nExec=tomelio\nHidden=true\n", Status::off },
        { "[Desktop Entry]\nExec=tomelio\nX-GNOME-Autostart-enabled=false\n", Status::off },
        { "[Desktop Entry]\nType=Application\n", Status::off },
        { "", Status::off },
    };
    for (const auto& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(LaunchAtLogin::status(), c.status) << c.text.constData();
    }
}

TEST_F(LaunchAtLoginTest, ExecKeepsAnyPathOneArgument)
{
    const struct {
        QString path;
        QString exec;
    } cases[] = {
        { "/usr/bin/tomelio", R"("/usr/bin/tomelio")" },
        { "/opt/My Apps/tomelio", R"("/opt/My Apps/tomelio")" },
        { R"(/opt/a"b/tomelio)", R"("/opt/a\\"b/tomelio")" },
        { "/opt/$HOME/`x`/tomelio", R"("/opt/\\$HOME/\\`x\\`/tomelio")" },
        { R"(/opt/back\slash/tomelio)", R"("/opt/back\\\\slash/tomelio")" },
        { "/opt/100%u/tomelio", R"("/opt/100%%u/tomelio")" },
        { "/opt/a\nExec=evil/tomelio", R"("/opt/a\nExec=evil/tomelio")" },
    };
    for (const auto& c : cases) {
        const QStringList lines = LaunchAtLogin::entryText(c.path).split('\n');
        const QStringList execLines = lines.filter(QRegularExpression("^Exec="));
        ASSERT_EQ(execLines.size(), 1) << c.path.toStdString();
        EXPECT_EQ(execLines[0], "Exec=" + c.exec) << c.path.toStdString();
    }
}

TEST_F(LaunchAtLoginTest, UnwritableFolderLeavesItOff)
{
    // A file where the folder should be: writing fails quietly.
    QDir().mkpath(QFileInfo(autostartDir()).path());
    QFile blocker(autostartDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LaunchAtLogin::set(true);
    EXPECT_EQ(LaunchAtLogin::status(), Status::off);
    QFile::remove(autostartDir());
}

TEST_F(LaunchAtLoginTest, ApprovalSettingsOpenTheAutostartFolder)
{
    QList<QUrl> opened;
    DesktopOpener::setOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    LaunchAtLogin::openApprovalSettings();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(autostartDir()));
    EXPECT_TRUE(QFileInfo(autostartDir()).isDir());
}

} // namespace
