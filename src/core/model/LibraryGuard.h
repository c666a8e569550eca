#pragma once
// Guards "state.json", the one record of the user's library, against every program that writes
// it, the app included. Its reason in one place: the file is always there and whole, and nothing
// the user had goes out of reach. So every replacement of the file is one atomic rename over it,
// and whatever that rename would lose (a library another program put there, the one a Restore
// replaces, one this version cannot read) is first kept under a second name beside it, by a link
// or a durable copy, never by moving the file away. Every library so kept waits to be offered
// back until the user decides; one already kept is not kept again, and those kept in one fight
// with another writer are the newest few only.
#include "core/model/LibraryStore.h"

#include <QSet>
#include <mutex>

class LibraryGuard {
public:
    // `maxKeptBytes`: the disk the copies of one run may take, beyond the newest.
    explicit LibraryGuard(qint64 maxKeptBytes = maxKeptBytesInOneRun)
        : m_maxKeptBytes(maxKeptBytes)
    {
    }

    // What a library kept beside the file is, by its name; nothing for any other file there (the
    // session record, say), which is no library to keep or offer.
    enum class Kind {
        found, // another program put it in the file's place
        partial, // the same, cut short: what is whole of it is offered
        kept, // the library shown until a Restore replaced it
        savedBeside, // the app's own, written beside the file as it could not write it in place
        unreadable, // the file a start could not read: what is whole of it is offered
    };
    static std::optional<Kind> kindOf(const QString& path);

    // A library another program put in the file's place, kept aside.
    struct Found {
        QString path;
        LibrarySummary summary;
    };

    // What is the app's own: what the file held when the app last read or wrote it. Shared by the
    // GUI thread and the writer's.
    void record(std::optional<FileStamp> seen, std::optional<FileDigest> held);
    void expectNone();
    // What the app's own file holds, when the app knows it: what a record beside it adds to.
    std::optional<FileDigest> ownDigest();
    // Whether another file, or none, stands there now, by its stamp alone.
    bool replaced(const QString& path);
    // Whether the file there holds the bytes the app last wrote or read; then the file, if
    // another one, is taken as the app's own from now on. Reads it when its stamp changed.
    bool holdsOwn(const QString& path);
    // What a file already kept held: the same bytes in its place again are not kept twice.
    void alreadyKept(FileDigest held);

    // Before the app writes its own: a file in place that is not the app's and holds anything of a
    // library is kept aside and noted for takeFound(). Fails when it cannot be kept: then it must
    // not be written over.
    std::expected<void, StoreError> keepWhatIsNotOurs(LibraryStore& store);
    // The libraries kept by keepWhatIsNotOurs() since the last call.
    QList<Found> takeFound();

    // Before a Restore: keeps the file now in place under a dated name, offered back from the next
    // start on, or finds it kept so already; that name, or none when there is no file. Fails when
    // it cannot be kept: then the Restore must not go on.
    static std::expected<std::optional<QString>, StoreError> keepInPlace(const LibraryStore& store);
    // The newest library waiting to be offered, none of `answered`: one written beside the file
    // by an earlier run, or one kept aside (of one cut short, only when anything of it is whole).
    // Not one the store wrote itself, nor one that holds the same bytes as the file in place.
    static std::optional<QString> nextWaiting(const LibraryStore& store, const QSet<QString>& answered);
    // Keeps the file at `path` also under `stem`, or `stem` with a number added where that is
    // taken, by a hard link or else a copy made durable before it is named; that name.
    static std::expected<QString, QString> keepCopy(const QString& path, const QString& stem,
        const std::function<void(const QString& path)>& syncFolderOf);
    // "20261216T065301Z": copies kept at once sort by when.
    static QString stamp();

    // Copies kept in one run, bounded: the newest few, and the older ones only while they take
    // little of the disk.
    static constexpr int maxKeptInOneRun = 3;
    static constexpr qint64 maxKeptBytesInOneRun = qint64(512) << 20;

private:
    // Drops the oldest copies kept in this run beyond the bound.
    void boundKept(const LibraryStore& store);

    const qint64 m_maxKeptBytes;
    std::mutex m_lock;
    // Whether the app knows what should be there: its own file, or none. Not while a file that
    // could not be read stands there, never to be written over.
    bool m_known = false;
    // None when it could not be seen right after it was written.
    std::optional<FileStamp> m_stamp;
    // What the app's own file holds; none when no file of the app's should be there.
    std::optional<FileDigest> m_digest;
    // What the last library kept aside held: one put back again and again is kept once.
    std::optional<FileDigest> m_lastKept;
    QList<Found> m_found;
    // Copies this run kept of what others put in place, oldest first, with their sizes.
    QList<std::pair<QString, qint64>> m_keptThisRun;
};
