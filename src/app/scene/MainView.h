#pragma once
// The library window shown once onboarding is finished. This is the least the window scene
// needs of it: the books with their progress, starting one, adding one from a file, and the
// missed-session banner and library notice.
#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class SessionCoordinator;

class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(SessionCoordinator& coordinator, QWidget* parent = nullptr);

    // Asks for one book file; none when the user cancels. Tests replace it.
    std::function<QString()> pickFile;

private:
    void refresh();
    void addFromFile();

    SessionCoordinator& m_coordinator;
    QLabel* m_banner = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_status = nullptr;
    QListWidget* m_list = nullptr;
};
