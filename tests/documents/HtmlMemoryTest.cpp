#include "core/html/HtmlMemory.h"
#include "core/ReadingStop.h"
#include "core/html/GumboGuard.h"
#include "core/html/HtmlDocument.h"
#include "core/html/XhtmlSyntax.h"
#include "core/reader/ReaderHTML.h"
#include "core/web/ArticleExtractor.h"

#include "common/Patience.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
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
        { "a small block gumbo freed, after another of its size was asked for",
            [] {
                Parse parse;
                void* p = parse.allocate(40);
                parse.deallocate(p);
                parse.allocate(40);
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
// until a parse that runs gives room back, unless its thread holds a share already and may be what
// others wait for.
TEST(ParseShare, ParsesOnOtherThreadsWaitForRoom)
{
    const qint64 wholeRoom = HtmlMemory::ParseShare::totalBytes;
    {
        const HtmlMemory::ParseShare first(wholeRoom);
        const HtmlMemory::ParseShare again(wholeRoom);
    }
    std::optional<HtmlMemory::ParseShare> held(std::in_place, wholeRoom / 2 + 1);
    std::optional<HtmlMemory::ParseShare::Running> running(std::in_place, &*held);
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
    running.reset();
    held.reset();
    other.join();
    EXPECT_TRUE(taken);
    // Shares that fit together are taken side by side.
    const HtmlMemory::ParseShare a(wholeRoom / 2);
    std::thread second([&] { const HtmlMemory::ParseShare b(wholeRoom / 2); });
    second.join();
}

namespace {

// gumbo's parse of `html` as it stands, with no reading before it, in a pool held to `budget`.
struct BoundedParse {
    HtmlMemory::GumboPool pool;
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
    HtmlMemory::Overrun overrun = HtmlMemory::Overrun::None;
    BoundedParse(const QByteArray& html, const HtmlMemory::ParseBudget& budget)
    {
        options.max_errors = 0;
        pool.use(options);
        pool.beginParse(budget);
        output = GumboGuard::parse(&options, html.constData(), size_t(html.size()));
        overrun = pool.parsed();
    }
    ~BoundedParse()
    {
        if (!pool.endParse() && output) gumbo_destroy_output(&options, output);
    }
};

} // namespace

// The pool that gumbo takes its memory from bounds what any markup builds, counted as the parser
// builds it: nothing reads the text before, so no reading of it can be fooled.
TEST(GumboPool, EndsAParseThatBuildsMoreThanItsTextAllows)
{
    const auto budgetFor
        = [](const QByteArray& html) { return HtmlMemory::ParseBudget::forText(size_t(html.size())); };
    // An ordinary page of its size is far inside the bounds.
    const QByteArray ordinary = "<div class=\"story\">"
        + QByteArray("<p>Some words, <i>some</i> in <a href=\"#n\">links</a>.</p>\n").repeated(20'000)
        + "</div>";
    {
        const BoundedParse parse(ordinary, budgetFor(ordinary));
        EXPECT_EQ(parse.overrun, HtmlMemory::Overrun::None);
        ASSERT_NE(parse.output, nullptr);
        EXPECT_LT(parse.pool.peakBytes(), budgetFor(ordinary).bytes / 4);
        EXPECT_GT(parse.pool.peakDepth(), 2u);
    }
    // 500 formatting elements opened again in each of 1 000 paragraphs: half a million elements
    // from 15 KB.
    QByteArray reopening = "<p>";
    for (int k = 0; k < 500; ++k)
        reopening += "<b class=k" + QByteArray::number(k) + ">";
    reopening += "</p>" + QByteArray("<p>x</p>").repeated(1'000);
    const struct {
        const char* name;
        QByteArray html;
        HtmlMemory::Overrun overrun;
    } cases[] = {
        { "formatting opened again", reopening, HtmlMemory::Overrun::Memory },
        { "unclosed divs", QByteArray("<div>").repeated(10'000), HtmlMemory::Overrun::Depth },
        { "nested framesets", QByteArray("<frameset>").repeated(10'000), HtmlMemory::Overrun::Depth },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HtmlMemory::ParseBudget budget = budgetFor(c.html);
        const BoundedParse parse(c.html, budget);
        EXPECT_EQ(parse.output, nullptr);
        EXPECT_EQ(parse.overrun, c.overrun);
        EXPECT_LE(parse.pool.peakBytes(), budget.bytes + 4096);
        EXPECT_LE(parse.pool.peakDepth(), budget.depth + 1);
    }
    // Its time up, or its reading asked to stop, a parse ends too.
    HtmlMemory::ParseBudget late = budgetFor(ordinary);
    late.time = std::chrono::nanoseconds(0);
    EXPECT_EQ(BoundedParse(ordinary, late).overrun, HtmlMemory::Overrun::Time);
    const std::atomic<bool> stop = true;
    const ReadingStop::Scope scope(&stop);
    EXPECT_EQ(BoundedParse(ordinary, budgetFor(ordinary)).overrun, HtmlMemory::Overrun::Stopped);
}

// A parse's share of the room grows with what it really holds, whatever it was first thought to
// make, and goes back when it ends.
TEST(ParseShare, GrowsWithWhatTheParseHolds)
{
    QString reopening = u"<p>"_qs;
    for (int k = 0; k < 30; ++k)
        reopening += u"<b class=k%1>"_qs.arg(k);
    reopening += u"</p>"_qs + u"<p>x</p>"_qs.repeated(300);
    HtmlMemory::GumboPool pool;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    pool.use(options);
    const QByteArray html = reopening.toUtf8();
    HtmlMemory::ParseShare share(1);
    pool.beginParse(HtmlMemory::ParseBudget::forText(size_t(html.size())), &share);
    GumboOutput* output = GumboGuard::parse(&options, html.constData(), size_t(html.size()));
    EXPECT_EQ(pool.parsed(), HtmlMemory::Overrun::None);
    ASSERT_NE(output, nullptr);
    EXPECT_GE(share.bytes(), qint64(pool.peakBytes()));
    EXPECT_GT(share.bytes(), 1000 * qint64(sizeof(GumboNode)));
    pool.endParse();
}

// A share belongs to what it was taken for, not to a thread: ended on another thread, it leaves
// both threads to wait for room as any other; handed to another thread, that thread does not wait
// for ever for room it holds itself.
TEST(ParseShare, ASharePassedBetweenThreadsLeavesThemWaitingAsAny)
{
    using HtmlMemory::ParseShare;
    const qint64 wholeRoom = ParseShare::totalBytes;
    // On the calling thread, takes half the room while the whole is taken by a parse that runs on
    // another thread; whether it waited until that was given back.
    const auto waitsForRoom = [&] {
        std::optional<ParseShare> elsewhere;
        std::optional<ParseShare::Running> running;
        std::thread([&] {
            elsewhere.emplace(wholeRoom);
            running.emplace(&*elsewhere);
        }).join();
        std::atomic<bool> taken = false;
        std::atomic<bool> waited = false;
        std::thread releaser([&] {
            while (ParseShare::waiting() == 0 && !taken)
                std::this_thread::yield();
            waited = !taken;
            running.reset();
            elsewhere.reset();
        });
        {
            const ParseShare share(wholeRoom / 2);
            taken = true;
        }
        releaser.join();
        return bool(waited);
    };
    // Taken here, ended on another thread.
    std::optional<ParseShare> mine(std::in_place, 1);
    bool otherWaited = false;
    std::thread([&] {
        mine.reset();
        otherWaited = waitsForRoom();
    }).join();
    EXPECT_TRUE(otherWaited);
    EXPECT_TRUE(waitsForRoom());
    // Handed the share that fills the room, a thread still takes another.
    std::optional<ParseShare> handed(std::in_place, wholeRoom);
    std::thread([&] {
        const ParseShare more(wholeRoom / 2);
        handed.reset();
    }).join();
}

namespace {

std::chrono::nanoseconds threadTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Threads that keep the processors busy while it lives.
class Busy {
public:
    explicit Busy(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop)
                    std::this_thread::yield();
            });
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_threads;
};

// An attribute name of its own for each of `count`, short so that many fit in few bytes.
QString attributeNames(int count)
{
    QString names;
    for (int a = 0; a < count; ++a)
        names += u' ' + QString::number(a + 10, 36);
    return names;
}

// Formatting elements that carry the same many attributes and differ in the last, side by side
// in rounds that an object ends: each one opened is compared with every one before it in its
// round, attribute by attribute.
QString alikeFormatting(qsizetype bytes)
{
    const QString attributes = attributeNames(300);
    QString page;
    int k = 0;
    while (page.size() < bytes) {
        page += u"<object>"_qs;
        for (int i = 0; i < 500 && page.size() < bytes; ++i)
            page += u"<b"_qs + attributes + u" last=%1>x"_qs.arg(k++);
        page += u"</object>"_qs;
    }
    return page;
}

// One element whose every new attribute is compared with all before it.
QString manyAttributes(qsizetype bytes)
{
    return u"<p"_qs + attributeNames(int(bytes / 5)) + u">x</p>"_qs;
}

// Markup that a reading beside the parser takes as a comment to the end: a style element ended by
// a look-alike letter, then a comment opener inside it.
const QString blindingPrefix = u"<style>x</\u017Ftyle><!--</style>"_qs;

} // namespace

// Markup that makes the parser compare the same elements and attributes over and over costs far
// more processor time than its size: through every door it is refused within the time its size
// allows, on the parse's own clock, so that a busy machine gives the same verdict as an idle one,
// and a prefix that misleads a reading of the text beforehand changes nothing.
TEST(ParseBudget, MarkupThatMakesTheParserCompareIsBoundByItsOwnProcessorTime)
{
    using Door = std::function<bool(const QString&)>;
    const struct {
        const char* name;
        Door read; // whether it was read
    } doors[] = {
        { "page", [](const QString& html) { return HtmlDocument::parse(html).has_value(); } },
        { "article",
            [](const QString& html) {
                const auto article = ArticleExtractor::extract(html, QUrl(u"https://example.com/a"_qs));
                return article || article.error().kind() != ArticleError::Kind::tooComplex;
            } },
        { "chapter",
            [](const QString& html) {
                return !ReaderHTML::faithfulChapter(
                    html, QUrl::fromLocalFile(u"/book/c.xhtml"_qs), QUrl::fromLocalFile(u"/book/"_qs))
                            .tooLarge;
            } },
    };
    const struct {
        const char* name;
        QString (*page)(qsizetype);
    } families[] = { { "formatting alike", alikeFormatting }, { "many attributes", manyAttributes } };
    for (const auto& family : families) {
        for (const qsizetype size : { 96 << 10, 256 << 10 }) {
            const QString plain = u"<html><body>"_qs + family.page(size) + u"</body></html>"_qs;
            const QString blinded = u"<html><head>"_qs + blindingPrefix + u"</head><body>"_qs
                + family.page(size) + u"</body></html>"_qs;
            // However long the parse's thread waits for a processor, and whatever reading before it
            // is misled, the parse takes the time its size allows.
            const auto bound = 3 * HtmlMemory::ParseBudget::forText(size_t(blinded.toUtf8().size())).time
                + std::chrono::milliseconds(200);
            std::optional<bool> verdict;
            for (const auto& door : doors) {
                for (const QString* html : { &plain, &blinded }) {
                    SCOPED_TRACE(std::string(family.name) + ", " + std::to_string(size) + " bytes, "
                        + door.name + (html == &blinded ? ", blinded" : ""));
                    const bool busy = html == &blinded;
                    std::optional<Busy> others;
                    if (busy) others.emplace(1);
                    const auto before = threadTime();
                    const bool read = door.read(*html);
                    const auto spent = threadTime() - before;
                    EXPECT_LE(spent, bound);
                    if (!verdict) verdict = read;
                    EXPECT_EQ(read, *verdict);
                }
            }
        }
    }
}

namespace {

// The memory the process holds now.
qint64 residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    qint64 size = 0;
    qint64 resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The most the process held above what it held before, while `work` ran.
qint64 peakDuring(const std::function<void()>& work)
{
    const qint64 before = residentBytes();
    std::atomic<bool> done = false;
    qint64 peak = before;
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak, residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    done = true;
    watch.join();
    return std::max(peak, residentBytes()) - before;
}

} // namespace

// Chapters read side by side hold no more than the shared room, and what one holds past it, however
// little their text looks like it makes: each parse counts what it really takes as it grows, its
// tree too, the memory its thread keeps for the parses that check it holds room until it goes, and
// only one thread at a time takes room past the whole.
TEST(ParseShare, ChaptersReadSideBySideHoldTheRoomAndOneShareAtMost)
{
    if (TOMELIO_HTML_POISON) GTEST_SKIP() << "AddressSanitizer holds back what is freed, outside the room";
    // Ten formatting elements opened again in each of many paragraphs, after markup that a reading
    // beside the parser takes as a comment to the end.
    const QString page = blindingPrefix + u"<p><b><i><u><s><em><strong><small><big><tt>x</p>"_qs
        + u"<p>x</p>"_qs.repeated(45'000);
    const auto chapter = [&] {
        return ReaderHTML::faithfulChapter(
            page, QUrl::fromLocalFile(u"/book/c.xhtml"_qs), QUrl::fromLocalFile(u"/book/"_qs));
    };
    const qint64 alone = peakDuring([&] { EXPECT_FALSE(chapter().body.isEmpty()); });
    ASSERT_GT(alone * 8, HtmlMemory::ParseShare::totalBytes + alone);
    const qint64 together = peakDuring([&] {
        std::vector<std::thread> parses;
        for (int i = 0; i < 8; ++i)
            parses.emplace_back([&] { EXPECT_FALSE(chapter().body.isEmpty()); });
        for (std::thread& t : parses)
            t.join();
    });
    // With room to spare for what is not the parser's: the text, the page written from the tree.
    EXPECT_LE(together, HtmlMemory::ParseShare::totalBytes + alone + (qint64(64) << 20)) << alone;
}

namespace {

// Whether each of `threads` threads that parse `page` and keep their trees until all have parsed
// gets its verdict, a tree or a refusal for its size, within the patience.
bool allParseHoldingTheirTrees(int threads, const QString& page)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int parsed = 0;
        int ended = 0;
        bool refusedOtherwise = false;
    };
    // Shared with threads that may never end, which are left behind rather than joined.
    auto shared = std::make_shared<Shared>();
    auto text = std::make_shared<const QString>(page);
    for (int i = 0; i < threads; ++i) {
        std::thread([shared, text, threads] {
            auto doc = std::make_optional(HtmlDocument::parse(*text));
            // Parsed once more while the tree is kept, as the check of a chapter does.
            if (*doc) (void)HtmlDocument::parsedBodyHtml(text->toUtf8());
            std::unique_lock lock(shared->mutex);
            if (!*doc && doc->error().kind != HtmlError::Kind::TooLarge) shared->refusedOtherwise = true;
            ++shared->parsed;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return shared->parsed == threads; });
            lock.unlock();
            doc.reset();
            lock.lock();
            ++shared->ended;
            shared->changed.notify_all();
        }).detach();
    }
    std::unique_lock lock(shared->mutex);
    const bool ended = shared->changed.wait_for(
        lock, std::chrono::milliseconds(testsupport::patienceMs), [&] { return shared->ended == threads; });
    EXPECT_FALSE(shared->refusedOtherwise);
    if (!ended) ADD_FAILURE() << shared->parsed << " of " << threads << " parsed";
    return ended;
}

} // namespace

// Threads that each keep the tree they parsed until all have parsed, as one that checks a chapter
// keeps its tree while it parses again, all end: room kept by trees whose threads wait for another
// parse is not waited for, and of the parses that wait, one goes on once no running one could give
// room back.
TEST(ParseShare, ParsesWhoseThreadsKeepTheirTreesUntilAllHaveParsedAllEnd)
{
    // Ten formatting elements opened again in each of many paragraphs, after markup that a reading
    // beside the parser takes as a comment to the end; and a large table.
    const QString reopening = blindingPrefix + u"<p><b><i><u><s><em><strong><small><big><tt>x</p>"_qs
        + u"<p>x</p>"_qs.repeated(75'000);
    const QString table = u"<table>"_qs + u"<tr><td>x<td>y"_qs.repeated(75'000) + u"</table>"_qs;
    const struct {
        int threads;
        const QString& page;
    } cases[] = { { 3, reopening }, { 4, reopening }, { 8, table } };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.threads) + " threads, " + std::to_string(c.page.size()) + " characters");
        if (!allParseHoldingTheirTrees(c.threads, c.page)) return;
    }
}
