#pragma once
// The only reader and writer of "state.json". Every load reads the whole file and every save
// replaces it whole and atomically; the books' texts are served from a copy of the app's own.
#include "core/model/FileStamp.h"
#include "core/model/PersistedState.h"

#include <expected>
#include <functional>

struct StoreError {
    enum class Kind {
        noDataFolder, // the system names no folder for user data
        folder, // the base folder could not be created
        encoding, // the state holds a value JSON cannot carry
        write,
        read,
        unreadable, // the file is not a state file this version can read
        preserve, // an unreadable file could not be moved aside, so it is not written over
    };
    Kind kind;
    QString detail;
    // Where the whole state was written instead, when it could not be written in its place.
    QString savedAs = {};
    QString message() const;
};

// What a library file holds, as the user is told of it.
struct LibrarySummary {
    qsizetype books = 0;
    QDateTime saved; // when the file was last written
    // Whether it reads as a library; if not, `books` is what is left of one.
    bool whole = true;
    // Whether it holds anything of a library at all.
    bool holdsAnything = false;
    // Each book's title and the page its bookmark is on, in the library's order.
    QList<std::pair<QString, qint64>> progress;
    qsizetype completedDays = 0;
    // "1 book", "4 books".
    QString bookCount() const;
    // What this library holds that `shown` does not, and the other way round, for a user
    // choosing between them: books on one side only, progress, reading days, when each was saved.
    QStringList differencesFrom(const LibrarySummary& shown) const;

    static LibrarySummary of(const QByteArray& bytes, QDateTime saved);
    // Nothing when the file cannot be read.
    static std::optional<LibrarySummary> of(const QString& path);
};

class LibraryStore {
public:
    explicit LibraryStore(QString baseURL);

    // "Tomelio" in the user's data folder; fails when the system reports none.
    static std::expected<LibraryStore, StoreError> defaultStore();

    // The base folder (a local path).
    const QString& baseURL() const { return m_baseURL; }
    void setBaseURL(QString baseURL) { m_baseURL = std::move(baseURL); }
    QString stateURL() const;

    // Nothing when no file exists. After an unreadable file the next save first moves it aside.
    std::expected<std::optional<PersistedState>, StoreError> load();
    // Writes the state in place. Where that fails for want of a place to write it (a folder
    // stands there, the file or its folder may not be written), the state is written whole
    // beside it instead, and the error names where; a start finds it there. Once a state is
    // written in place again, what this store wrote beside it goes.
    std::expected<void, StoreError> save(const PersistedState& state);

    // Writes the state beside the file only, as save() does where it cannot write it in place;
    // `why` is that failure, returned with where the state went.
    std::expected<void, StoreError> saveBeside(const PersistedState& state, StoreError why);

    // The file the last save wrote in place as it stood right after, when it was still that one:
    // none when another program changed or replaced it at once.
    const std::optional<FileStamp>& savedStamp() const { return m_savedStamp; }
    // What the file the last load read held, or what the last save wrote in place, also when
    // another program took or changed that file at once.
    const std::optional<FileDigest>& digest() const { return m_digest; }

    // Where a state that cannot be written in place goes instead, in the order tried: beside the
    // file, then beside its folder. A state found there that this store did not write waits to be
    // offered, and is never written over: the state goes under that name with a number added.
    QStringList besideURLs() const;
    // Reads a state written beside the file; its texts are read back from the app's own copy. Of
    // one cut short or damaged, what is whole in it, and `onlyPart` is set.
    std::expected<std::optional<PersistedState>, StoreError> loadBeside(
        const QString& path, bool* onlyPart = nullptr);
    // The state saved next holds what `path` does: that file goes once the state is in place, and
    // is no longer offered.
    void replacesBeside(const QString& path)
    {
        if (!m_wroteBeside->contains(path)) m_wroteBeside->append(path);
    }
    // The state saved next holds what is whole of `path`, which holds more: once the state is in
    // place, that file is set aside as setBesideAside() does, kept and no longer offered.
    void replacesPartOf(const QString& path)
    {
        if (!m_partsReplaced->contains(path)) m_partsReplaced->append(path);
    }
    // Moves a state written beside the file out of the way of the next start, to a new name
    // beside it; that name.
    std::expected<QString, StoreError> setBesideAside(const QString& path);
    // Keeps the file the last load could not read under a new name beside it, so that the next
    // save may replace it; that name, or none when there was nothing to keep.
    std::expected<std::optional<QString>, StoreError> moveUnreadableAside();
    // Writes a piece of the texts' copy to disk; whether more is left. A save that shares the
    // disk with the whole copy at once takes far longer, so the copy goes in pieces between saves.
    bool flushTexts();

    // The bytes free for this user on the disk of `folder`, or nothing when unknown. Asked before
    // the texts' copy is made and before each save; the system's answer unless set.
    using FreeSpace = std::function<std::optional<qint64>(const QString& folder)>;
    void setFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }

    // Makes the entries of `folder` durable, as a rename or a new file there is not until then;
    // whether it could. Run after every change of a folder's entries; fsync() unless set.
    using SyncFolder = std::function<bool(const QString& folder)>;
    void setSyncFolder(SyncFolder sync) { m_syncFolder = std::move(sync); }
    static bool fsyncFolder(const QString& folder);
    // Makes the entries of the folder holding `path` durable.
    void syncFolderOf(const QString& path) const;

    // What this store wrote beside the file since it last wrote it in place.
    const QStringList& wroteBeside() const { return *m_wroteBeside; }

private:
    std::optional<qint64> freeSpace() const;
    // A name at `path`, or with a number added, that no state waiting to be offered holds.
    QString besideTarget(const QString& path) const;
    std::expected<std::optional<PersistedState>, StoreError> loadFrom(
        const QString& path, bool stateFile, bool* onlyPart);
    std::expected<void, StoreError> saveInPlace(const PersistedState& state);
    std::expected<void, StoreError> write(const QString& path, const StateCodec::Layout& layout,
        const std::shared_ptr<const TextSource>& stateFile, bool* noSpace, bool inPlace);

    QString m_baseURL;
    bool m_foundUnreadable = false;
    // What this store wrote beside the file since it last wrote it in place, shared by its copies.
    std::shared_ptr<QStringList> m_wroteBeside = std::make_shared<QStringList>();
    // What replacesPartOf() named, shared by the copies of this store.
    std::shared_ptr<QStringList> m_partsReplaced = std::make_shared<QStringList>();
    std::optional<FileStamp> m_savedStamp;
    std::optional<FileDigest> m_digest;
    SyncFolder m_syncFolder;
    // The app's own copy of the texts, shared by the copies of this store.
    std::shared_ptr<TextFile> m_texts;
    FreeSpace m_freeSpace;
};
