// Saving and loading a large library against a plain write (synced to disk, as a save is) and
// a plain read of the same bytes; and the longest the GUI thread is held up while the
// coordinator saves it (aim: under 50 ms).
#include "GuiHeartbeat.h"
#include "app/coordinator/SessionCoordinator.h"
#include "core/model/LibraryStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

QString filler(qsizetype size, int seed)
{
    // Book-like text: mostly plain words, a quote or an accent now and then, a line break per paragraph.
    static const char* words[] = { "reading", "habit", "page", "the", "a", "streak", "chapter", "of", "and",
        "she", "said", "window", "morning", "light", "over", "river", "house", "was", "in", "it", "to",
        "garden", "slowly", "letter", "friend", "through", "evening", "quiet", "road", "he", "they", "would",
        "could", "never", "again", "small", "bright", "\"quoted\"", "caf\xc3\xa9", "paragraph.\n" };
    constexpr int wordCount = sizeof words / sizeof *words;
    QString out;
    out.reserve(size + 16);
    int i = seed;
    while (out.size() < size) {
        out += QString::fromUtf8(words[(i >> 4) % wordCount]);
        out += QLatin1Char(' ');
        i = i * 1103515245 + 12345;
        i &= 0x7fffffff;
    }
    out.truncate(size);
    return out;
}

const PersistedState& bigState()
{
    static const PersistedState state = [] {
        PersistedState s;
        for (int i = 0; i < 200; ++i) {
            Book b(QUuid::createUuid(), QStringLiteral("Book %1").arg(i), QStringLiteral("Author"),
                BookFormat::epub, QDateTime::currentDateTimeUtc(), 300, 10,
                QStringLiteral("book-%1.epub").arg(i));
            s.books.append(PersistedBook { b, filler(300'000, i), filler(300'000, i + 7) });
        }
        return s;
    }();
    return state;
}

struct Paths {
    QTemporaryDir dir;
    LibraryStore store { dir.path() };
    QString plain() const { return dir.filePath(QStringLiteral("plain.bin")); }
};

Paths& paths()
{
    static Paths p;
    return p;
}

qint64 stateBytes()
{
    static const qint64 bytes = [] {
        (void)paths().store.save(bigState());
        return QFile(paths().store.stateURL()).size();
    }();
    return bytes;
}

void BM_SaveState(benchmark::State& st)
{
    for (auto _ : st) {
        auto ok = paths().store.save(bigState());
        if (!ok) st.SkipWithError("save failed");
    }
    st.SetBytesProcessed(st.iterations() * stateBytes());
}

void BM_LoadState(benchmark::State& st)
{
    stateBytes();
    for (auto _ : st) {
        auto loaded = paths().store.load();
        if (!loaded || !*loaded) st.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    st.SetBytesProcessed(st.iterations() * stateBytes());
}

void BM_PlainWrite(benchmark::State& st)
{
    const QByteArray bytes(stateBytes(), 'x');
    for (auto _ : st) {
        QFile f(paths().plain());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.flush();
        ::fsync(f.handle());
        f.close();
    }
    st.SetBytesProcessed(st.iterations() * bytes.size());
}

// persist() on the GUI thread while a heartbeat runs there, until the writer thread is done.
void BM_PersistStall(benchmark::State& st)
{
    QTemporaryDir dir;
    (void)LibraryStore(dir.path()).save(bigState());
    SessionCoordinator::Environment env;
    env.startScheduler = false;
    SessionCoordinator coordinator(LibraryStore(dir.path()), env);
    coordinator.finishSaving();
    GuiHeartbeat heartbeat;
    for (auto _ : st) {
        QEventLoop loop;
        const QMetaObject::Connection check = QObject::connect(&heartbeat.timer(), &QTimer::timeout, [&] {
            if (!coordinator.isSaving()) loop.quit();
        });
        heartbeat.start();
        coordinator.persist();
        loop.exec();
        heartbeat.stop();
        QObject::disconnect(check);
    }
    heartbeat.report(st);
    st.SetBytesProcessed(st.iterations() * stateBytes());
}

void BM_PlainRead(benchmark::State& st)
{
    {
        QFile f(paths().plain());
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(stateBytes(), 'x'));
    }
    for (auto _ : st) {
        QFile f(paths().plain());
        f.open(QIODevice::ReadOnly);
        QByteArray all = f.readAll();
        benchmark::DoNotOptimize(all);
    }
    st.SetBytesProcessed(st.iterations() * stateBytes());
}

} // namespace

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PersistStall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

namespace {
void BM_EncodeOnly(benchmark::State& st)
{
    for (auto _ : st) {
        auto bytes = StateCodec::encode(bigState());
        benchmark::DoNotOptimize(bytes);
    }
    st.SetBytesProcessed(st.iterations() * stateBytes());
}
void BM_DecodeOnly(benchmark::State& st)
{
    const QByteArray bytes = *StateCodec::encode(bigState());
    for (auto _ : st) {
        auto state = StateCodec::decode(bytes);
        benchmark::DoNotOptimize(state);
    }
    st.SetBytesProcessed(st.iterations() * stateBytes());
}
} // namespace
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
