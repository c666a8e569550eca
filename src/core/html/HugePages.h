#pragma once
// Large buffers in huge pages. Where the kernel faults memory in 4 KB at a time, first touching a
// buffer of megabytes costs far more than writing it; the whole 2 MB pages inside it are faulted in
// one at a time instead, where the kernel has them.
#include <QByteArray>
#include <QString>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace HugePages {

inline constexpr qsizetype pageSize = qsizetype(2) << 20;

// Asks for huge pages in the whole ones that [data, data + size) covers; a hint, nothing more.
inline void prefer(const void* data, qsizetype size)
{
    if (size < 2 * pageSize) return;
    const auto start = (reinterpret_cast<uintptr_t>(data) + pageSize - 1) & ~uintptr_t(pageSize - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + uintptr_t(size)) & ~uintptr_t(pageSize - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Room for `size` in a buffer, in huge pages where it is large. Growing by this, rather than by
// appending, keeps the hint on the room added.
inline void reserve(QByteArray& buffer, qsizetype size)
{
    if (buffer.capacity() >= size) return;
    buffer.reserve(size);
    prefer(buffer.constData(), buffer.capacity());
}

inline void reserve(QString& buffer, qsizetype size)
{
    if (buffer.capacity() >= size) return;
    buffer.reserve(size);
    prefer(buffer.constData(), buffer.capacity() * qsizetype(sizeof(QChar)));
}

// Appends to a buffer that doubles as it grows, in huge pages once large: where the UTF-8
// writer puts what it writes.
struct AppendingSink {
    QByteArray& out;
    void put(const char* data, qsizetype size)
    {
        if (out.size() + size > out.capacity()) reserve(out, std::max(2 * out.capacity(), out.size() + size));
        out.append(data, size);
    }
};

} // namespace HugePages
