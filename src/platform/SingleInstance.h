#pragma once
// One Tomelio per user. The first start holds a lock in a folder of the user's alone for its whole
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
        // The folder is not one only this user can reach, or the lock cannot be taken there:
        // whether another instance runs cannot be told.
        unavailable,
    };

    // `folder` holds the lock and the socket; the user's runtime folder unless given. It is made
    // if missing, and must belong to this user alone.
    explicit SingleInstance(QString folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most `patience` while a running instance is asked.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(5));

    QString folder() const;
    QString socketPath() const;
    // The user's runtime folder, or a folder in the user's cache when that is missing or not
    // the user's alone; empty when there is neither.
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
