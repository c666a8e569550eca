#pragma once
// One Tomelio per user. The first start holds a lock in the user's runtime folder for its whole
// life and listens on a local socket there; a later start asks it to show its window and ends.
// The kernel drops the lock with its holder, so a killed instance never blocks the next start.
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        // This process is the one instance and listens for later starts.
        primary,
        // The running instance took the request; this process should end.
        handedOver,
        // Another process holds the lock but did not answer in time.
        unanswered,
    };

    // `folder` holds the lock and the socket; the user's runtime folder unless given.
    explicit SingleInstance(QString folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most `patience` while a running instance is asked.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(5));

    QString socketPath() const;
    static QString defaultFolder();

signals:
    // A later start asked for the window.
    void showRequested();

private:
    void serve();

    QString m_folder;
    int m_lock = -1;
    QLocalServer* m_server = nullptr;
};
