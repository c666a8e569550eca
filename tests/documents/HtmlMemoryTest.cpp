#include "core/html/HtmlMemory.h"
#include "core/html/HtmlDocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {

// Reads a byte the way a stale pointer would.
void readByte(const void* at)
{
    [[maybe_unused]] const char byte = *static_cast<const volatile char*>(at);
}

// gumbo's calls into a pool.
struct Parse {
    HtmlMemory::GumboPool pool;
    GumboOptions options = kGumboDefaultOptions;
    Parse()
    {
        pool.use(options);
        pool.beginParse();
    }
    void* allocate(size_t size) { return options.allocator(options.userdata, size); }
    void deallocate(void* p) { options.deallocator(options.userdata, p); }
};

} // namespace

// Memory the pools hold but have not handed out is poisoned for AddressSanitizer: reading what a
// parse freed, or a node of a document that has ended, is reported rather than read as if it were
// still there.
TEST(HtmlMemoryDeathTest, ReadingWhatThePoolsTookBackIsReported)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only AddressSanitizer builds see poisoned memory";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::function<void()> read;
    } cases[] = {
        { "a small block gumbo freed",
            [] {
                Parse parse;
                void* p = parse.allocate(40);
                parse.deallocate(p);
                readByte(p);
            } },
        { "a larger block gumbo freed, kept until the parse ends",
            [] {
                Parse parse;
                parse.allocate(16);
                void* p = parse.allocate(6000);
                parse.deallocate(p);
                readByte(p);
            } },
        { "a block gumbo never freed, once the parse has ended",
            [] {
                Parse parse;
                void* p = parse.allocate(40);
                parse.pool.endParse();
                readByte(p);
            } },
        { "a node of a large document that has ended, its block back with the shared pool",
            [] {
                const HtmlDocument::SharedParserMemory memory;
                auto doc = HtmlDocument::parse(u"<p>"_qs + u"<i>a</i>"_qs.repeated(60'000) + u"</p>"_qs);
                ASSERT_TRUE(doc);
                const HtmlElement* last = (*doc)->createElement(u"b"_qs, HtmlElement::Namespace::Html);
                doc->reset();
                readByte(last);
            } },
        { "a node of a document that has ended, its block since used by the next parse",
            [] {
                const HtmlDocument::SharedParserMemory memory;
                const QString large = u"<p>"_qs + u"<i>a</i>"_qs.repeated(60'000) + u"</p>"_qs;
                auto doc = HtmlDocument::parse(large);
                ASSERT_TRUE(doc);
                const HtmlElement* last = (*doc)->createElement(u"b"_qs, HtmlElement::Namespace::Html);
                doc->reset();
                auto next = HtmlDocument::parse(large);
                ASSERT_TRUE(next);
                readByte(last);
            } },
        { "a child list kept across its growth",
            [] {
                auto doc = HtmlDocument::parse(u"<p>a</p>"_qs);
                ASSERT_TRUE(doc);
                HtmlElement* body = (*doc)->body();
                const HtmlNode* const* before = body->childNodeVector().data();
                for (int i = 0; i < 8; ++i)
                    body->insertBefore((*doc)->createText(u"t"_qs), nullptr);
                readByte(before);
            } },
        { "a child list replaced as a whole",
            [] {
                auto doc = HtmlDocument::parse(u"<p>a</p><p>b</p>"_qs);
                ASSERT_TRUE(doc);
                HtmlElement* body = (*doc)->body();
                const auto children = body->childNodeVector();
                const HtmlNode* const* before = children.data();
                body->setChildNodes({ children.rbegin(), children.rend() });
                readByte(before);
            } },
        { "one past the end of a child list",
            [] {
                auto doc = HtmlDocument::parse(u"<p>a</p><p>b</p><p>c</p>"_qs);
                ASSERT_TRUE(doc);
                const auto children = (*doc)->body()->childNodeVector();
                readByte(children.data() + children.size());
            } },
        { "one past the end of a piece gumbo was given",
            [] {
                Parse parse;
                auto* p = static_cast<char*>(parse.allocate(40));
                parse.allocate(40);
                readByte(p + 40);
            } },
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.read(), "use-after-poison") << c.what;
}

// Parses on many threads together take no more than the shared room: one that would pass it waits
// until room is given back, unless its thread holds a share already and may be what others wait for.
TEST(ParseShare, ParsesOnOtherThreadsWaitForRoom)
{
    const qint64 wholeRoom = HtmlMemory::ParseShare::totalBytes / HtmlMemory::ParseShare::bytesPerElement;
    {
        const HtmlMemory::ParseShare first(wholeRoom);
        const HtmlMemory::ParseShare again(wholeRoom);
    }
    std::optional<HtmlMemory::ParseShare> held(std::in_place, wholeRoom / 2 + 1);
    std::atomic<bool> started = false;
    std::atomic<bool> taken = false;
    std::thread other([&] {
        started = true;
        const HtmlMemory::ParseShare share(wholeRoom / 2 + 1);
        taken = true;
    });
    while (!started || (HtmlMemory::ParseShare::waiting() == 0 && !taken))
        std::this_thread::yield();
    EXPECT_FALSE(taken);
    held.reset();
    other.join();
    EXPECT_TRUE(taken);
    // Shares that fit together are taken side by side.
    const HtmlMemory::ParseShare a(wholeRoom / 2);
    std::thread second([&] { const HtmlMemory::ParseShare b(wholeRoom / 2); });
    second.join();
}
