/*
 * Checks that the first SingleInstance to claim a folder becomes primary and answers later claims
 * by emitting showRequested. It also checks that what ended or killed instances left behind does
 * not block a new claim, that a lock held with nobody listening gives unanswered, and that
 * unusable folders give unavailable with the system's reason. Later starts run on a QtConcurrent
 * thread while this thread's event loop lets the primary serve, standing in for a second process.
 * Raw POSIX calls plant stale sockets, held locks and folders owned by another user. ScopedEnv
 * swaps environment variables around SingleInstance::defaultFolder.
 */
#include "platform/SingleInstance.h"
#include "common/Patience.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Claim = SingleInstance::Claim;
using namespace std::chrono_literals;

// A later start, asking from another thread as another process would, while this one serves.
Claim claimFromElsewhere(const QString& folder, std::chrono::milliseconds patience = 5s)
{
    // The claim runs on a pool thread because it waits for an answer that the primary gives only
    // from this thread's event loop. QTest::qWaitFor keeps that loop turning, where a bare
    // asking.result() would block it until the claim's patience ran out.
    QFuture<Claim> asking
        = QtConcurrent::run([folder, patience] { return SingleInstance(folder).claim(patience); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return asking.isFinished(); }, testsupport::patienceMs));
    // If the wait timed out, the expectation has already failed, and result() then blocks until
    // the claim gives up on its own.
    return asking.result();
}

TEST(SingleInstance, LaterStartsHandOverToTheFirst)
{
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Claim::primary);
    // The spy is attached after the claim, so it counts only the show requests sent by later
    // starts.
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    // Each handover emits showRequested exactly once: the count is one after the first later start
    // and two after the second.
    EXPECT_EQ(claimFromElsewhere(folder.path()), Claim::handedOver);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(claimFromElsewhere(folder.path()), Claim::handedOver);
    EXPECT_EQ(shown.size(), 2);

    // Anything else on the socket is sent away without showing the window.
    for (const QByteArray& said : { QByteArray("open\n"), QByteArray(200, 'x') }) {
        QLocalSocket other;
        // A short unknown line and 200 bytes with no newline must each end with the server
        // dropping the connection, seen here as UnconnectedState, while the show count stays at 2.
        other.connectToServer(first.socketPath());
        ASSERT_TRUE(other.waitForConnected(1000));
        other.write(said);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return other.state() == QLocalSocket::UnconnectedState; }, testsupport::patienceMs))
            << said.constData();
        EXPECT_EQ(shown.size(), 2);
    }
}

TEST(SingleInstance, WhatAnEndedInstanceLeftDoesNotBlock)
{
    QTemporaryDir folder;
    {
        SingleInstance ended(folder.path());
        // Leaving this scope destroys the instance, which must remove its socket file.
        ASSERT_EQ(ended.claim(), Claim::primary);
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("tomelio.socket"))) << "an instance that ends cleans up";
    // 300 ms is short next to the 5 s default, so becoming primary here shows the claim did not
    // wait on anything left behind.
    EXPECT_EQ(claimFromElsewhere(folder.path(), 300ms), Claim::primary);

    // A killed one leaves a socket nobody listens on; its lock went with it.
    const QByteArray path = QFile::encodeName(folder.filePath("tomelio.socket"));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies path.size() + 1 bytes so the QByteArray's terminating NUL lands in sun_path as well.
    std::copy_n(path.constData(), path.size() + 1, address.sun_path);
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file; closing it without listen leaves a file that refuses
    // connections, and no lock is held.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(QFileInfo::exists(folder.filePath("tomelio.socket")));

    SingleInstance next(folder.path());
    // The new instance must become primary despite the stale file, and the probe connecting shows
    // it listens at that path.
    EXPECT_EQ(next.claim(300ms), Claim::primary);
    QLocalSocket probe;
    probe.connectToServer(next.socketPath());
    EXPECT_TRUE(probe.waitForConnected(1000));
}

TEST(SingleInstance, HolderThatDoesNotAnswerIsReported)
{
    QTemporaryDir folder;
    // Locked by an instance that never listens, a hung one say.
    const int held
        = ::open(QFile::encodeName(folder.filePath("tomelio.lock")).constData(), O_RDWR | O_CREAT, 0600);
    // flock locks belong to the open file description, so this lock conflicts with the instance's
    // own flock even inside the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    SingleInstance later(folder.path());
    // The lock is taken but nothing listens on the socket, so after 300 ms the claim reports
    // unanswered, neither primary nor handedOver.
    EXPECT_EQ(later.claim(300ms), Claim::unanswered);

    // It ends: the next try is the instance.
    ::close(held);
    // Closing the only descriptor releases the flock, and the same instance can claim again.
    EXPECT_EQ(later.claim(300ms), Claim::primary);
}

// Sets an environment variable, or removes it for a null value, until the end of the scope.
class ScopedEnv {
public:
    // m_old and m_had are read before the change so the destructor can restore the earlier state
    // exactly, telling an unset variable from one set to empty.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        // Only a null QByteArray removes the variable; an empty non-null one sets it to the empty
        // string.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// A folder that belongs to another user; only root can make one.
bool giveAway(const QString& folder)
{
    // Changing a file's owner needs privilege, so this returns false for ordinary users and
    // callers drop or skip the cases that need it; 65534 is used for both owner and group.
    return ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
}

bool isPrivate(const QString& folder)
{
    // lstat judges a symbolic link as itself, so a link never counts as private; the folder must
    // be a directory owned by the effective user with every group and other permission bit clear.
    struct stat st { };
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

TEST(SingleInstance, AFolderOthersCanReachIsNotUsed)
{
    QTemporaryDir scratch;
    const QString open = scratch.filePath("open");
    ASSERT_TRUE(QDir().mkdir(open));
    // Mode 0705: the owner has everything and others may list and enter, which must already be
    // enough to refuse the folder.
    ASSERT_TRUE(QFile::setPermissions(
        open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString file = scratch.filePath("file");
    QFile(file).open(QIODevice::WriteOnly);
    const QString link = scratch.filePath("link");
    // The link points at scratch, a real folder, so only its being a link can cause the refusal.
    ASSERT_TRUE(QFile::link(scratch.path(), link));
    const QString foreign = scratch.filePath("foreign");
    ASSERT_TRUE(QDir().mkdir(foreign));
    ::chmod(QFile::encodeName(foreign).constData(), 0700);
    // root is true only when the chown worked, and only then is the foreign-owner case added.
    const bool root = giveAway(foreign);

    struct Case {
        const char* what;
        QString folder;
    };
    // A null folder and a relative name must be refused just like the folders others could reach.
    QList<Case> cases = { { "no folder at all", QString() }, { "a relative path", u"runtime"_qs },
        { "a folder others can open", open }, { "a file", file }, { "a link to a folder", link } };
    if (root) cases.append({ "another user's folder", foreign });
    for (const Case& c : cases) {
        SingleInstance instance(c.folder);
        // Never the instance without a guard, whatever the folder.
        EXPECT_EQ(instance.claim(300ms), Claim::unavailable) << c.what;
    }
    // No lock file may appear at the filesystem root or in scratch, where the link leads.
    EXPECT_FALSE(QFileInfo::exists(u"/tomelio.lock"_qs));
    EXPECT_FALSE(QFileInfo::exists(QDir(scratch.path()).filePath(u"tomelio.lock"_qs)));
}

TEST(SingleInstance, WithoutAPrivateRuntimeFolderTheCacheFolderServes)
{
    QTemporaryDir scratch;
    // Where Qt looks without XDG_RUNTIME_DIR, made first by someone else.
    const QString tmp = scratch.filePath("tmp");
    // The user name comes from the effective uid, so the path matches the account the test runs
    // as.
    const QString taken = tmp + u"/runtime-"_qs + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    ASSERT_TRUE(QDir().mkpath(taken));
    ::chmod(QFile::encodeName(taken).constData(), 0700);
    // Both folders need a foreign owner, which only root can set, so the whole test is skipped
    // otherwise.
    if (!giveAway(taken)) GTEST_SKIP() << "only root can give a folder to another user";
    const QString foreign = scratch.filePath("foreign-runtime");
    ASSERT_TRUE(QDir().mkdir(foreign));
    ::chmod(QFile::encodeName(foreign).constData(), 0700);
    ASSERT_TRUE(giveAway(foreign));

    const ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath("cache")));
    const ScopedEnv temp("TMPDIR", QFile::encodeName(tmp));
    // Runs once with XDG_RUNTIME_DIR removed (a null value) and once pointing at another user's
    // folder; both times defaultFolder must fall back under XDG_CACHE_HOME.
    for (const QByteArray& runtime : { QByteArray(), QFile::encodeName(foreign) }) {
        const ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        const QString folder = SingleInstance::defaultFolder();
        EXPECT_TRUE(folder.startsWith(scratch.filePath("cache/"))) << qPrintable(folder);

        SingleInstance first(folder);
        ASSERT_EQ(first.claim(), Claim::primary) << runtime.constData();
        // After a primary claim, the chosen folder must be a directory owned by the effective user
        // with no group or other access.
        EXPECT_TRUE(isPrivate(folder));
        EXPECT_EQ(claimFromElsewhere(folder), Claim::handedOver);
    }
}

} // namespace

namespace {

TEST(SingleInstance, OneLibraryIsOneInstanceWhateverTheRuntimeFolder)
{
    QTemporaryDir runtimeA;
    QTemporaryDir runtimeB;
    QTemporaryDir data;
    const QString library = data.filePath("Tomelio");
    // The second argument names the library; instances with different runtime folders but the same
    // library still meet, so the library takes part in finding the primary.
    SingleInstance first(runtimeA.path(), library);
    ASSERT_EQ(first.claim(), Claim::primary);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    QFuture<Claim> asking = QtConcurrent::run(
        [folder = runtimeB.path(), library] { return SingleInstance(folder, library).claim(5s); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.isFinished(); }, testsupport::patienceMs));
    EXPECT_EQ(asking.result(), Claim::handedOver);
    EXPECT_EQ(shown.size(), 1);

    // Another library in the same session is an instance of its own.
    QTemporaryDir runtimeC;
    SingleInstance other(runtimeC.path(), data.filePath("Other"));
    // With another library the 300 ms claim becomes primary, showing it did not wait on the first
    // instance.
    EXPECT_EQ(other.claim(300ms), Claim::primary);
}

TEST(SingleInstance, ARefusalNamesTheSystemsReason)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath("file");
    QFile(file).open(QIODevice::WriteOnly);
    const QString open = scratch.filePath("open");
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    QTemporaryDir runtime;

    struct Case {
        const char* what;
        QString folder;
        QString library;
        // error holds the errno the refusal must report, 0 when the folder is refused for its
        // permissions and no system call failed; failed is the path it must name.
        int error;
        QString failed;
    };
    // A path under a regular file fails with ENOTDIR, whether it is the runtime folder or the
    // library folder.
    const Case cases[] = {
        { "runtime folder inside a file", file + u"/runtime"_qs, QString(), ENOTDIR, file + u"/runtime"_qs },
        { "library folder inside a file", runtime.path(), file + u"/Tomelio"_qs, ENOTDIR,
            file + u"/Tomelio"_qs },
        { "a folder others can open", open, QString(), 0, open },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SingleInstance instance(c.folder, c.library);
        ASSERT_EQ(instance.claim(300ms), Claim::unavailable);
        EXPECT_EQ(instance.error(), c.error);
        EXPECT_EQ(instance.failedPath(), c.failed);
        const QString told = SingleInstance::refusal(instance.failedPath(), instance.error());
        EXPECT_TRUE(told.contains(c.failed)) << qPrintable(told);
        // The ownership wording appears exactly when error is 0; otherwise the text must carry
        // strerror for that errno.
        EXPECT_EQ(told.contains(u"belongs to you"_qs), c.error == 0) << qPrintable(told);
        if (c.error != 0) {
            EXPECT_TRUE(told.contains(QString::fromLocal8Bit(::strerror(c.error)))) << qPrintable(told);
        }
    }
    // A full disk is named as such, not as a folder of someone else's.
    const QString full = SingleInstance::refusal(u"/home/ada/.cache/Tomelio/instance"_qs, ENOSPC);
    EXPECT_TRUE(full.contains(QString::fromLocal8Bit(::strerror(ENOSPC)))) << qPrintable(full);
    EXPECT_FALSE(full.contains(u"belongs to you"_qs));
}

} // namespace
