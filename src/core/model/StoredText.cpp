/*
 * Keeps book texts as JSON-string bytes in a byte source and decodes them on demand. ByteSource
 * reads from bytes in memory, FileSource from a path opened at its first read, and TextFile from
 * an unlinked file. The state is copied into that file, later texts are appended at its end, and
 * the whole file can move into memory. Each StoredText shares one locked Data between its copies:
 * either a held string, or a byte range in a source together with a textChecksum. Every read from
 * a source is checked against that checksum before JsonReader decodes it.
 */
#include "core/model/StoredText.h"

#include "core/model/JsonReader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ByteSource final : public TextSource {
public:
    explicit ByteSource(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const override
    {
        // Any range outside the held bytes fails, and nothing is copied.
        if (at < 0 || size < 0 || at + size > m_bytes.size())
            return std::unexpected(QStringLiteral("a text lies outside the state"));
        std::memcpy(out, m_bytes.constData() + at, size_t(size));
        return {};
    }

private:
    QByteArray m_bytes;
};

// A file read as it is at each read, as another program may change it. It is opened only once a
// text is needed from it, so that it is not held open while a save puts another in its place.
class FileSource final : public TextSource {
public:
    explicit FileSource(QByteArray path)
        : m_path(std::move(path))
    {
    }
    ~FileSource() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const override
    {
        // call_once opens the file at most once, so after a failed open every later read fails
        // without trying again.
        std::call_once(m_opened, [this] { m_fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC); });
        if (m_fd < 0) return std::unexpected(QStringLiteral("the state file cannot be opened"));
        while (size > 0) {
            const ssize_t n = ::pread(m_fd, out, size_t(size), off_t(at));
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 bytes means the file is now shorter than the range asked for.
            if (n <= 0) return std::unexpected(QStringLiteral("the state file no longer holds a text"));
            out += n;
            at += n;
            size -= n;
        }
        return {};
    }

private:
    QByteArray m_path;
    mutable std::once_flag m_opened;
    mutable int m_fd = -1;
};

std::unexpected<QString> lastError()
{
    // Reads errno at the call, so it must come before anything else that can change errno.
    return std::unexpected(qt_error_string(errno));
}

quint64 rotl(quint64 x, int r)
{
    // Every call here passes a shift between 1 and 63.
    return (x << r) | (x >> (64 - r));
}

constexpr quint64 prime1 = 0x9E3779B185EBCA87ULL;
constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr quint64 prime3 = 0x165667B19E3779F9ULL;

// One mixing step for one 8-byte lane.
quint64 round(quint64 acc, quint64 lane)
{
    return rotl(acc + lane * prime2, 31) * prime1;
}

// Added to by read() for each text decoded on the GUI thread.
std::atomic<qint64> guiThreadDecodes = 0;

quint64 load64(const char* p)
{
    quint64 v;
    // memcpy reads at any alignment, in the machine's byte order, so the checksum is per byte
    // order.
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

std::shared_ptr<const TextSource> TextSource::bytes(QByteArray bytes)
{
    // Bytes that only point at someone else's memory (a mapped file) are copied, to stay valid.
    if (!bytes.data_ptr().isMutable() && !bytes.isEmpty())
        bytes = QByteArray(bytes.constData(), bytes.size());
    return std::make_shared<ByteSource>(std::move(bytes));
}

std::shared_ptr<const TextSource> TextSource::file(const QString& path)
{
    return std::make_shared<FileSource>(QFile::encodeName(path));
}

TextFile::TextFile(int fd)
    : m_fd(fd)
{
}

TextFile::~TextFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<TextFile> TextFile::create(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // O_TMPFILE makes a file in the folder with no name, which is freed when the last descriptor
    // closes.
    int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, gone from the folder at once.
        QByteArray name = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".texts-XXXXXX")));
        // mkostemp fills in the X's with a unique name; the unlink just after leaves only the
        // descriptor.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::unlink(name.constData());
    }
    return std::make_shared<TextFile>(fd);
}

std::expected<qsizetype, QString> TextFile::copyFrom(int fd, bool shareOnly)
{
    struct stat from { };
    if (::fstat(fd, &from) != 0) return lastError();
    // A clone shares the blocks until either file is written to: no copy at all.
    if (::ioctl(m_fd, FICLONE, fd) == 0) {
        struct stat own { };
        if (::fstat(m_fd, &own) != 0) return lastError();
        // After a clone, the size comes from this file itself, since the copy is the clone.
        m_end = own.st_size;
        return qsizetype(own.st_size);
    }
    if (shareOnly) return std::unexpected(QStringLiteral("no room for a copy of the texts"));
    // The positions start at byte 0 and are passed by pointer, so neither descriptor's own offset
    // moves.
    loff_t in = 0;
    loff_t out = 0;
    bool inKernel = true;
    for (;;) {
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(fd, &in, m_fd, &out, size_t(1) << 30, 0);
            // Only a failure before any byte was copied switches to plain reads and writes in 1
            // MiB chunks; a failure after progress is returned as an error.
            if (n < 0 && errno != EINTR && out == 0) {
                inKernel = false;
                continue;
            }
        } else {
            QByteArray chunk(qsizetype(1) << 20, Qt::Uninitialized);
            n = ::pread(fd, chunk.data(), size_t(chunk.size()), in);
            if (n > 0) {
                if (const int error = writeAt(m_fd, out, QByteArrayView(chunk).first(n)); error != 0) {
                    errno = error;
                    return lastError();
                }
                in += n;
                out += n;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        // The file may have grown or shrunk meanwhile: what was there when the copy reached it.
        if (n == 0) break;
    }
    m_end = out;
    return qsizetype(out);
}

bool TextFile::flushSome(qsizetype bytes)
{
    std::shared_lock lock(m_lock);
    if (m_memory) return false;
    const qsizetype stored = m_end;
    // Flushes at most `bytes` past what is already flushed. With 10 MiB stored and 4 MiB per call,
    // the calls flush [0, 4), [4, 8) and [8, 10) MiB, returning true, true, then false.
    const qsizetype end = std::min(stored, m_flushed + bytes);
    if (end > m_flushed) {
        ::sync_file_range(m_fd, off_t(m_flushed), off_t(end - m_flushed),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_flushed = end;
        // Where the bytes went is still to be recorded by the file system, and the next save's
        // own flush would otherwise wait for that too.
        if (end == stored) ::fdatasync(m_fd);
    }
    return m_flushed < stored;
}

std::expected<qsizetype, QString> TextFile::append(QByteArrayView bytes)
{
    std::shared_lock lock(m_lock);
    if (m_memory) return std::unexpected(QStringLiteral("the texts are held in memory"));
    // fetch_add reserves a distinct range for each caller, so concurrent appends never overlap.
    // The shared lock keeps moveToMemory out until the write ends.
    const qsizetype at = m_end.fetch_add(bytes.size());
    if (const int error = writeAt(m_fd, at, bytes); error != 0) {
        errno = error;
        return lastError();
    }
    return at;
}

std::expected<QByteArray, QString> TextFile::map() const
{
    std::shared_lock lock(m_lock);
    if (m_memory) return std::unexpected(QStringLiteral("the texts are held in memory"));
    // The mapping covers the size at this moment; bytes appended later lie outside it.
    const qsizetype size = m_end;
    // Zero bytes get an empty array, because mmap refuses a zero length.
    if (size == 0) return QByteArray();
    void* mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (mapped == MAP_FAILED) return lastError();
    // fromRawData does not own the memory, so the array must go back through unmap;
    // TextSource::bytes copies such arrays.
    return QByteArray::fromRawData(static_cast<const char*>(mapped), size);
}

void TextFile::unmap(const QByteArray& mapped)
{
    if (!mapped.isEmpty()) ::munmap(const_cast<char*>(mapped.constData()), size_t(mapped.size()));
}

std::expected<void, QString> TextFile::read(qsizetype at, qsizetype size, char* out) const
{
    // Checked against m_end before locking. The in-memory branch checks again, because
    // moveToMemory may have kept fewer bytes than m_end.
    if (at < 0 || size < 0 || at + size > m_end)
        return std::unexpected(QStringLiteral("a text lies outside the stored texts"));
    std::shared_lock lock(m_lock);
    if (m_memory) {
        if (at + size > m_memory->size())
            return std::unexpected(QStringLiteral("the stored texts ended early"));
        std::memcpy(out, m_memory->constData() + at, size_t(size));
        return {};
    }
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, out, size_t(size), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) return std::unexpected(QStringLiteral("the stored texts ended early"));
        out += n;
        at += n;
        size -= n;
    }
    return {};
}

qint64 TextFile::diskBytes() const
{
    std::shared_lock lock(m_lock);
    struct stat own { };
    if (m_memory || ::fstat(m_fd, &own) != 0) return 0;
    // st_blocks counts 512-byte units of allocated space. Held in memory, or when fstat fails,
    // this is 0.
    return qint64(own.st_blocks) * 512;
}

std::expected<void, QString> TextFile::moveToMemory()
{
    // The exclusive lock waits for every read, append and flush in progress.
    std::unique_lock lock(m_lock);
    if (m_memory) return {};
    QByteArray bytes(m_end, Qt::Uninitialized);
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::pread(m_fd, bytes.data() + at, size_t(bytes.size() - at), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        // A read error returns before anything is closed, so the file stays in use.
        if (n < 0) return lastError();
        // Whatever was lost at the end is found by the texts' checksums.
        if (n == 0) {
            bytes.truncate(at);
            break;
        }
        at += n;
    }
    ::close(m_fd);
    m_fd = -1;
    m_memory = std::move(bytes);
    return {};
}

quint64 textChecksum(QByteArrayView bytes)
{
    // Four independent lanes keep the multiplier busy: this runs over every text at each load.
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    quint64 a = prime1 + prime2, b = prime2, c = 0, d = quint64(0) - prime1;
    // Whole 32-byte blocks go through the four lanes, then leftover 8-byte words, then single
    // bytes, each folded into h.
    for (; end - p >= 32; p += 32) {
        a = round(a, load64(p));
        b = round(b, load64(p + 8));
        c = round(c, load64(p + 16));
        d = round(d, load64(p + 24));
    }
    // The length is mixed in, so inputs that differ only by trailing zero bytes still differ.
    quint64 h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + quint64(bytes.size());
    for (; end - p >= 8; p += 8)
        h = rotl(h ^ round(0, load64(p)), 27) * prime1 + prime3;
    for (; p < end; ++p)
        h = rotl(h ^ (quint64(quint8(*p)) * prime3), 11) * prime1;
    // A final avalanche spreads every input bit across the result. Empty input skips all loops and
    // still gives one fixed value.
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    return h ^ (h >> 32);
}

struct StoredText::Data {
    // Guards every field, since copies of a StoredText share this Data across threads.
    mutable std::mutex lock;
    std::optional<QString> held;
    std::shared_ptr<const TextSource> source;
    qsizetype start = 0;
    qsizetype close = 0;
    quint64 checksum = 0;
    // -1 while the text's place in the state file is unknown.
    qsizetype fileAt = -1;
    bool lost = false;
};

StoredText::StoredText(QString text)
    : d(std::make_shared<Data>())
{
    d->held = std::move(text);
}

StoredText StoredText::inSource(
    std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close, quint64 checksum)
{
    StoredText text;
    text.d = std::make_shared<Data>();
    text.d->source = std::move(source);
    text.d->start = start;
    text.d->close = close;
    text.d->checksum = checksum;
    return text;
}

StoredText::Parts StoredText::parts() const
{
    // A default-constructed text has no Data and reads as an empty held string.
    if (!d) return { QString(), nullptr, 0, 0, 0 };
    std::scoped_lock lock(d->lock);
    // A snapshot taken under the lock, so callers read the source without holding it.
    return { d->held, d->source, d->start, d->close, d->checksum, d->fileAt };
}

std::expected<void, QString> StoredText::Parts::readFrom(const TextSource& stateFile, char* out) const
{
    if (fileAt < 0) return std::unexpected(QStringLiteral("the text's place in the state file is unknown"));
    // Reads the same number of bytes as the stored range, but at fileAt in the state file.
    if (auto read = stateFile.read(fileAt, close - start, out); !read) return read;
    if (textChecksum(QByteArrayView(out, close - start)) != checksum)
        return std::unexpected(QStringLiteral("the state file no longer holds the text"));
    return {};
}

std::expected<void, QString> StoredText::Parts::readStored(char* out) const
{
    // dropHeld and markLost leave a string held whenever no source is set, so read() reaches here
    // with a source.
    if (auto read = source->read(start, close - start, out); !read) return read;
    if (textChecksum(QByteArrayView(out, close - start)) != checksum)
        return std::unexpected(
            QStringLiteral("a book's stored text no longer has the bytes it was stored with"));
    return {};
}

std::expected<QString, QString> StoredText::read() const
{
    const Parts p = parts();
    if (p.held) return *p.held;
    QByteArray bytes(p.close - p.start, Qt::Uninitialized);
    if (auto read = p.readStored(bytes.data()); !read) return std::unexpected(read.error());
    // Only decodes on the application's main thread are counted, and only after the checksum has
    // passed.
    if (const QCoreApplication* app = QCoreApplication::instance();
        app && QThread::currentThread() == app->thread())
        guiThreadDecodes += bytes.size();
    // Decodes the whole buffer as the string's contents; inSource expects the caller to have
    // checked that it decodes.
    auto text = JsonReader(bytes).decode({ 0, bytes.size() });
    if (!text) return std::unexpected(text.error().message());
    return std::move(*text);
}

QString StoredText::toString() const
{
    auto text = read();
    if (!text) {
        // A lost or changed text therefore reads as empty, not as an error.
        qWarning() << "A book's text could not be read back:" << text.error();
        return {};
    }
    return std::move(*text);
}

bool StoredText::isEmpty() const
{
    const Parts p = parts();
    // Anything between a JSON string's quotes decodes to at least one character.
    return p.held ? p.held->isEmpty() : p.close == p.start;
}

bool StoredText::isSameAs(const StoredText& other) const
{
    if (d == other.d) return true;
    const Parts a = parts(), b = other.parts();
    if (a.held && b.held) return *a.held == *b.held;
    // A held text and a stored text are never the same here, even with equal contents, since that
    // would need a read.
    return !a.held && !b.held && a.source && a.source == b.source && a.start == b.start && a.close == b.close;
}

qsizetype StoredText::sizeHint() const
{
    const Parts p = parts();
    // Held texts count UTF-16 units and stored texts count encoded bytes, so the two forms are not
    // comparable with each other.
    return p.held ? p.held->size() : p.close - p.start;
}

qint64 StoredText::bytesDecodedOnGuiThread()
{
    return guiThreadDecodes;
}

bool StoredText::operator==(const StoredText& other) const
{
    // Unless both share one Data, this decodes both texts.
    return d == other.d || toString() == other.toString();
}

bool StoredText::operator==(const QString& text) const
{
    return toString() == text;
}

void StoredText::storedAt(
    std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close, quint64 checksum) const
{
    if (!d) return;
    // Every copy sees the new place at once. The held string and fileAt are left as they were.
    std::scoped_lock lock(d->lock);
    d->source = std::move(source);
    d->start = start;
    d->close = close;
    d->checksum = checksum;
}

void StoredText::dropHeld() const
{
    if (!d) return;
    std::scoped_lock lock(d->lock);
    // Without a source, the string is the only copy, so it stays.
    if (d->source) d->held.reset();
}

void StoredText::inStateFileAt(qsizetype at) const
{
    if (!d) return;
    std::scoped_lock lock(d->lock);
    d->fileAt = at;
}

void StoredText::markLost() const
{
    if (!d) return;
    std::scoped_lock lock(d->lock);
    // An empty held string makes read() succeed with "" instead of failing.
    d->held = QString();
    d->source.reset();
    d->fileAt = -1;
    d->lost = true;
}

bool StoredText::isLost() const
{
    if (!d) return false;
    std::scoped_lock lock(d->lock);
    return d->lost;
}

int writeAt(int fd, qsizetype at, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), size_t(bytes.size()), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write of 0 bytes reports EIO instead of looping forever. Callers put the returned
        // value back in errno before lastError.
        if (n == 0) return EIO;
        bytes = bytes.sliced(n);
        at += n;
    }
    return 0;
}
