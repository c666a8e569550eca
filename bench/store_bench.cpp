// Saving and loading a large library against a plain write (synced to disk, as a save is) and
// a plain read of the same bytes, side by side; encoding and decoding alone; and the longest the
// GUI thread is held up while the coordinator saves it, beside a one-book library, how long
// persist() itself takes there (aim: under 10 ms) and the processor time and disk bytes a save
// takes. Also loading files crowded with unknown keys, which should grow linearly.
#include "Aims.h"
#include "BigLibrary.h"
#include "GuiHeartbeat.h"
#include "app/coordinator/SessionCoordinator.h"
#include "core/model/LibraryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <unistd.h>

namespace {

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

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round times a save and a plain synced write of as many bytes, then a load and a plain
// read of the saved file, one right after the other, so that both sides of a ratio see the same
// machine load; then a save of the state as loaded, which is what the app saves until it imports
// a book, once the copy of the texts the load made is on disk, as the app puts it there between
// saves. The aims: saves within 1.25 times a plain write, a load within twice a plain read.
void compareWithPlainFileAccess(int rounds)
{
    const QByteArray bytes(stateBytes(), 'x');
    QList<double> save, write, load, read, resave;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        {
            QFile f(paths().plain());
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()
                || ::fsync(f.handle()) != 0)
                qFatal("plain write failed");
        }
        write.append(msSince(timer));
        timer.restart();
        if (!paths().store.save(bigState())) qFatal("save failed");
        save.append(msSince(timer));

        timer.restart();
        {
            QFile f(paths().store.stateURL());
            if (!f.open(QIODevice::ReadOnly)) qFatal("plain read failed");
            const QByteArray all = f.readAll();
            benchmark::DoNotOptimize(all.constData());
        }
        read.append(msSince(timer));
        timer.restart();
        const auto loaded = paths().store.load();
        if (!loaded || !*loaded || (*loaded)->books.size() != bigState().books.size()) qFatal("load failed");
        load.append(msSince(timer));
        while (paths().store.flushTexts()) { }
        timer.restart();
        if (!paths().store.save(**loaded)) qFatal("save of the loaded state failed");
        resave.append(msSince(timer));
    }
    auto line = [](const char* what, double ms, const char* plain, double plainMs, double aim) {
        const double ratio = ms / plainMs;
        std::printf("%-6s %8.1f ms   %-17s %8.1f ms   ratio %.2f (aim at most %.2f: %s)\n", what, ms, plain,
            plainMs, ratio, aim, Aims::judge(ratio <= aim));
    };
    std::printf("%.1f MB state, median of %d rounds\n", double(stateBytes()) / 1e6, rounds);
    line("save", median(save), "plain synced write", median(write), 1.25);
    line("load", median(load), "plain read", median(read), 2.0);
    line("resave", median(resave), "plain synced write", median(write), 1.25);
}

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Bytes this process has had written to storage so far.
qint64 diskWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("write_bytes:")) return line.mid(12).trimmed().toLongLong();
    return 0;
}

// Per save, by the number of books: how long it took, the longest GUI stall meanwhile, and the
// processor time and disk bytes it took.
struct SaveCost {
    double saveMs = 0;
    double stallMs = 0;
    double cpuMs = 0;
    double diskMB = 0;
};
std::map<int64_t, SaveCost>& saveCosts()
{
    static std::map<int64_t, SaveCost> costs;
    return costs;
}

// persist() on the GUI thread while a heartbeat runs there, until the writer thread is done: what
// a session pays each minute to keep its progress, on a library of the given number of the big
// library's books. Run it held to one processor (taskset -c 0) to see the writer thread and the
// GUI thread share it.
void BM_PersistStall(benchmark::State& st)
{
    PersistedState state;
    state.books = bigState().books.first(st.range(0));
    QTemporaryDir dir;
    (void)LibraryStore(dir.path()).save(state);
    QElapsedTimer saving;
    SessionCoordinator::Environment env;
    env.startScheduler = false;
    SessionCoordinator coordinator(LibraryStore(dir.path()), env);
    coordinator.finishSaving();
    GuiHeartbeat heartbeat;
    double longestCall = 0;
    const double cpuBefore = processCpuMs();
    const qint64 diskBefore = diskWritten();
    saving.start();
    for (auto _ : st) {
        QEventLoop loop;
        const QMetaObject::Connection check = QObject::connect(&heartbeat.timer(), &QTimer::timeout, [&] {
            if (!coordinator.isSaving()) loop.quit();
        });
        heartbeat.start();
        const double before = GuiHeartbeat::threadCpuMs();
        coordinator.persist();
        longestCall = std::max(longestCall, GuiHeartbeat::threadCpuMs() - before);
        loop.exec();
        heartbeat.stop();
        QObject::disconnect(check);
    }
    heartbeat.report(st);
    // The GUI thread's own part of a save (aim: under 10 ms), apart from whatever else the
    // heartbeat sees while the writer thread works.
    st.counters["persist_call_ms"] = longestCall;
    std::printf("persist() on %lld book(s): longest call %.1f ms (aim: under 10: %s)\n",
        qlonglong(st.range(0)), longestCall, Aims::judge(longestCall < 10));
    const double saves = double(st.iterations());
    // The heartbeat's own wake-ups are in it too, a few milliseconds a save.
    const SaveCost cost { msSince(saving) / saves, heartbeat.longestGapMs(),
        (processCpuMs() - cpuBefore) / saves, double(diskWritten() - diskBefore) / saves / 1e6 };
    st.counters["cpu_ms_per_save"] = cost.cpuMs;
    st.counters["disk_MB_per_save"] = cost.diskMB;
    saveCosts()[st.range(0)] = cost;
    const qint64 bytes = QFile(LibraryStore(dir.path()).stateURL()).size();
    st.SetBytesProcessed(st.iterations() * bytes);
}

// A session saves its progress each minute while it moves. On the big library that is a whole
// state file written: the GUI thread must go on being served meanwhile, its longest stall a small
// share of the save (aim: at most a quarter). Beside it what a one-book library's save takes.
void compareSaveCosts()
{
    const auto& costs = saveCosts();
    if (!costs.contains(1) || !costs.contains(200)) return;
    const SaveCost& one = costs.at(1);
    const SaveCost& big = costs.at(200);
    const double share = big.stallMs / big.saveMs;
    std::printf(
        "a save of 200 books: %.1f ms, longest GUI stall %.1f ms, ratio %.2f (aim at most 0.25: %s)\n",
        big.saveMs, big.stallMs, share, Aims::judge(share <= 0.25));
    std::printf("  beside 1 book: processor %.1f ms beside %.1f, disk %.1f MB beside %.2f MB\n", big.cpuMs,
        one.cpuMs, big.diskMB, one.diskMB);
}

// The codec alone, without the disk: every piece of the file made and dropped, as a save makes
// them.
void BM_EncodeOnly(benchmark::State& st)
{
    for (auto _ : st) {
        const auto layout = StateCodec::layout(bigState());
        layout->write([](qsizetype, QByteArrayView bytes) {
            benchmark::DoNotOptimize(bytes.data());
            return true;
        });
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

// Where a file crowds keys the reader does not know.
enum class Crowded { topLevel, bookEntry, nestedObject };

// `count` unknown keys in descending order, the order that costs a sorted map the most.
QByteArray crowdedState(Crowded where, qint64 count)
{
    QByteArray keys;
    keys.reserve(count * 16);
    for (qint64 i = count; i > 0; --i)
        keys += "\"unknown" + QByteArray::number(i).rightJustified(7, '0') + "\":1,";
    keys.chop(1);
    const QByteArray book = R"("book":{"title":"A","format":"pdf"},"text":"t")";
    switch (where) {
    case Crowded::topLevel:
        return "{" + keys + R"(,"books":[{)" + book + "}]}";
    case Crowded::bookEntry:
        return R"({"books":[{)" + keys + "," + book + "}]}";
    case Crowded::nestedObject:
        return R"({"books":[{)" + book + R"(}],"schedule":{)" + keys + "}}";
    }
    return {};
}

// Loading should take time in proportion to the file's size, however its keys are ordered: the
// fitted complexity of each place should come out as N, and the time per key stay flat from the
// smallest count to the largest.
void BM_DecodeCrowded(benchmark::State& st, Crowded where)
{
    const QByteArray bytes = crowdedState(where, st.range(0));
    for (auto _ : st) {
        auto state = StateCodec::decode(bytes);
        if (!state) Aims::fail(st, "the crowded file did not load");
        benchmark::DoNotOptimize(state);
    }
    st.SetComplexityN(st.range(0));
    st.SetBytesProcessed(st.iterations() * bytes.size());
}

} // namespace

BENCHMARK_CAPTURE(BM_DecodeCrowded, topLevel, Crowded::topLevel)
    ->RangeMultiplier(2)
    ->Range(25'000, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_DecodeCrowded, bookEntry, Crowded::bookEntry)
    ->RangeMultiplier(2)
    ->Range(25'000, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_DecodeCrowded, nestedObject, Crowded::nestedObject)
    ->RangeMultiplier(2)
    ->Range(25'000, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_PersistStall)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareSaveCosts();
    compareWithPlainFileAccess(5);
    return Aims::exitStatus();
}
