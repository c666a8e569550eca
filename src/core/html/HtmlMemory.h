#pragma once
// Memory for parsed HTML: the pool gumbo parses in, and the blocks documents keep their nodes in.
// In sanitizer builds, memory that is not handed out is poisoned, so that reading a node after its
// document or its parse has gone is reported.
#include <gumbo.h>
#include <sanitizer/asan_interface.h>

#include <QtGlobal>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TOMELIO_HTML_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOMELIO_HTML_POISON 1
#endif
#endif
#ifndef TOMELIO_HTML_POISON
#define TOMELIO_HTML_POISON 0
#endif

#if defined(__SANITIZE_THREAD__)
#define TOMELIO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOMELIO_THREAD_SANITIZER 1
#endif
#endif
#ifndef TOMELIO_THREAD_SANITIZER
#define TOMELIO_THREAD_SANITIZER 0
#endif
// The undefined behaviour sanitizer, and libFuzzer's coverage, have no macro of their own: the
// build names them.
#ifndef TOMELIO_UNDEFINED_SANITIZER
#define TOMELIO_UNDEFINED_SANITIZER 0
#endif
#ifndef TOMELIO_FUZZ_COVERAGE
#define TOMELIO_FUZZ_COVERAGE 0
#endif

namespace HtmlMemory {

// In sanitizer builds, each piece handed out is followed by room that stays poisoned, so that a
// read past its end is reported; and memory taken back waits a while before it is handed out
// again, so that a read after it went is reported rather than landing in its next user's data.
inline constexpr size_t redZone = TOMELIO_HTML_POISON ? 16 : 0;

// Marks memory as handed out, or as free, for AddressSanitizer; nothing in other builds.
inline void markUsed(const void* data, size_t size)
{
    ASAN_UNPOISON_MEMORY_REGION(data, size);
}
inline void markFree(const void* data, size_t size)
{
    ASAN_POISON_MEMORY_REGION(data, size);
}

// A share of the memory that parses and their trees may take at once, held while they live: parses
// on many threads wait for room rather than each take what one may. A share starts from a little
// for its text and grows with what its parse and its tree really hold. A thread that holds a share
// already never waits to take another; a running parse that grows past the room waits, but for the
// oldest running one when no other thread holds room past the whole, so that at most one thread
// does at a time and the parses that run always end. A parse waits only while another that runs
// and does not wait could give room back: once none could, the oldest waiting one goes on, and
// none waits for room held by trees kept by threads that may be waiting for it.
class ParseShare {
public:
    ParseShare() = default;
    // A share of `bytes` to start with.
    explicit ParseShare(qint64 bytes);
    ParseShare(const ParseShare&) = delete;
    ParseShare& operator=(const ParseShare&) = delete;
    ParseShare(ParseShare&& other) noexcept;
    ParseShare& operator=(ParseShare&& other) noexcept;
    ~ParseShare();

    // What a parse of a text of `bytes` starts with.
    static qint64 forText(qint64 bytes);
    // The room all parses share.
    static constexpr qint64 totalBytes = qint64(640) << 20;
    // How many threads wait for room now.
    static int waiting();
    qint64 bytes() const { return m_bytes; }

    // Takes more room, to `bytes`, for a parse that holds more than was thought: waits while it
    // does not fit and another parse that runs could give room back.
    void growTo(qint64 bytes);

    // While one lives, the share's parse counts as running, its tree's building with it.
    class Running {
    public:
        explicit Running(ParseShare* share);
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running();

    private:
        ParseShare* m_share = nullptr;
    };

private:
    struct Holder;
    static std::shared_ptr<Holder> thisThread();
    qint64 m_bytes = 0;
    // The thread that took it, which does not wait for room while it holds one.
    std::shared_ptr<Holder> m_holder;
    // While its parse runs, its place among the running ones; 0 otherwise.
    quint64 m_running = 0;
};

// What one parse may build, and the processor time it may take, in proportion to the text it
// reads, counted where gumbo takes its memory and on its own thread's clock: a parse that passes
// them is ended there, whatever its markup looks like and however busy the machine is.
struct ParseBudget {
    // The memory gumbo holds at once.
    size_t bytes = std::numeric_limits<size_t>::max();
    // The elements open at once, where the parser's stack of them is found.
    unsigned depth = std::numeric_limits<unsigned>::max();
    // The processor time of the parse's thread while it parses; waits for room are not in it.
    std::chrono::nanoseconds time = std::chrono::nanoseconds::max();

    // About what gumbo takes for the densest real markup, an element every three characters, with
    // room to spare: a real page takes a tenth of it.
    static constexpr size_t bytesPerCharacter = 512;
    static constexpr size_t baseBytes = size_t(8) << 20;
    // What any one parse may take.
    static constexpr size_t maxBytes = size_t(512) << 20;
    // The parser works on each tag through the elements open around it: past these it is ended.
    static constexpr unsigned maxDepth = 1024;
    // Real markup parses at several megabytes a second of processor time; markup that makes the
    // parser compare the same elements and attributes over and over runs far slower, and is ended.
    // Each sanitizer, and the coverage a fuzzer follows, slows the code they instrument, the
    // pool's and the tree's, by about its own factor: a page refused in one build is refused in
    // every build.
    static constexpr int slowdown = (TOMELIO_HTML_POISON ? 4 : 1) * (TOMELIO_THREAD_SANITIZER ? 8 : 1)
        * (TOMELIO_UNDEFINED_SANITIZER ? 2 : 1) * (TOMELIO_FUZZ_COVERAGE ? 2 : 1);
    static constexpr std::chrono::milliseconds baseTime { 200 * slowdown };
    static constexpr std::chrono::milliseconds timePerMegabyte { 2000 * slowdown };
    static ParseBudget forText(size_t bytes);
};

// Why a parse was ended before gumbo finished it.
enum class Overrun : std::uint8_t { None, Memory, Depth, Time, Stopped };

// Memory for gumbo parses. gumbo allocates and frees a small block for nearly every tag, text
// and attribute, which glibc's malloc serves slowly, each page faulted in on its own. Here small
// blocks come from large ones, and a freed block is reused for one of its size.
// Once no parse's output lives in it, the pool takes all back at once and starts over in the same
// blocks: freeing an output node by node costs a good part of its parse.
// The pool counts what the running parse holds and how deep its elements are open, and ends the
// parse (GumboGuard::abandon) past its budget or when its reading asked to stop. Its processor
// time is kept by a timer on the thread's own clock, whose signal ends the parse wherever gumbo
// is, comparing attributes as much as allocating.
class GumboPool {
public:
    GumboPool() = default;
    GumboPool(const GumboPool&) = delete;
    GumboPool& operator=(const GumboPool&) = delete;
    ~GumboPool();

    void use(GumboOptions& options);

    // The pool's largest blocks, all of one size, are lent to documents for their nodes while no
    // parse uses them, and come back when those end: a parse then reuses the pages of the tree
    // before it, and a tree those of the parse it was built from.
    static constexpr size_t blockSize = size_t(4) << 20;
    void* spareBlock();
    void giveBack(void* block);

    // A parse starts, held to `budget`; what it holds grows `share`, where given, as it grows, and
    // the share runs while it does.
    void beginParse(const ParseBudget& budget = {}, ParseShare* share = nullptr);
    // gumbo is done with the parse that began last: its output alone stays. Why it was ended, if it
    // was.
    Overrun parsed();
    // Whether the output of the parse that ended went back with the rest; if not, it must be
    // freed node by node.
    bool endParse();

    // The most the running parse, or the last, held at once, and how deep its elements were open
    // (0 where the parser's stack was not found). What it holds is the memory it took from the
    // system for its pieces, the pieces it freed and that lie unused among them too.
    size_t peakBytes() const { return m_peak; }
    unsigned peakDepth() const { return m_peakDepth; }

private:
    // Blocks grow with what the parse has taken, from this size up to blockSize: a short chapter
    // touches little fresh memory, a long one is faulted in a few hundred times.
    static constexpr size_t firstBlockSize = size_t(64) << 10;
    // A block starts with its size class, 0 for a large one from malloc, which is preceded by the
    // links that keep it on the pool's list. A larger one in the blocks, kept until the pool is
    // reset, starts with its size instead, above any class.
    static constexpr size_t header = 8;
    static constexpr size_t largest = 4096;
    struct Large {
        Large* prev;
        Large* next;
        size_t size;
        size_t sizeClass;
    };
    struct Block {
        char* start;
        size_t size;
    };

    static void* allocate(void* userdata, size_t size);
    void* place(size_t size, size_t total);
    static void deallocate(void* userdata, void* ptr);
    void release(void* ptr);
    // Counts what a parse takes, and ends it past its bounds.
    void take(size_t bytes);
    void findOpenElements(char* piece, size_t size);
    [[noreturn]] void end(Overrun why);
    void arm();
    void disarm();
    // Around the pool's own work inside a parse, which the timer's signal does not break into.
    void enter();
    void leave();

public:
    // The timer's signal handler.
    static void timeUpSignal(int);

private:
    void freeLarge(Large* large);
    void nextBlock();
    void reset();
    // Holds room for the blocks it keeps, once a parse on the thread's shared pool took some.
    void keepRoom();

    std::array<void*, largest / 8 + 1> m_free {};
    std::vector<Block> m_blocks;
    size_t m_used = 0;
    size_t m_usedBytes = 0;
    char* m_next = nullptr;
    char* m_end = nullptr;
    size_t m_blockSize = 0;
    Large* m_large = nullptr;
    int m_parses = 0;
    // The room the thread's shared pool holds for the blocks it keeps between parses, which its
    // parses and their trees reuse; given back with the pool.
    ParseShare m_kept;

    // The running parse.
    bool m_running = false;
    ParseBudget m_budget;
    ParseShare* m_share = nullptr;
    std::optional<ParseShare::Running> m_shareRunning;
    size_t m_holding = 0;
    // What the running parse took from the system: blocks, and pieces from malloc it holds.
    size_t m_fresh = 0;
    size_t m_peak = 0;
    unsigned m_peakDepth = 0;
    unsigned m_calls = 0;
    Overrun m_overrun = Overrun::None;
    // Set by the timer's signal; while gumbo is in the pool's own code, the parse ends as it leaves.
    volatile bool m_timeUp = false;
    volatile bool m_inside = false;
    // The thread's processor time at which the parse's is up.
    std::chrono::nanoseconds m_timeEnds = std::chrono::nanoseconds::max();
    // The length of gumbo's stack of open elements, once found in its parser state: that state is
    // the piece gumbo fills with the two next but one (the stack's 10 entries, then the formatting
    // list's 5) as the parse starts.
    const unsigned* m_openElements = nullptr;
    const char* m_state = nullptr;
    std::array<std::pair<char*, size_t>, 4> m_recent {};
    std::array<unsigned, 4> m_recentFrees {};
    unsigned m_frees = 0;
};

// The pool of the thread's outermost HtmlDocument::SharedParserMemory; none outside one.
GumboPool* sharedPool();

// A block of `size` bytes for a document's nodes, all of it marked free; the shared pool's blocks
// serve those of its size while there is one.
void* documentBlock(size_t size);
void releaseDocumentBlock(void* block, size_t size);

} // namespace HtmlMemory
