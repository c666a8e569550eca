#pragma once
// The signals that ask a desktop program to end, turned into a Qt signal on the thread that made
// this: SIGTERM (a logout), SIGINT and SIGHUP, each unless it was ignored as the program started
// (SIGHUP only while a terminal is attached). The program then ends the way its own Quit does,
// rather than being cut off where it stands. One at a time; the handlers before it come back as
// it goes.
#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (a pipe was to be had).
    bool isWatching() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signal);

private:
    void readPending();

    int m_pipe[2] = { -1, -1 };
    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_installed;
};
