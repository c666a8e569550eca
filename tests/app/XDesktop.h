#pragma once
// What the real-X tests share: a private X server, the desktop tools run against it, a window
// manager that is fully up before anything is started on it, and processes that can say how
// they ended.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// A process a test starts (an X server, openbox, the app) that keeps what it printed in a file of
// its own, so that a failure can say how it ended when it is gone too early. A file, not a pipe:
// a pipe the test does not empty in time would stop the process at its next line.
class TestProcess : public QProcess {
public:
    // With `readStandardOutput`, the standard output stays a pipe the caller reads.
    explicit TestProcess(bool readStandardOutput = false);
    // Everything it printed so far, on either channel.
    QByteArray printed() const;
    // Whether it runs, else its exit status or the signal that ended it; then the last it printed.
    std::string ending();

private:
    QTemporaryDir m_folder;
};

// A private X server for one test; its display number is the one it picked itself.
struct XServer {
    TestProcess process { true };
    QString display;

    bool start(const QString& program, QStringList arguments);
    ~XServer();
};

struct ToolResult {
    int code = -1;
    QString out;
    QString err;
};

// Runs a desktop tool (wmctrl, xdotool, xrandr) on the display `env` names.
ToolResult runTool(const QProcessEnvironment& env, const QString& tool, const QStringList& arguments);

// Starts openbox on the display `env` names and waits until it has finished starting: it names
// itself before it manages windows, and a window mapped in between (a dock, a panel) is never
// managed. When it does not, what went wrong is in `why`.
bool startWindowManager(TestProcess& windowManager, const QProcessEnvironment& env, std::string& why);

// Ends a process the test started and waits until it is gone.
void endProcess(QProcess& process);

// Every log of an end of its own the app wrote in its data folder `dataFolder`, for a failure.
std::string endLogsIn(const QString& dataFolder);
