#include "CoordinatorFixture.h"
#include "app/coordinator/StateWriter.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <atomic>

namespace {

StoreError readOnly()
{
    return StoreError { StoreError::Kind::write, QStringLiteral("Read-only file system") };
}

} // namespace

TEST(StateWriter, WritesInOrderAndOnlyTheNewestOfThoseWaiting)
{
    QSemaphore started, release;
    QList<double> written;
    StateWriter writer([&](const PersistedState& state) -> StateWriter::Result {
        started.release();
        release.acquire();
        written.append(state.totalSeconds);
        if (state.totalSeconds == 2) return std::unexpected(readOnly());
        return {};
    });
    QList<bool> finished;
    writer.onFinished = [&](const StateWriter::Result& result) { finished.append(result.has_value()); };

    auto save = [&](double marker) {
        PersistedState state;
        state.totalSeconds = marker;
        writer.save(std::move(state));
    };
    save(1);
    started.acquire(); // the first is being written
    save(2);
    save(3);
    save(4);
    release.release(2);
    const auto last = writer.waitForIdle();
    EXPECT_EQ(written, (QList<double> { 1, 4 }));
    ASSERT_TRUE(last);
    EXPECT_TRUE(*last);

    save(2);
    started.acquire();
    release.release();
    const auto failed = writer.waitForIdle();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(*failed);
    // The outcomes reach the owner's thread in the order they happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, (QList<bool> { true, true, false }));
}

TEST(StateWriter, DestroyingItWritesWhatIsPending)
{
    QList<double> written;
    {
        StateWriter writer([&](const PersistedState& state) -> StateWriter::Result {
            QThread::msleep(50);
            written.append(state.totalSeconds);
            return {};
        });
        PersistedState state;
        state.totalSeconds = 7;
        writer.save(state);
    }
    EXPECT_EQ(written, QList<double> { 7 });
}

struct SavingFixture : CoordinatorFixture {
    std::atomic<bool> failing = false;
    SavingFixture()
    {
        // A slow disk that can be made to refuse writes.
        writeState = [this](const PersistedState& state) -> StateWriter::Result {
            QThread::msleep(100);
            if (failing) return std::unexpected(readOnly());
            LibraryStore store(base());
            return store.save(state);
        };
    }
    double onDisk() { return LibraryStore(base()).load().value().value().speechRate; }
};

TEST_F(SavingFixture, QuitAndTeardownWaitForTheLastSave)
{
    SessionCoordinator& c = make();
    c.setSpeechRate(1.2);
    // What the application's quit sends just before its event loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
    EXPECT_DOUBLE_EQ(onDisk(), 1.2);

    coordinator->setSpeechRate(0.8);
    coordinator.reset();
    EXPECT_DOUBLE_EQ(onDisk(), 0.8);
}

TEST_F(SavingFixture, FailedSaveKeepsTheFileTellsTheUserAndIsRetried)
{
    SessionCoordinator& c = make();
    c.setSpeechRate(1.1);
    c.finishSaving();
    const QByteArray good = testsupport::readFile(statePath());

    failing = true;
    c.setSpeechRate(1.2);
    c.finishSaving();
    QCoreApplication::processEvents();
    EXPECT_EQ(testsupport::readFile(statePath()), good);
    EXPECT_EQ(c.libraryNotice(),
        QStringLiteral(
            "Your library could not be saved: Could not write the state file: Read-only file system"));

    // The next change writes the whole state again, and the notice goes once it is saved.
    failing = false;
    c.setSpeechRate(1.3);
    c.finishSaving();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(onDisk(), 1.3);
    EXPECT_FALSE(c.libraryNotice());

    // A failure with no change after it is tried again at quit.
    failing = true;
    c.setSpeechRate(0.9);
    QTest::qWait(300);
    EXPECT_DOUBLE_EQ(onDisk(), 1.3);
    failing = false;
    coordinator.reset();
    EXPECT_DOUBLE_EQ(onDisk(), 0.9);
}
