#include "XDesktop.h"
#include "common/Patience.h"

#include <QStandardPaths>
#include <QTest>

bool XServer::start(const QString& program, QStringList arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return false;
    process.start(path, arguments << QStringLiteral("-displayfd") << QStringLiteral("1"));
    if (!process.waitForStarted(testsupport::patienceMs)) return false;
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(testsupport::patienceMs))
        out += process.readAllStandardOutput();
    display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    return display.size() > 1;
}

XServer::~XServer()
{
    process.terminate();
    process.waitForFinished(5000);
}

ToolResult runTool(const QProcessEnvironment& env, const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(tool, arguments);
    if (!process.waitForFinished(testsupport::patienceMs)) return {};
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed() };
}

bool startWindowManager(QProcess& windowManager, const QProcessEnvironment& env)
{
    windowManager.setProcessEnvironment(env);
    windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    if (!windowManager.waitForStarted(testsupport::patienceMs)) return false;
    // Until it is done, the showing-desktop mode reads "N/A".
    return QTest::qWaitFor(
        [&] {
            const ToolResult wm = runTool(env, QStringLiteral("wmctrl"), { QStringLiteral("-m") });
            return wm.code == 0 && wm.out.contains(QLatin1String("\"showing the desktop\" mode: OFF"));
        },
        testsupport::patienceMs);
}
