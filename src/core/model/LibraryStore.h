#pragma once
// The only reader and writer of "state.json". Every load reads the whole file and every save
// replaces it whole and atomically; the books' texts are served from a copy of the app's own.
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
    QString message() const;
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
    std::expected<void, StoreError> save(const PersistedState& state);
    // Moves the file the last load could not read out of the next save's way, to a new name beside
    // it; that name, or none when there was nothing to move.
    std::expected<std::optional<QString>, StoreError> moveUnreadableAside();
    // Writes a piece of the texts' copy to disk; whether more is left. A save that shares the
    // disk with the whole copy at once takes far longer, so the copy goes in pieces between saves.
    bool flushTexts();

    // The bytes free for this user on the disk of `folder`, or nothing when unknown. Asked before
    // the texts' copy is made and before each save; the system's answer unless set.
    using FreeSpace = std::function<std::optional<qint64>(const QString& folder)>;
    void setFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }

private:
    std::optional<qint64> freeSpace() const;
    std::expected<void, StoreError> write(
        const StateCodec::Layout& layout, const std::shared_ptr<const TextSource>& stateFile, bool* noSpace);

    QString m_baseURL;
    bool m_foundUnreadable = false;
    // The app's own copy of the texts, shared by the copies of this store.
    std::shared_ptr<TextFile> m_texts;
    FreeSpace m_freeSpace;
};
