#pragma once
// One Tomelio per user and per library. The first start holds a lock in a folder of the user's
// alone for its whole life and listens on a local socket there; a later start asks it to show its
// window and ends. It holds locks on the library too, naming its socket, so that starts whose
// environments pick different runtime folders still find each other: one beside the library's
// folder, which stays when the folder is swapped for another, and one inside it. A lock that
// cannot be had on a folder this user cannot write is done without. The kernel drops the locks
// with their holder, so a killed instance never blocks the next start.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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
        // The folder is not one only this user can reach, or a lock cannot be taken: whether
        // another instance runs cannot be told. error() and failedPath() say why.
        unavailable,
    };

    // `folder` holds the lock and the socket; the user's runtime folder unless given. It is made
    // if missing, and must belong to this user alone. `dataFolder`, when given, is the library's
    // folder, made if missing, whose locks are taken too where they can be.
    explicit SingleInstance(
        QString folder = defaultFolder(), QString dataFolder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most `patience` while a running instance is asked.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(5));

    // Stops answering later starts but keeps the claim, for an instance on its way out: they
    // wait for it to end instead of for an answer.
    void stopServing();

    QString folder() const;
    QString socketPath() const;
    // After an unavailable claim: the system's error number, 0 when the folder is not one of this
    // user's alone, and the path that failed.
    int error() const { return m_error; }
    QString failedPath() const { return m_failedPath; }
    // What the user is told when the claim was unavailable.
    static QString refusal(const QString& path, int error);
    // The user's runtime folder, or a folder in the user's cache when that is missing or not
    // the user's alone; empty when there is neither.
    static QString defaultFolder();

signals:
    // A later start asked for the window.
    void showRequested();

private:
    void serve();
    Claim refuse(const QString& path, int error);
    void letGo();

    QString m_folder;
    QString m_dataFolder;
    // The library's locks this start could open, beside its folder and in it.
    QStringList libraryLockPaths() const;

    int m_lock = -1;
    QList<int> m_dataLocks;
    int m_error = 0;
    QString m_failedPath;
    QLocalServer* m_server = nullptr;
};
