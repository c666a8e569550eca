/*
 * Helpers for the real-X tests. They provide processes whose output goes to a file so a failure
 * can report how they ended, and a private X server that reports the display it picked. They also
 * run desktop tools one at a time, start openbox and wait until it manages windows, and end
 * processes with terminate first, then kill. Tools and openbox reach the server only through the
 * DISPLAY set in the environment they are given. ending() and endLogsIn() only build text for
 * failure messages.
 */
#include "XDesktop.h"
#include "app/shell/EndLog.h"
#include "common/Patience.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <cstring>

TestProcess::TestProcess(bool readStandardOutput)
{
    const QString output = m_folder.filePath(QStringLiteral("output"));
    // Both channels append to the same file, so printed() returns them together.
    setStandardErrorFile(output, QIODevice::Append);
    if (!readStandardOutput) setStandardOutputFile(output, QIODevice::Append);
}

QByteArray TestProcess::printed() const
{
    return testsupport::readFile(m_folder.filePath(QStringLiteral("output")));
}

std::string TestProcess::ending()
{
    QString how;
    // The checks go from still running, to failed start, to crash; on a crash the exit code is
    // passed to strsignal as the signal number.
    if (state() != QProcess::NotRunning)
        how = QStringLiteral("is still running");
    else if (error() == QProcess::FailedToStart)
        how = QStringLiteral("did not start (%1)").arg(errorString());
    else if (exitStatus() == QProcess::CrashExit)
        how = QStringLiteral("was ended by signal %1 (%2)")
                  .arg(exitCode())
                  .arg(QString::fromLocal8Bit(::strsignal(exitCode())));
    else
        how = QStringLiteral("exited with status %1").arg(exitCode());
    // The last of it says most; a whole start-up would bury it.
    constexpr qsizetype kept = 6000;
    const QByteArray all = printed();
    // Output longer than 6000 bytes is cut to its last 6000, marked by a leading ellipsis.
    const QByteArray last = all.size() > kept ? "…" + all.right(kept) : all;
    return (QFileInfo(program()).fileName() + u' ' + how
        + (last.trimmed().isEmpty() ? QStringLiteral(", having printed nothing")
                                    : QStringLiteral(", having printed last:\n") + QString::fromUtf8(last)))
        .toStdString();
}

bool XServer::start(const QString& program, QStringList arguments)
{
    // A missing executable returns false before any process is started.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return false;
    // It names the display it picked on the descriptor given, once it accepts clients. Without
    // -noreset it starts over whenever its last client leaves, and refuses whoever connects
    // meanwhile: a tool that looked at it before the window manager or the app had connected
    // would end them.
    process.start(
        path, arguments << QStringLiteral("-noreset") << QStringLiteral("-displayfd") << QStringLiteral("1"));
    if (!process.waitForStarted(testsupport::patienceMs)) return false;
    QByteArray out;
    // The "-displayfd 1" argument points at standard output, which this TestProcess keeps as a
    // pipe. Reading stops at the first newline or when a wait times out.
    while (!out.contains('\n') && process.waitForReadyRead(testsupport::patienceMs))
        out += process.readAllStandardOutput();
    display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    // If nothing was read, the display is just the colon, which counts as failure.
    return display.size() > 1;
}

XServer::~XServer()
{
    endProcess(process);
}

ToolResult runTool(const QProcessEnvironment& env, const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(tool, arguments);
    // A tool that does not finish in time yields the default result: code -1 and empty texts.
    if (!process.waitForFinished(testsupport::patienceMs)) return {};
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
        QString::fromUtf8(process.readAllStandardError()).trimmed() };
}

bool startWindowManager(TestProcess& windowManager, const QProcessEnvironment& env, std::string& why)
{
    windowManager.setProcessEnvironment(env);
    windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    ToolResult wm;
    // Until it is done, the showing-desktop mode reads "N/A".
    const bool up = QTest::qWaitFor(
        [&] {
            // If openbox has exited, the wait ends at once, so the check below reports the failure
            // without waiting out the full patience.
            if (windowManager.state() == QProcess::NotRunning) return true;
            wm = runTool(env, QStringLiteral("wmctrl"), { QStringLiteral("-m") });
            return wm.code == 0 && wm.out.contains(QLatin1String("\"showing the desktop\" mode: OFF"));
        },
        testsupport::patienceMs);
    // Both conditions are needed, because the wait also returns true when openbox has exited.
    if (up && windowManager.state() != QProcess::NotRunning) return true;
    // The message carries wmctrl's last output and status plus openbox's own ending, so the log
    // shows which side failed.
    why = "openbox did not finish starting on " + env.value(QStringLiteral("DISPLAY")).toStdString()
        + ": wmctrl -m said \"" + (wm.out + u' ' + wm.err).trimmed().toStdString() + "\" (status "
        + std::to_string(wm.code) + "); " + windowManager.ending();
    return false;
}

void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) return;
    // A polite end comes first, and the process gets the whole patience to exit before it is
    // killed.
    process.terminate();
    if (process.waitForFinished(testsupport::patienceMs)) return;
    process.kill();
    process.waitForFinished(testsupport::patienceMs);
}

std::string endLogsIn(const QString& dataFolder)
{
    const QDir logs(EndLog::folder(dataFolder));
    std::string text;
    // Logs are sorted by name, each preceded by its path; a missing or empty folder gives an empty
    // string.
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name))
        text += "\n" + logs.filePath(name).toStdString() + ":\n"
            + testsupport::readFile(logs.filePath(name)).toStdString();
    return text;
}
