#include "core/html/HtmlMemory.h"

#include "core/ReadingStop.h"
#include "core/html/GumboGuard.h"
#include "core/html/HtmlDocument.h"
#include "core/html/HugePages.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace HtmlMemory {

namespace {

constexpr size_t hugePage = HugePages::pageSize;

// A block of a multiple of 2 MB (none without memory) in huge pages where the kernel has them: a
// large tree is then faulted in a few hundred times, not once every 4 KB.
void* largeBlock(size_t size)
{
    // Aligned to huge pages: mapped larger, and the ends cut off.
    char* mapped = static_cast<char*>(
        mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapped == MAP_FAILED) return nullptr;
    char* block
        = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + hugePage - 1) & ~(hugePage - 1));
    if (block > mapped) munmap(mapped, size_t(block - mapped));
    if (block + size < mapped + size + hugePage)
        munmap(block + size, size_t(mapped + size + hugePage - (block + size)));
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

// Small blocks from the heap, large ones as above; none without memory. All of it is free.
void* freshBlock(size_t size)
{
    void* block = size < hugePage ? ::operator new(size, std::nothrow) : largeBlock(size);
    if (block) markFree(block, size);
    return block;
}

void freeBlock(void* block, size_t size)
{
    // Poisoned memory stays poisoned once unmapped, wherever the address is mapped next.
    markUsed(block, size);
    if (size < hugePage) return ::operator delete(block);
    munmap(block, size);
}

thread_local GumboPool* threadPool = nullptr;

#if TOMELIO_HTML_POISON
// Blocks taken back, poisoned, oldest first, until they pass the bound and are freed.
class Quarantine {
public:
    void hold(void* block, size_t size)
    {
        markFree(block, size);
        const std::lock_guard lock(m_mutex);
        m_blocks.push_back({ block, size });
        m_bytes += size;
        while (m_bytes > bound) {
            freeBlock(m_blocks.front().first, m_blocks.front().second);
            m_bytes -= m_blocks.front().second;
            m_blocks.pop_front();
        }
    }

private:
    static constexpr size_t bound = size_t(256) << 20;
    std::mutex m_mutex;
    std::deque<std::pair<void*, size_t>> m_blocks;
    size_t m_bytes = 0;
};

Quarantine& quarantine()
{
    // Never destroyed: blocks may come back while the program ends.
    static auto* held = new Quarantine;
    return *held;
}
#endif

} // namespace

GumboPool::~GumboPool()
{
    reset();
    for (const Block& block : m_blocks)
        freeBlock(block.start, block.size);
}

void GumboPool::use(GumboOptions& options)
{
    options.allocator = &GumboPool::allocate;
    options.deallocator = &GumboPool::deallocate;
    options.userdata = this;
}

void* GumboPool::spareBlock()
{
    if (m_used == m_blocks.size() || m_blocks.back().size != blockSize) return nullptr;
    void* block = m_blocks.back().start;
    m_blocks.pop_back();
    return block;
}

void GumboPool::giveBack(void* block)
{
#if TOMELIO_HTML_POISON
    return quarantine().hold(block, blockSize);
#endif
    markFree(block, blockSize);
    m_blocks.push_back({ static_cast<char*>(block), blockSize });
    keepRoom();
}

void GumboPool::keepRoom()
{
    size_t bytes = 0;
    for (const Block& block : m_blocks)
        bytes += block.size;
    m_kept.growTo(qint64(bytes));
}

ParseBudget ParseBudget::forText(size_t bytes)
{
    ParseBudget budget;
    budget.bytes = std::min(maxBytes, baseBytes + bytesPerCharacter * bytes);
    budget.depth = maxDepth;
    budget.time = baseTime
        + std::chrono::nanoseconds(qint64(
            double(std::chrono::nanoseconds(timePerMegabyte).count()) * double(bytes) / double(1 << 20)));
    return budget;
}

namespace {

// The signal a parse's timer sends its thread when the processor time it may take is up.
int timeSignal()
{
    return SIGRTMIN + 5;
}

std::chrono::nanoseconds threadTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The pool whose parse the thread's timer times now.
thread_local GumboPool* t_timedPool = nullptr;

// A timer on the thread's own processor clock that signals the thread, made once for it.
class ThreadTimer {
public:
    ThreadTimer()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            struct sigaction action { };
            action.sa_handler = &GumboPool::timeUpSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaction(timeSignal(), &action, nullptr);
        });
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = timeSignal();
        event._sigev_un._tid = pid_t(syscall(SYS_gettid));
        m_made = timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &m_timer) == 0;
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    ~ThreadTimer()
    {
        if (m_made) timer_delete(m_timer);
    }
    void set(std::chrono::nanoseconds after)
    {
        if (!m_made) return;
        itimerspec when {};
        when.it_value.tv_sec = time_t(after.count() / 1'000'000'000);
        when.it_value.tv_nsec = long(after.count() % 1'000'000'000);
        timer_settime(m_timer, 0, &when, nullptr);
    }

private:
    timer_t m_timer {};
    bool m_made = false;
};

ThreadTimer& threadTimer()
{
    thread_local ThreadTimer timer;
    return timer;
}

} // namespace

void GumboPool::timeUpSignal(int)
{
    GumboPool* pool = t_timedPool;
    if (!pool) return;
    pool->m_timeUp = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // In the pool's own code the parse ends as that code returns to gumbo; in gumbo's, here.
    if (pool->m_inside) return;
    pool->m_overrun = Overrun::Time;
    GumboGuard::abandon();
}

void GumboPool::arm()
{
    if (m_budget.time == std::chrono::nanoseconds::max()) return;
    m_timeEnds = threadTime() + m_budget.time;
    ThreadTimer& timer = threadTimer();
    t_timedPool = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A parse that may take no time at all ends at once.
    timer.set(std::max(m_budget.time, std::chrono::nanoseconds(1)));
}

void GumboPool::disarm()
{
    if (t_timedPool != this) return;
    threadTimer().set(std::chrono::nanoseconds(0));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_timedPool = nullptr;
}

void GumboPool::beginParse(const ParseBudget& budget, ParseShare* share)
{
    ++m_parses;
    m_running = true;
    m_budget = budget;
    m_share = share;
    m_holding = 0;
    m_fresh = 0;
    m_peak = 0;
    m_peakDepth = 0;
    m_calls = 0;
    m_overrun = Overrun::None;
    m_timeUp = false;
    m_inside = false;
    m_timeEnds = std::chrono::nanoseconds::max();
    m_openElements = nullptr;
    m_state = nullptr;
    m_recent = {};
    m_frees = 0;
    if (m_share) m_shareRunning.emplace(m_share);
    // The thread holds a share now, so this takes room without waiting for it.
    if (this == threadPool && !m_kept.bytes()) m_kept = ParseShare(1);
    arm();
}

Overrun GumboPool::parsed()
{
    disarm();
    m_running = false;
    m_inside = false;
    m_openElements = nullptr;
    m_shareRunning.reset();
    m_share = nullptr;
    return m_overrun;
}

void GumboPool::end(Overrun why)
{
    m_overrun = why;
    GumboGuard::abandon();
    std::abort(); // a bounded parse runs guarded
}

void GumboPool::take(size_t bytes)
{
    if (m_timeUp) end(Overrun::Time);
    m_holding += bytes;
    if (m_holding > m_peak) {
        m_peak = m_holding;
        if (m_peak > m_budget.bytes) end(Overrun::Memory);
    }
    // Room for the memory it took from the system, and a quarter more: blocks kept from the parses
    // before it on the thread hold room of their own.
    if (m_share && qint64(m_fresh) > m_share->bytes())
        m_share->growTo(qint64(m_fresh) + qint64(m_fresh / 4) + (qint64(1) << 20));
    if (m_openElements) {
        const unsigned depth = *m_openElements;
        if (depth > m_peakDepth) {
            m_peakDepth = depth;
            if (depth > m_budget.depth) end(Overrun::Depth);
        }
    }
    if ((++m_calls & 1023) == 0) {
        if (ReadingStop::requested()) end(Overrun::Stopped);
        // Should the timer's signal not come (a thread that blocks it), its clock is read now and then.
        if (m_timeEnds != std::chrono::nanoseconds::max() && threadTime() > m_timeEnds) end(Overrun::Time);
    }
}

void GumboPool::findOpenElements(char* piece, size_t size)
{
    // gumbo makes its parser state among its first pieces, then its text buffer, the stack of open
    // elements (room for 10) and the list of formatting elements (room for 5); when the piece after
    // those is asked for, both lists are in the state. Found only where all of that holds, with
    // nothing freed in between.
    const auto [state, stateSize] = m_recent[0];
    const auto [stack, stackSize] = m_recent[2];
    const auto [list, listSize] = m_recent[3];
    if (state && stateSize >= 48 && stackSize == 10 * sizeof(void*) && listSize == 5 * sizeof(void*)
        && m_recentFrees[0] == m_frees) {
        void* stackData = nullptr;
        void* listData = nullptr;
        unsigned counts[4];
        std::memcpy(&stackData, state + 8, sizeof stackData);
        std::memcpy(counts, state + 16, sizeof(unsigned) * 2);
        std::memcpy(&listData, state + 24, sizeof listData);
        std::memcpy(counts + 2, state + 32, sizeof(unsigned) * 2);
        if (stackData == stack && listData == list && counts[0] == 0 && counts[1] == 10 && counts[2] == 0
            && counts[3] == 5) {
            m_openElements = reinterpret_cast<const unsigned*>(state + 16);
            m_state = state;
            return;
        }
    }
    std::move(m_recent.begin() + 1, m_recent.end(), m_recent.begin());
    std::move(m_recentFrees.begin() + 1, m_recentFrees.end(), m_recentFrees.begin());
    m_recent.back() = { piece, size };
    m_recentFrees.back() = m_frees;
}

bool GumboPool::endParse()
{
    if (--m_parses > 0) return false;
    reset();
    return true;
}

void* GumboPool::allocate(void* userdata, size_t size)
{
    auto& pool = *static_cast<GumboPool*>(userdata);
    // gumbo keeps pointers and integers: 8-byte steps align them all.
    const size_t total = std::max<size_t>(16, (size + header + 7) & ~size_t(7));
    if (!pool.m_running) return pool.place(size, total);
    pool.enter();
    // A piece freed before and used again takes no more memory; one from a block or from malloc
    // does.
    pool.take(total <= largest && pool.m_free[total / 8] ? 0 : total);
    void* piece = pool.place(size, total);
    if (!pool.m_openElements && pool.m_calls < 64) pool.findOpenElements(static_cast<char*>(piece), size);
    pool.leave();
    return piece;
}

void GumboPool::enter()
{
    m_inside = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void GumboPool::leave()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_inside = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (m_timeUp) end(Overrun::Time);
}

void* GumboPool::place(size_t size, size_t total)
{
    GumboPool& pool = *this;
    // Where the next piece may start, past this one's red zone.
    const size_t step = total + redZone;
    char* p = nullptr;
    // Larger blocks, a wide element's children above all, come from the blocks too while they
    // are small beside them; they are taken back only with the rest.
    if (total > largest && total <= pool.m_blockSize / 8) {
        if (size_t(pool.m_end - pool.m_next) < step) pool.nextBlock();
        if (size_t(pool.m_end - pool.m_next) >= step) {
            p = pool.m_next;
            pool.m_next += step;
            markUsed(p, total);
            *reinterpret_cast<size_t*>(p) = total;
            return p + header;
        }
    }
    if (total > largest) {
        auto* large = static_cast<Large*>(std::malloc(sizeof(Large) + size));
        if (!large) std::abort(); // gumbo cannot go on without memory
        if (pool.m_running) pool.m_fresh += total;
        *large = { nullptr, pool.m_large, total, 0 };
        if (pool.m_large) pool.m_large->prev = large;
        pool.m_large = large;
        return large + 1;
    }
    const size_t sizeClass = total / 8;
    if (void* reused = pool.m_free[sizeClass]) {
        p = static_cast<char*>(reused);
        markUsed(p, total);
        pool.m_free[sizeClass] = *reinterpret_cast<void**>(p + header);
    } else {
        if (size_t(pool.m_end - pool.m_next) < step) pool.nextBlock();
        p = pool.m_next;
        pool.m_next += step;
        markUsed(p, total);
    }
    *reinterpret_cast<size_t*>(p) = sizeClass;
    return p + header;
}

void GumboPool::deallocate(void* userdata, void* ptr)
{
    if (!ptr) return;
    auto& pool = *static_cast<GumboPool*>(userdata);
    if (!pool.m_running) return pool.release(ptr);
    pool.enter();
    pool.release(ptr);
    pool.leave();
}

void GumboPool::release(void* ptr)
{
    char* p = static_cast<char*>(ptr) - header;
    const size_t sizeClass = *reinterpret_cast<size_t*>(p);
    if (m_running) {
        // Only memory from malloc goes back; a piece in the blocks stays the pool's until it is
        // reset, held by the parse whether it is used again or not.
        if (sizeClass == 0) {
            const size_t size = (static_cast<Large*>(ptr) - 1)->size;
            m_holding -= std::min(m_holding, size);
            m_fresh -= std::min(m_fresh, size);
        }
        ++m_frees;
        if (ptr == m_state) m_openElements = nullptr;
    }
    if (sizeClass == 0) return freeLarge(static_cast<Large*>(ptr) - 1);
    if (sizeClass > largest / 8) return markFree(p, sizeClass);
#if TOMELIO_HTML_POISON
    // Not handed out again while the parse runs, so that a read of it is reported.
    return markFree(p, sizeClass * 8);
#endif
    *reinterpret_cast<void**>(ptr) = m_free[sizeClass];
    m_free[sizeClass] = p;
    markFree(p, sizeClass * 8);
}

void GumboPool::freeLarge(Large* large)
{
    (large->prev ? large->prev->next : m_large) = large->next;
    if (large->next) large->next->prev = large->prev;
    std::free(large);
}

void GumboPool::nextBlock()
{
    if (m_used == m_blocks.size()) {
        const size_t size = std::min(blockSize, std::max(firstBlockSize, m_usedBytes));
        void* block = freshBlock(size);
        if (!block) std::abort(); // gumbo cannot go on without memory
        m_blocks.push_back({ static_cast<char*>(block), size });
        if (m_running) m_fresh += size;
    }
    const Block& block = m_blocks[m_used++];
    m_next = block.start;
    m_end = block.start + block.size;
    m_blockSize = block.size;
    m_usedBytes += block.size;
}

void GumboPool::reset()
{
    while (m_large)
        freeLarge(m_large);
    m_free.fill(nullptr);
#if TOMELIO_HTML_POISON
    // The next parse gets fresh blocks; these wait, poisoned.
    for (size_t i = 0; i < m_used; ++i)
        quarantine().hold(m_blocks[i].start, m_blocks[i].size);
    m_blocks.erase(m_blocks.begin(), m_blocks.begin() + std::ptrdiff_t(m_used));
#else
    for (size_t i = 0; i < m_used; ++i)
        markFree(m_blocks[i].start, m_blocks[i].size);
#endif
    m_used = 0;
    m_usedBytes = 0;
    m_next = m_end = nullptr;
    m_blockSize = 0;
    keepRoom();
}

namespace {

struct ParseRoom {
    std::mutex mutex;
    std::condition_variable freed;
    qint64 taken = 0;
    int waiting = 0;
    // The parses that run now, oldest first, and those of them that wait for room.
    std::set<quint64> running;
    std::set<quint64> runningWaiting;
    quint64 nextRunning = 1;
    // The thread that took room past the whole, while what is taken is past it.
    const void* over = nullptr;

    // Whether a parse that runs and does not wait could give room back: one that runs ends within
    // its own bounds. Room held by a parse that has ended, its tree kept, may never come back.
    bool mayGiveBack() const { return running.size() > runningWaiting.size(); }
};

ParseRoom& parseRoom()
{
    static auto* room = new ParseRoom;
    return *room;
}

// Waits until `fits` while a running parse could give room back; once none could, the oldest
// waiting parse goes on (one waiting to start, once no parse runs), so that the others wait for it
// in turn. Whether it went on without room. `self` is the waiting share's place among the running
// parses, 0 where it runs none.
template <typename Fits>
bool waitForRoom(ParseRoom& room, std::unique_lock<std::mutex>& lock, quint64 self, Fits fits)
{
    ++room.waiting;
    if (self) {
        room.runningWaiting.insert(self);
        // The others judge again: this one gives nothing back while it waits.
        room.freed.notify_all();
    }
    bool past = false;
    while (!fits()) {
        if (!room.mayGiveBack() && (self ? *room.runningWaiting.begin() == self : room.running.empty())) {
            past = true;
            break;
        }
        room.freed.wait(lock);
    }
    if (self) room.runningWaiting.erase(self);
    --room.waiting;
    return past;
}

} // namespace

// The shares a thread took; guarded by the room's mutex.
struct ParseShare::Holder {
    int shares = 0;
};

std::shared_ptr<ParseShare::Holder> ParseShare::thisThread()
{
    thread_local const auto holder = std::make_shared<Holder>();
    return holder;
}

qint64 ParseShare::forText(qint64 bytes)
{
    // What a page of plain paragraphs holds as it is parsed, about; a denser one grows its share.
    return std::min(totalBytes, (qint64(1) << 20) + 16 * std::max<qint64>(0, bytes));
}

ParseShare::ParseShare(qint64 bytes)
    : m_bytes(std::clamp<qint64>(bytes, 1, totalBytes))
    , m_holder(thisThread())
{
    ParseRoom& room = parseRoom();
    std::unique_lock lock(room.mutex);
    // A thread that holds a share goes on: it may be what the others wait for.
    if (m_holder->shares == 0)
        waitForRoom(room, lock, 0, [&] { return room.taken == 0 || room.taken + m_bytes <= totalBytes; });
    room.taken += m_bytes;
    ++m_holder->shares;
}

ParseShare::ParseShare(ParseShare&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, 0))
    , m_holder(std::move(other.m_holder))
    , m_running(std::exchange(other.m_running, 0))
{
}

ParseShare& ParseShare::operator=(ParseShare&& other) noexcept
{
    if (this != &other) {
        ParseShare gone(std::move(*this));
        m_bytes = std::exchange(other.m_bytes, 0);
        m_holder = std::move(other.m_holder);
        m_running = std::exchange(other.m_running, 0);
    }
    return *this;
}

ParseShare::~ParseShare()
{
    if (!m_holder) return;
    ParseRoom& room = parseRoom();
    {
        const std::lock_guard lock(room.mutex);
        room.taken -= m_bytes;
        // Counted off the thread that took it, wherever it ends.
        --m_holder->shares;
        if (m_running) room.running.erase(m_running);
        if (room.taken <= totalBytes || (room.over == m_holder.get() && m_holder->shares == 0))
            room.over = nullptr;
    }
    room.freed.notify_all();
}

ParseShare::Running::Running(ParseShare* share)
{
    if (!share || !share->m_holder || share->m_running) return;
    m_share = share;
    ParseRoom& room = parseRoom();
    const std::lock_guard lock(room.mutex);
    m_share->m_running = room.nextRunning++;
    room.running.insert(m_share->m_running);
}

ParseShare::Running::~Running()
{
    if (!m_share || !m_share->m_running) return;
    ParseRoom& room = parseRoom();
    {
        const std::lock_guard lock(room.mutex);
        room.running.erase(std::exchange(m_share->m_running, 0));
    }
    room.freed.notify_all();
}

void ParseShare::growTo(qint64 bytes)
{
    if (!m_holder || bytes <= m_bytes) return;
    ParseRoom& room = parseRoom();
    std::unique_lock lock(room.mutex);
    const qint64 more = bytes - m_bytes;
    // Past the room, one thread at a time: the one that is there already, or else the oldest
    // running parse, which never waits, so that the parses that run always end; or, once no
    // running parse could give room back, the oldest of those that wait.
    const auto mayPass = [&] {
        return room.over == m_holder.get()
            || (!room.over && !room.running.empty() && *room.running.begin() == m_running);
    };
    const bool past = waitForRoom(
        room, lock, m_running, [&] { return room.taken + more <= totalBytes || !m_running || mayPass(); });
    room.taken += more;
    m_bytes = bytes;
    if (room.taken > totalBytes && (!room.over || past)) room.over = m_holder.get();
}

int ParseShare::waiting()
{
    ParseRoom& room = parseRoom();
    const std::lock_guard lock(room.mutex);
    return room.waiting;
}

GumboPool* sharedPool()
{
    return threadPool;
}

void* documentBlock(size_t size)
{
    if (size == GumboPool::blockSize && threadPool) {
        if (void* block = threadPool->spareBlock()) return block;
    }
    void* block = freshBlock(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void releaseDocumentBlock(void* block, size_t size)
{
#if TOMELIO_HTML_POISON
    return quarantine().hold(block, size);
#endif
    if (size == GumboPool::blockSize && threadPool) return threadPool->giveBack(block);
    freeBlock(block, size);
}

} // namespace HtmlMemory

HtmlDocument::SharedParserMemory::SharedParserMemory()
{
    if (HtmlMemory::threadPool) return;
    HtmlMemory::threadPool = new HtmlMemory::GumboPool;
    m_owner = true;
}

HtmlDocument::SharedParserMemory::~SharedParserMemory()
{
    if (!m_owner) return;
    delete HtmlMemory::threadPool;
    HtmlMemory::threadPool = nullptr;
}
