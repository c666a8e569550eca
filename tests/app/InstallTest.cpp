// What `cmake --install` puts in place, as scripts/run.sh installs it for the user: a desktop entry
// that validates and starts the installed program, the icon in the icon theme's sizes, and a login
// item that starts that same program.
#include "platform/LaunchAtLogin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int code = -1;
    QString output;
};

Outcome run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000)) return {};
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

QString entryValue(const QString& entryPath, const QString& key)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
    return {};
}

// Points one environment variable elsewhere for the scope.
struct EnvOverride {
    QByteArray name, saved;
    EnvOverride(QByteArray n, const QString& value)
        : name(std::move(n))
        , saved(qgetenv(name.constData()))
    {
        qputenv(name.constData(), value.toUtf8());
    }
    ~EnvOverride() { qputenv(name.constData(), saved); }
};

TEST(Install, UserInstallIsALauncherForTheInstalledProgram)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "needs desktop-file-validate";
    QTemporaryDir home;
    // A space in the home folder: the entry must keep the path one argument.
    const QString prefix = home.filePath(QStringLiteral("a user/.local"));
    const Outcome install = run(QStringLiteral(TOMELIO_CMAKE),
        { "--install", QStringLiteral(TOMELIO_BUILD_DIR), "--prefix", prefix });
    ASSERT_EQ(install.code, 0) << install.output.toStdString();

    const QString entry = prefix + QStringLiteral("/share/applications/tomelio.desktop");
    const Outcome validate = run(QStringLiteral("desktop-file-validate"), { entry });
    EXPECT_EQ(validate.code, 0) << validate.output.toStdString();
    EXPECT_EQ(validate.output, QString()) << "no warnings or hints";

    const QString program = prefix + QStringLiteral("/bin/tomelio");
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_EQ(entryValue(entry, QStringLiteral("Exec")), '"' + program + '"');
    EXPECT_EQ(entryValue(entry, QStringLiteral("TryExec")), program);
    EXPECT_EQ(entryValue(entry, QStringLiteral("Icon")), QStringLiteral("tomelio"));

    const QString icons = prefix + QStringLiteral("/share/icons/hicolor/");
    EXPECT_TRUE(QFileInfo::exists(icons + QStringLiteral("scalable/apps/tomelio.svg")));
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
        const QImage png(icons + QStringLiteral("%1x%1/apps/tomelio.png").arg(size));
        EXPECT_EQ(png.size(), QSize(size, size)) << size;
    }

    // The natural voices' library comes along, so the program keeps them without the build folder.
#ifdef TOMELIO_SHERPA_ONNX_INSTALLED
    QLibrary speech(prefix + QStringLiteral("/bin/" TOMELIO_SHERPA_ONNX_INSTALLED));
    EXPECT_TRUE(speech.load()) << speech.errorString().toStdString();
#endif

    // The login item, turned on from any copy, starts the one the application menu starts.
    EnvOverride data("XDG_DATA_HOME", prefix + QStringLiteral("/share"));
    EnvOverride config("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")));
    LaunchAtLogin::set(true);
    EXPECT_EQ(entryValue(LaunchAtLogin::entryPath(), QStringLiteral("Exec")), '"' + program + '"');
}

TEST(Install, PrefixTheEntryCannotNameIsRefused)
{
    QTemporaryDir root;
    const QString data = QStringLiteral(TOMELIO_DATA_DIR);
    const struct {
        QString prefix;
        bool accepted;
    } cases[] = {
        { root.filePath(QStringLiteral("plain")), true },
        { root.filePath(QStringLiteral("$HOME")), false },
        { root.filePath(QStringLiteral("50%")), false },
        { root.filePath(QStringLiteral("say \"hi\"")), false },
        { root.filePath(QStringLiteral("back\\slash")), false },
        { root.filePath(QStringLiteral("tick`s")), false },
    };
    for (const auto& c : cases) {
        const Outcome install = run(QStringLiteral(TOMELIO_CMAKE),
            { "-DCMAKE_INSTALL_PREFIX=" + c.prefix,
                "-DTOMELIO_ENTRY_TEMPLATE=" + data + "/tomelio.desktop.in", "-DTOMELIO_BINDIR=bin",
                "-DTOMELIO_DATADIR=share", "-P", data + "/InstallDesktopEntry.cmake" });
        const bool written
            = QFileInfo::exists(c.prefix + QStringLiteral("/share/applications/tomelio.desktop"));
        EXPECT_EQ(install.code == 0, c.accepted) << c.prefix.toStdString() << install.output.toStdString();
        EXPECT_EQ(written, c.accepted) << c.prefix.toStdString();
        if (!c.accepted) {
            EXPECT_TRUE(install.output.contains(QStringLiteral("Cannot name")))
                << install.output.toStdString();
        }
    }
}

} // namespace
