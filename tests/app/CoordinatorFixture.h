#pragma once
#include "app/coordinator/SessionCoordinator.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

// Runs a task to its end. QCoro::waitFor needs a default-constructible result, which
// std::expected is not, so the result travels in an optional.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    auto wrap = [](QCoro::Task<T> t) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(t); };
    return *QCoro::waitFor(wrap(std::move(task)));
}

struct CountingReminder : ReminderScheduling {
    QList<QDateTime> scheduled;
    void scheduleNotification(const QDateTime& date) override { scheduled.append(date); }
};

// A coordinator on a temporary store and defaults, with a clock the test moves.
struct CoordinatorFixture : ::testing::Test {
    QTemporaryDir tmp;
    QDateTime clock = QDateTime(QDate(2026, 5, 4), QTime(9, 0), QTimeZone::utc());
    CountingReminder reminder;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<SessionCoordinator> coordinator;
    // Each session's read-aloud controller; the coordinator's own when unset.
    std::function<std::unique_ptr<ReadAloudController>()> makeReadAloud;

    // Saves run on a thread of their own: whatever reads or removes the state file first waits
    // for every save asked for so far.
    StateWriter::Write writeState;

    QString base() const { return tmp.filePath(QStringLiteral("Tomelio")); }
    QString statePath() const
    {
        if (coordinator) coordinator->finishSaving();
        return QDir(base()).filePath(QStringLiteral("state.json"));
    }

    // `env` with every folder the built app uses in this test's own, and onboarding done: for
    // starting that app in a process of its own. The runtime folder is the caller's to choose.
    QProcessEnvironment appEnvironment(QProcessEnvironment env) const
    {
        env.insert(QStringLiteral("HOME"), tmp.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp.filePath(QStringLiteral("cache")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QSettings defaults(tmp.filePath(QStringLiteral("config/Tomelio/Tomelio.conf")), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("tomelio.onboarded"), true);
        return env;
    }

    // A folder of this test's that only its owner can open, as a runtime folder must be.
    QString privateFolder(const QString& name) const
    {
        const QString folder = tmp.filePath(name);
        QDir().mkpath(folder);
        QFile(folder).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return folder;
    }

    SessionCoordinator& make(const std::function<void(SessionCoordinator::Environment&)>& edit = {})
    {
        coordinator.reset();
        defaults
            = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        SessionCoordinator::Environment env;
        env.clock = [this] { return clock; };
        env.calendar = [] { return Calendar(QTimeZone::utc()); };
        env.defaults = defaults.get();
        env.reminder = &reminder;
        env.startScheduler = false;
        env.makeReadAloud = makeReadAloud;
        env.writeState = writeState;
        if (edit) edit(env);
        coordinator = std::make_unique<SessionCoordinator>(LibraryStore(base()), env);
        // Start-up's clean-up of the library folder is over before a test looks at that folder.
        coordinator->libraryCleanUp().waitForFinished();
        return *coordinator;
    }

    // Writes a state file holding these books before the coordinator starts.
    void seed(const QList<PersistedBook>& books, const std::function<void(PersistedState&)>& edit = {})
    {
        // A coordinator still running would write its own state over the seed on its way out.
        coordinator.reset();
        PersistedState state;
        state.books = books;
        if (edit) edit(state);
        LibraryStore store(base());
        ASSERT_TRUE(store.save(state));
    }

    static PersistedBook book(const QString& title, qint64 total, qint64 current = 0,
        BookFormat format = BookFormat::epub, std::optional<QString> fileName = std::nullopt)
    {
        return PersistedBook { Book(QUuid::createUuid(), title, std::nullopt, format,
                                   QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()), total,
                                   current, fileName),
            QStringLiteral("text of ") + title, QString() };
    }

    PersistedState stored() const
    {
        if (coordinator) coordinator->finishSaving();
        LibraryStore store(base());
        auto loaded = store.load();
        return loaded && *loaded ? **loaded : PersistedState {};
    }

    QDateTime at(int h, int m = 0, int s = 0) const
    {
        return QDateTime(clock.date(), QTime(h, m, s), QTimeZone::utc());
    }
};
