#include "platform/SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Claim = SingleInstance::Claim;
using namespace std::chrono_literals;

// A later start, asking from another thread as another process would, while this one serves.
Claim claimFromElsewhere(const QString& folder, std::chrono::milliseconds patience = 5s)
{
    QFuture<Claim> asking
        = QtConcurrent::run([folder, patience] { return SingleInstance(folder).claim(patience); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return asking.isFinished(); }, 10'000));
    return asking.result();
}

TEST(SingleInstance, LaterStartsHandOverToTheFirst)
{
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Claim::primary);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    EXPECT_EQ(claimFromElsewhere(folder.path()), Claim::handedOver);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(claimFromElsewhere(folder.path()), Claim::handedOver);
    EXPECT_EQ(shown.size(), 2);

    // Anything else on the socket is sent away without showing the window.
    for (const QByteArray& said : { QByteArray("open\n"), QByteArray(200, 'x') }) {
        QLocalSocket other;
        other.connectToServer(first.socketPath());
        ASSERT_TRUE(other.waitForConnected(1000));
        other.write(said);
        EXPECT_TRUE(QTest::qWaitFor([&] { return other.state() == QLocalSocket::UnconnectedState; }, 5000))
            << said.constData();
        EXPECT_EQ(shown.size(), 2);
    }
}

TEST(SingleInstance, WhatAnEndedInstanceLeftDoesNotBlock)
{
    QTemporaryDir folder;
    {
        SingleInstance ended(folder.path());
        ASSERT_EQ(ended.claim(), Claim::primary);
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("tomelio.socket"))) << "an instance that ends cleans up";
    EXPECT_EQ(claimFromElsewhere(folder.path(), 300ms), Claim::primary);

    // A killed one leaves a socket nobody listens on; its lock went with it.
    const QByteArray path = QFile::encodeName(folder.filePath("tomelio.socket"));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::copy_n(path.constData(), path.size() + 1, address.sun_path);
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(QFileInfo::exists(folder.filePath("tomelio.socket")));

    SingleInstance next(folder.path());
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
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    SingleInstance later(folder.path());
    EXPECT_EQ(later.claim(300ms), Claim::unanswered);

    // It ends: the next try is the instance.
    ::close(held);
    EXPECT_EQ(later.claim(300ms), Claim::primary);
}

} // namespace
