#pragma once
// What the real-X tests share: a private X server, the desktop tools run against it, and a window
// manager that is fully up before anything is started on it.
#include <QProcess>
#include <QString>
#include <QStringList>

// A private X server for one test; its display number is the one it picked itself.
struct XServer {
    QProcess process;
    QString display;

    bool start(const QString& program, QStringList arguments);
    ~XServer();
};

struct ToolResult {
    int code = -1;
    QString out;
};

// Runs a desktop tool (wmctrl, xdotool, xrandr) on the display `env` names.
ToolResult runTool(const QProcessEnvironment& env, const QString& tool, const QStringList& arguments);

// Starts openbox on the display `env` names and waits until it has finished starting: it names
// itself before it manages windows, and a window mapped in between (a dock, a panel) is never
// managed.
bool startWindowManager(QProcess& windowManager, const QProcessEnvironment& env);
