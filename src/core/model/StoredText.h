#pragma once
// A book's text or reader HTML as the library holds it. The books' texts are nearly all of the
// stored state, and only the book being read needs its own: a text is kept as the JSON string it
// is written as, in a file of the app's own, and decoded each time it is asked for. A text no
// such file holds yet is held as a string.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>

// Bytes that texts are read back from: a file of the app's own, or bytes in memory.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The `size` bytes at `at` into `out`; fails when they cannot be had.
    virtual std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const = 0;

    static std::shared_ptr<const TextSource> bytes(QByteArray bytes);
    // The file at `path` as it is when first read from.
    static std::shared_ptr<const TextSource> file(const QString& path);
};

// An unlinked file in a folder, which no other program can open: the state file is copied into
// it as it is loaded, and texts saved since are added at its end. Texts never change once
// imported, so it only grows while the app runs.
class TextFile final : public TextSource {
public:
    // Nothing when the folder takes no such file.
    static std::shared_ptr<TextFile> create(const QString& folder);
    ~TextFile() override;

    // Copies what is left of `fd` from its current offset into this file (which must be empty),
    // sharing the disk blocks where the file system can; with `shareOnly`, fails where it can't.
    // The bytes copied, or the error.
    std::expected<qsizetype, QString> copyFrom(int fd, bool shareOnly = false);
    // Adds `bytes` at the end; where they went. Safe from several threads at once.
    std::expected<qsizetype, QString> append(QByteArrayView bytes);
    // Writes up to `bytes` more of what is not on disk yet and waits for it; whether more is left.
    // From one thread at a time.
    bool flushSome(qsizetype bytes);
    // The bytes as they are now, mapped read-only; empty when there are none.
    std::expected<QByteArray, QString> map() const;
    // Unmaps what map() returned once it is no longer used.
    static void unmap(const QByteArray& mapped);

    std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const override;

    // The disk space the file takes; none once it is held in memory.
    qint64 diskBytes() const;
    // Moves what the file holds into memory and gives its disk space back, for good: every text
    // stored in it reads the same from there, and nothing more is added to it. Not while a save
    // adds to it.
    std::expected<void, QString> moveToMemory();

    explicit TextFile(int fd);

private:
    // Held shared by reads and appends, alone by the move into memory.
    mutable std::shared_mutex m_lock;
    int m_fd;
    std::optional<QByteArray> m_memory;
    std::atomic<qsizetype> m_end = 0;
    qsizetype m_flushed = 0;
};

// A checksum of a stored text's bytes, kept with it so that bytes that changed in its source are
// never taken for it.
quint64 textChecksum(QByteArrayView bytes);

// Writes all of `bytes` at offset `at` of `fd`: 0, or the errno that stopped it.
int writeAt(int fd, qsizetype at, QByteArrayView bytes);

class StoredText {
public:
    StoredText() = default;
    StoredText(QString text);
    // The JSON string whose contents (between its quotes) are [start, close) of `source` and have
    // `checksum`; the caller has checked that it decodes.
    static StoredText inSource(
        std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close, quint64 checksum);

    // The text; fails when its bytes can no longer be read as they were stored.
    std::expected<QString, QString> read() const;
    // The text, or an empty one (with a warning) when it cannot be read.
    QString toString() const;
    bool isEmpty() const;
    // Holds the same text without reading it: the same stored bytes, or the same string.
    bool isSameAs(const StoredText& other) const;
    // A size that changes with the text, known without reading it.
    qsizetype sizeHint() const;

    // Bytes decoded on the GUI thread so far. A book's text can be tens of megabytes, which takes
    // seconds to decode: the window must never wait for that.
    static qint64 bytesDecodedOnGuiThread();

    // The same text, wherever each is held.
    bool operator==(const StoredText& other) const;
    bool operator==(const QString& text) const;

    // Shared by every copy of this text: where a save has just stored it. Reads can then come
    // from there.
    void storedAt(
        std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close, quint64 checksum) const;
    // Drops the string held in memory when a source holds the text too; every copy reads it back
    // from there afterwards.
    void dropHeld() const;
    // Where the text's bytes lie in the state file last written or read, to be read back from
    // there when its own source no longer has them.
    void inStateFileAt(qsizetype at) const;
    // Replaces a text whose bytes are gone everywhere by an empty one, and remembers that.
    void markLost() const;
    bool isLost() const;

    // What the text is at this moment, for writing it out: the string held, if any, and where it
    // is stored, if anywhere.
    struct Parts {
        std::optional<QString> held;
        std::shared_ptr<const TextSource> source;
        qsizetype start = 0;
        qsizetype close = 0;
        quint64 checksum = 0;
        qsizetype fileAt = -1; // in the state file, when known
        // The stored bytes between the quotes into `out`, checked against the checksum.
        std::expected<void, QString> readStored(char* out) const;
        // The same bytes read from the state file, checked alike.
        std::expected<void, QString> readFrom(const TextSource& stateFile, char* out) const;
    };
    Parts parts() const;

private:
    struct Data;
    std::shared_ptr<Data> d;
};
