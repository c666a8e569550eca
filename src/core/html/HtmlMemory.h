#pragma once
// Memory for parsed HTML: the pool gumbo parses in, and the blocks documents keep their nodes in.
// In sanitizer builds, memory that is not handed out is poisoned, so that reading a node after its
// document or its parse has gone is reported.
#include <gumbo.h>
#include <sanitizer/asan_interface.h>

#include <QtGlobal>

#include <array>
#include <cstddef>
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

// Memory for gumbo parses. gumbo allocates and frees a small block for nearly every tag, text
// and attribute, which glibc's malloc serves slowly, each page faulted in on its own. Here small
// blocks come from large ones, and a freed block is reused for one of its size.
// Once no parse's output lives in it, the pool takes all back at once and starts over in the same
// blocks: freeing an output node by node costs a good part of its parse.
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

    void beginParse() { ++m_parses; }
    // Whether the output of the parse that ended went back with the rest; if not, it must be
    // freed node by node.
    bool endParse();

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
        size_t sizeClass;
    };
    struct Block {
        char* start;
        size_t size;
    };

    static void* allocate(void* userdata, size_t size);
    static void deallocate(void* userdata, void* ptr);
    void freeLarge(Large* large);
    void nextBlock();
    void reset();

    std::array<void*, largest / 8 + 1> m_free {};
    std::vector<Block> m_blocks;
    size_t m_used = 0;
    size_t m_usedBytes = 0;
    char* m_next = nullptr;
    char* m_end = nullptr;
    size_t m_blockSize = 0;
    Large* m_large = nullptr;
    int m_parses = 0;
};

// A share of the memory that parses and their trees may take at once, held while they live: parses
// on many threads wait for room rather than each take what one may. One alone may take more than
// the whole; a thread that holds a share already never waits for another.
class ParseShare {
public:
    ParseShare() = default;
    // Room for a parse that makes `elements` elements.
    explicit ParseShare(qint64 elements);
    ParseShare(const ParseShare&) = delete;
    ParseShare& operator=(const ParseShare&) = delete;
    ParseShare(ParseShare&& other) noexcept;
    ParseShare& operator=(ParseShare&& other) noexcept;
    ~ParseShare();

    // What a parse and its tree take for each element, about.
    static constexpr qint64 bytesPerElement = 600;
    // The room all parses share.
    static constexpr qint64 totalBytes = qint64(640) << 20;
    // How many threads wait for room now.
    static int waiting();

private:
    qint64 m_bytes = 0;
};

// The pool of the thread's outermost HtmlDocument::SharedParserMemory; none outside one.
GumboPool* sharedPool();

// A block of `size` bytes for a document's nodes, all of it marked free; the shared pool's blocks
// serve those of its size while there is one.
void* documentBlock(size_t size);
void releaseDocumentBlock(void* block, size_t size);

} // namespace HtmlMemory
