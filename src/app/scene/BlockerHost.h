#pragma once
// The session screen on each display while a session runs. This is the least the panel needs
// of it: the intro with the session's goal, the book's text, page progress as the reader
// scrolls, and Done once the goal is met.
#include "app/coordinator/LoadedBook.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class LiveSession;
class QLabel;
class QStackedWidget;
class QTextBrowser;
class SessionCoordinator;
class StyledButton;

class BlockerHost : public QWidget {
    Q_OBJECT
public:
    BlockerHost(
        SessionCoordinator& coordinator, ActiveFiring firing, LiveSession& live, QWidget* parent = nullptr);

private:
    // The firing's book, while the library still has it.
    const LoadedBook* book() const;
    void startReading();
    void reportScroll();
    void refreshDone();
    void done();

    SessionCoordinator& m_coordinator;
    const ActiveFiring m_firing;
    QPointer<LiveSession> m_live;
    QStackedWidget* m_stack = nullptr;
    QTextBrowser* m_reader = nullptr;
    QLabel* m_progress = nullptr;
    StyledButton* m_done = nullptr;
    QTimer m_clock;
};
