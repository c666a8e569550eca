#include "core/model/FileStamp.h"

#include "core/model/StoredText.h"
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStamp stampOf(const struct stat& st)
{
    auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileStamp { st.st_dev, st.st_ino, qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim) };
}

} // namespace

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::optional<FileStamp> FileStamp::ofDescriptor(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stampOf(st);
}

namespace {

// The bytes are taken a piece at a time, so that a file is digested without holding it whole.
constexpr qsizetype piece = qsizetype(1) << 20;

quint64 fold(quint64 sum, QByteArrayView bytes)
{
    return (sum ^ textChecksum(bytes)) * 0x9E3779B97F4A7C15ULL;
}

} // namespace

FileDigest FileDigest::ofBytes(QByteArrayView bytes)
{
    quint64 sum = 0;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        sum = fold(sum, bytes.sliced(at, std::min(piece, bytes.size() - at)));
    return FileDigest { bytes.size(), sum };
}

std::optional<FileDigest> FileDigest::ofDescriptor(int fd)
{
    // Read, not mapped: another program may cut the file short meanwhile.
    QByteArray buffer(piece, Qt::Uninitialized);
    FileDigest digest;
    for (;;) {
        qsizetype filled = 0;
        while (filled < piece) {
            const ssize_t n
                = ::pread(fd, buffer.data() + filled, size_t(piece - filled), digest.size + filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            filled += n;
        }
        if (filled == 0) return digest;
        digest.checksum = fold(digest.checksum, QByteArrayView(buffer.constData(), filled));
        digest.size += filled;
        if (filled < piece) return digest;
    }
}

std::optional<FileDigest> FileDigest::of(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto digest = ofDescriptor(fd);
    ::close(fd);
    return digest;
}
