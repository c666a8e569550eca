#include "core/model/StoredText.h"

#include "core/model/JsonReader.h"

#include <QDebug>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileSource final : public TextSource {
public:
    FileSource(int fd, const struct stat& opened)
        : m_fd(fd)
        , m_opened(opened)
    {
    }
    ~FileSource() override { ::close(m_fd); }

    std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const override
    {
        // Saves replace the file rather than write into it, so this one stays as it was read
        // unless some other program wrote into it.
        struct stat now { };
        if (::fstat(m_fd, &now) != 0) return std::unexpected(qt_error_string(errno));
        if (now.st_size != m_opened.st_size || now.st_mtim.tv_sec != m_opened.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec)
            return std::unexpected(QStringLiteral("the state file was changed by another program"));
        if (at < 0 || size < 0 || at + size > now.st_size)
            return std::unexpected(QStringLiteral("a text lies outside the state file"));
        while (size > 0) {
            const ssize_t n = ::pread(m_fd, out, size_t(size), off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(qt_error_string(errno));
            if (n == 0) return std::unexpected(QStringLiteral("the state file ended early"));
            out += n;
            at += n;
            size -= n;
        }
        return {};
    }

private:
    int m_fd;
    struct stat m_opened;
};

class ByteSource final : public TextSource {
public:
    explicit ByteSource(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const override
    {
        if (at < 0 || size < 0 || at + size > m_bytes.size())
            return std::unexpected(QStringLiteral("a text lies outside the state"));
        std::memcpy(out, m_bytes.constData() + at, size_t(size));
        return {};
    }

private:
    QByteArray m_bytes;
};

} // namespace

std::shared_ptr<const TextSource> TextSource::file(int fd)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    struct stat opened { };
    if (::fstat(own, &opened) != 0) {
        ::close(own);
        return nullptr;
    }
    return std::make_shared<FileSource>(own, opened);
}

std::shared_ptr<const TextSource> TextSource::bytes(QByteArray bytes)
{
    // Bytes that only point at someone else's memory (a mapped file) are copied, to stay valid.
    if (!bytes.data_ptr().isMutable() && !bytes.isEmpty())
        bytes = QByteArray(bytes.constData(), bytes.size());
    return std::make_shared<ByteSource>(std::move(bytes));
}

struct StoredText::Data {
    mutable std::mutex lock;
    std::optional<QString> held;
    std::shared_ptr<const TextSource> source;
    qsizetype start = 0;
    qsizetype close = 0;
};

StoredText::StoredText(QString text)
    : d(std::make_shared<Data>())
{
    d->held = std::move(text);
}

StoredText StoredText::inSource(std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close)
{
    StoredText text;
    text.d = std::make_shared<Data>();
    text.d->source = std::move(source);
    text.d->start = start;
    text.d->close = close;
    return text;
}

StoredText::Parts StoredText::parts() const
{
    if (!d) return { QString(), nullptr, 0, 0 };
    std::scoped_lock lock(d->lock);
    return { d->held, d->source, d->start, d->close };
}

std::expected<QString, QString> StoredText::read() const
{
    const Parts p = parts();
    if (p.held) return *p.held;
    QByteArray bytes(p.close - p.start, Qt::Uninitialized);
    if (auto read = p.source->read(p.start, bytes.size(), bytes.data()); !read)
        return std::unexpected(read.error());
    auto text = JsonReader(bytes).decode({ 0, bytes.size() });
    if (!text) return std::unexpected(text.error().message());
    return std::move(*text);
}

QString StoredText::toString() const
{
    auto text = read();
    if (!text) {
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

bool StoredText::operator==(const StoredText& other) const
{
    return d == other.d || toString() == other.toString();
}

bool StoredText::operator==(const QString& text) const
{
    return toString() == text;
}

void StoredText::storedAt(std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close) const
{
    if (!d) return;
    std::scoped_lock lock(d->lock);
    d->source = std::move(source);
    d->start = start;
    d->close = close;
}

void StoredText::dropHeld() const
{
    if (!d) return;
    std::scoped_lock lock(d->lock);
    if (d->source) d->held.reset();
}
