// Runs a fuzz target over every file of the folders or files it is given, once each, so a
// corpus can be replayed without libFuzzer. No single allocation may pass a limit, as libFuzzer's
// -malloc_limit_mb would have it: a reader that reserves what an input claims fails even though
// the memory reserved is never touched.
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The sanitizers bring their own allocator, with limits of their own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

// Far more than an input of a few kilobytes needs.
constexpr size_t largestAllocation = size_t(32) << 20;

void checkAllocation(size_t size)
{
    if (size <= largestAllocation) return;
    std::fprintf(stderr, "allocation of %zu bytes passes the limit of %zu\n", size, largestAllocation);
    std::abort();
}

} // namespace

extern "C" void* malloc(size_t size)
{
    checkAllocation(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    checkAllocation(size && count > largestAllocation / size ? largestAllocation + 1 : count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    checkAllocation(size);
    return __libc_realloc(block, size);
}
#endif

int main(int argc, char** argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        QStringList files;
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
            files.sort();
        } else {
            files.append(arg);
        }
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            std::fprintf(stderr, "%s\n", qPrintable(path));
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    std::fprintf(stderr, "%d inputs ran\n", inputs);
    return 0;
}
