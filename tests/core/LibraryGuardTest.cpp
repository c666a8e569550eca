#include "core/model/LibraryGuard.h"
#include "ModelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

namespace {

// A library of one book whose text is `units` times 20 000 characters: its file is that, plus
// some hundred bytes.
constexpr qint64 unit = 20000;

PersistedState library(int units, int n)
{
    PersistedState state;
    state.books.append(PersistedBook {
        Book(QUuid::createUuid(), QStringLiteral("Put %1").arg(n), std::nullopt, BookFormat::epub,
            QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()), 10, 0, std::nullopt),
        QString(qsizetype(units * unit), QLatin1Char('a' + n % 26)), QString() });
    return state;
}

// Puts `bytes` in the file's place by a rename over it, as a sync tool does.
void putInPlace(const QString& path, const QByteArray& bytes)
{
    const QString next = path + QStringLiteral(".next");
    QFile f(next);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
}

} // namespace

// Another writer that keeps putting its libraries in the file's place leaves only the newest few
// kept, within the disk the guard may take; the newest is kept whatever its size, and a copy
// dropped is no longer named for an offer.
TEST(LibraryGuard, CopiesOfOneFightAreBoundedInNumberAndDisk)
{
    struct Case {
        const char* name;
        qint64 maxBytes;
        QList<int> units; // the size of each library put, in turn
        QList<int> kept; // which of them stay, oldest first
    };
    const Case cases[] = {
        { "the newest few", qint64(1) << 30, { 1, 1, 1, 1, 1 }, { 2, 3, 4 } },
        { "as many as the disk bound takes", unit * 5 / 2, { 1, 1, 1, 1, 1 }, { 3, 4 } },
        { "a large old one goes first", unit * 5, { 4, 1, 1 }, { 1, 2 } },
        { "the newest, larger than the bound", unit / 2, { 1, 2, 3 }, { 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        LibraryStore store(tmp.filePath(QStringLiteral("Tomelio")));
        LibraryGuard guard(c.maxBytes);
        ASSERT_TRUE(store.save(library(1, 99)));
        guard.record(store.savedStamp(), store.digest());
        const QString path = store.stateURL();
        QList<QByteArray> put;
        QStringList keptAs;
        for (qsizetype i = 0; i < c.units.size(); ++i) {
            // The app's own is written back after each.
            const QByteArray bytes = StateCodec::encode(library(c.units[i], int(i))).value();
            put.append(bytes);
            putInPlace(path, bytes);
            ASSERT_TRUE(guard.keepWhatIsNotOurs(store));
            const QList<LibraryGuard::Found> found = guard.takeFound();
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].summary.books, 1);
            keptAs.append(found[0].path);
            ASSERT_TRUE(store.save(library(1, 99)));
            guard.record(store.savedStamp(), store.digest());
        }
        QStringList onDisk
            = QDir(store.baseURL())
                  .entryList({ QStringLiteral("state.json.found-*") }, QDir::Files, QDir::Name);
        QStringList want;
        for (const int i : c.kept)
            want.append(QFileInfo(keptAs[i]).fileName());
        want.sort();
        EXPECT_EQ(onDisk, want);
        for (const int i : c.kept)
            EXPECT_EQ(testsupport::readFile(keptAs[i]), put[i]) << i;
    }

    // Those dropped within one write are not named for an offer.
    QTemporaryDir tmp;
    LibraryStore store(tmp.filePath(QStringLiteral("Tomelio")));
    LibraryGuard guard(unit / 2);
    ASSERT_TRUE(store.save(library(1, 99)));
    guard.record(store.savedStamp(), store.digest());
    for (int i = 0; i < 2; ++i) {
        putInPlace(store.stateURL(), StateCodec::encode(library(1, i)).value());
        ASSERT_TRUE(guard.keepWhatIsNotOurs(store));
    }
    const QList<LibraryGuard::Found> found = guard.takeFound();
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(found[0].path));
}
