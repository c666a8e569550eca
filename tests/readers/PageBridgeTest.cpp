/*
 * Checks how ReaderPageBridge turns page positions into pages, which values from the page it
 * accepts, how it hands out chapters and how it writes script arguments, then runs its scripts in
 * a live ReaderWebView. The pure cases call static helpers directly. The chapter case drives a
 * real QWebChannel through a fake transport, as the page's script would. The live cases first wait
 * for a Reports entry, so the document is laid out before any script runs.
 */
#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/ReaderPageBridge.h"
#include "features/session/ReaderWebView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace readers;

namespace {

TEST(PageBridgeTest, fractionsBecomePages)
{
    // A NaN row checks that a fraction that is not a number falls to page 0 instead of producing
    // an undefined index.
    const double nan = std::nan("");
    // The rows amount to the fraction times the count, rounded down and clamped to the range 0 to
    // count − 1. For example, 0.55 of 10 gives 5.5, so page 5, and 0.05 gives 0.5, so page 0. A
    // fraction of 1, 5 or infinity clamps to 9, while −3 and NaN clamp to 0. A count of 0 gives
    // page 0 rather than −1.
    const struct {
        double fraction;
        qint64 count;
        qint64 page;
    } cases[] = {
        { 0, 10, 0 },
        { 0.05, 10, 0 },
        { 0.1, 10, 1 },
        { 0.55, 10, 5 },
        { 0.999, 10, 9 },
        { 1, 10, 9 },
        { 5, 10, 9 },
        { -3, 10, 0 },
        { nan, 10, 0 },
        { 0.7, 1, 0 },
        { 0.7, 0, 0 },
        { std::numeric_limits<double>::infinity(), 10, 9 },
    };
    // The fraction and count are streamed into the failure message so a failing row can be
    // identified.
    for (const auto& c : cases)
        EXPECT_EQ(ReaderPageBridge::page(c.fraction, c.count), c.page) << c.fraction << " of " << c.count;
}

// The first page a view does not show wholly is the one its far edge is in: never before the view's
// own page, never the end of the book before the view is there.
TEST(PageBridgeTest, theViewEndsInThePageItsFarEdgeIsIn)
{
    const double nan = std::nan("");
    // With a count of 10, an end of 0.45 gives 4, from 4.5 rounded down. A missing end, a NaN end,
    // or an end before the start (0.3 against 0.5) falls back to the view's own page. An end of 1
    // gives 10, one past the last page, only when the view starts at 1; from 0.9 it stays at 9.
    const struct {
        double fraction;
        std::optional<double> end;
        qint64 page;
    } cases[] = {
        { 0.2, 0.45, 4 },
        { 0.2, std::nullopt, 2 },
        { 0.5, 0.3, 5 },
        { 0.9, 1, 9 },
        { 1, 1, 10 },
        { 1, std::nullopt, 10 },
        { 0.2, nan, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReaderPageBridge::endPage(c.fraction, c.end, 10), c.page) << c.fraction;
}

// Only variants that already hold a number are accepted, as a double, int or qint64 converted to
// double. A numeric string, a bool, an empty variant and a list all give nullopt.
TEST(PageBridgeTest, onlyNumbersCount)
{
    EXPECT_EQ(ReaderPageBridge::number(QVariant(0.25)), 0.25);
    EXPECT_EQ(ReaderPageBridge::number(QVariant(1)), 1.0);
    EXPECT_EQ(ReaderPageBridge::number(QVariant(qint64(5))), 5.0);
    for (const QVariant& other :
        { QVariant(u"0.5"_qs), QVariant(true), QVariant(), QVariant(QVariantList { 1 }) })
        EXPECT_EQ(ReaderPageBridge::number(other), std::nullopt) << other.typeName();

    // ProgressChannel applies the same filter to what the page posts: "half" is dropped, so only
    // two fractions reach onFraction.
    ProgressChannel channel;
    QList<double> got;
    channel.onFraction = [&](double f) { got.append(f); };
    channel.postMessage(u"half"_qs);
    channel.postMessage(0.5);
    channel.postMessage(QVariant::fromValue(nullptr)); // NaN crosses as null
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], 0.5);
    // The null is not dropped like the string but arrives as NaN, which page() above turns into
    // page 0.
    EXPECT_TRUE(std::isnan(got[1]));
}

// The page's end of a web channel: what it sends goes in as messages, the answers are kept.
class PageEnd : public QWebChannelAbstractTransport {
public:
    // Holds every reply the channel sends, in order; the test clears it before each call so the
    // last entry is that call's answer.
    QList<QJsonObject> received;
    void sendMessage(const QJsonObject& message) override { received.append(message); }
};

// Chapter text is returned only for a whole-number index from 0 up to the chapter count minus one;
// every other argument gets an empty answer.
TEST(PageBridgeTest, chaptersAreHandedOutOnlyForWholeIndexesInsideTheBook)
{
    ChapterSource source;
    QList<ReaderHTML::BookChapter> chapters(2);
    chapters[0].content = u"zero"_qs;
    chapters[1].content = u"one"_qs;
    // The chapters are shared with the source as a list it cannot change.
    source.chapters = std::make_shared<const QList<ReaderHTML::BookChapter>>(chapters);
    QWebChannel channel;
    // "chapters" is the object name that each call message below must give.
    channel.registerObject(u"chapters"_qs, &source);
    PageEnd page;
    // Connecting the fake transport makes the channel send its replies through
    // PageEnd::sendMessage.
    channel.connectTo(&page);

    const double nan = std::nan("");
    // 1.0 counts as index 1 because it is whole, while 1.5 does not. Very large whole numbers,
    // strings (even "1"), bools, null and arrays all get nothing.
    const struct {
        QJsonValue index;
        QString content;
    } cases[] = {
        { 0, u"zero"_qs },
        { 1.0, u"one"_qs },
        { 2, {} },
        { -1, {} },
        { 1.5, {} },
        { 4294967296.0, {} },
        { 4294967297.0, {} },
        { nan, {} },
        { u"1"_qs, {} },
        { u"x"_qs, {} },
        { true, {} },
        { QJsonValue::Null, {} },
        { QJsonArray { 1 }, {} },
    };
    int id = 0;
    for (const auto& c : cases) {
        // The list is cleared first so the wait below sees only the reply to this call.
        page.received.clear();
        // As the page's script calls it: by name, with the argument as the page wrote it.
        emit page.messageReceived(
            QJsonObject { { u"type"_qs, 6 }, { u"object"_qs, u"chapters"_qs },
                { u"method"_qs, u"content"_qs }, { u"args"_qs, QJsonArray { c.index } }, { u"id"_qs, ++id } },
            &page);
        // The reply can come after the emit returns, so the test polls up to the patience limit
        // and prints the arguments as JSON on failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.received.isEmpty(); }, testsupport::patienceMs))
            << QJsonDocument(QJsonArray { c.index }).toJson().constData();
        // A missing or null "data" also reads as an empty string through toString, so a rejected
        // index passes whether the reply is empty or null.
        EXPECT_EQ(page.received.last().value(u"data"_qs).toString(), c.content)
            << QJsonDocument(QJsonArray { c.index }).toJson().constData();
    }
}

TEST(PageBridgeTest, scriptArgumentsAreWrittenSafely)
{
    // Numbers are written in their shortest exact form: 0.1 + 0.2 keeps all 17 digits, and 5e-05
    // stays in exponent form rather than being rounded to zero.
    EXPECT_EQ(ReaderPageBridge::decimal(0.25), u"0.25"_qs);
    EXPECT_EQ(ReaderPageBridge::decimal(5e-05), u"5e-05"_qs);
    EXPECT_EQ(ReaderPageBridge::decimal(0.1 + 0.2), u"0.30000000000000004"_qs);
    // Each script ends by passing null and a JSON array of its arguments. Quotes and backslashes
    // in strings are escaped, while "</script>" is left as it is.
    EXPECT_TRUE(ReaderPageBridge::textSizeScript(u"20.7px"_qs).endsWith(u"(null,[\"20.7px\",\"\"])"_qs));
    EXPECT_TRUE(ReaderPageBridge::spineJumpScript(u"a'\"\\b</script>"_qs, u""_qs)
                    .endsWith(u"(null,[\"a'\\\"\\\\b</script>\",\"\"])"_qs));
    EXPECT_TRUE(ReaderPageBridge::restoreScrollScript(5e-05, u"data-at-x"_qs, false)
                    .endsWith(u"(null,[5e-05,\"data-at-x\",false])"_qs));
}

// The chapter jump on a document with markers and repeated ids.
TEST(PageBridgeTest, spineJumpLandsOnTheRightElement)
{
    // Thirty filler paragraphs separate the headings, so the element at the top of the view tells
    // which one the jump reached.
    const QString filler = paragraphs(30, u"f"_qs);
    // Both chapters a and b hold an element with id "x". Chapter b also has an anchor found only
    // by its name, and an element whose id differs from its name. The last marker's name contains
    // an apostrophe and quotes, written as entities in the attribute.
    const QString body = uR"(<span data-spine="a.xhtml"></span><h2 data-k="a-x" id="x">a</h2>%1
<span data-spine="b.xhtml"></span><h2 data-k="b-top">b</h2>%1<h2 data-k="b-x" id="x">b x</h2>%1
<a data-k="b-named" name="named">n</a>%1<h2 data-k="b-idm" id="other" name="m">m</h2>%1
<span data-spine="it's &quot;c&quot;.xhtml"></span><h2 data-k="c-top">c</h2>%1%1)"_qs.arg(filler);
    Reports reports;
    ReaderWebView reader(body, 1.0, 10, 0, std::nullopt, reports.callback());
    reader.resize(700, 500);
    reader.show();
    // Any first report means the page has loaded and laid out before the jumps run.
    ASSERT_TRUE(reports.waitFor([](const Report&) { return true; }));
    QWebEnginePage* page = reader.webView()->page();
    // The first marked element at or below the top of the view.
    const QString atTop
        = u"(function(){var all=document.querySelectorAll('[data-k]');for(var i=0;i<all.length;i++)"
          "{if(all[i].getBoundingClientRect().top>-2)return all[i].dataset.k;}return '';})()"_qs;
    // Rows run in order, and the last one relies on it: with no matching marker and no fragment,
    // nothing moves, so the view stays at c-top where the row before left it.
    const struct {
        QString spine;
        QString fragment;
        QString lands;
    } cases[] = {
        { u"b.xhtml"_qs, u"x"_qs, u"b-x"_qs }, // the match after the chapter's marker, not a's
        { u"b.xhtml"_qs, u""_qs, u"b-top"_qs },
        { u"none.xhtml"_qs, u"x"_qs, u"a-x"_qs }, // no marker: the first match
        { u"b.xhtml"_qs, u"named"_qs, u"b-named"_qs },
        { u"b.xhtml"_qs, u"m"_qs, u"b-top"_qs }, // a set id hides the name
        { u"it's \"c\".xhtml"_qs, u""_qs, u"c-top"_qs },
        { u"none.xhtml"_qs, u""_qs, u"c-top"_qs }, // nothing moves
    };
    // Evaluating the script returns before scrolling settles, so the landing is polled instead of
    // read once.
    for (const auto& c : cases) {
        evaluate(page, ReaderPageBridge::spineJumpScript(c.spine, c.fragment));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return evaluate(page, atTop).toString() == c.lands; }, testsupport::patienceMs))
            << c.spine.toStdString() << "#" << c.fragment.toStdString() << " at "
            << evaluate(page, atTop).toString().toStdString();
    }
}

// A short document fits in the view and reports as page 9 of 10, since it is shown to its end.
// Changing the text size must leave it scrolled to 0.
TEST(PageBridgeTest, textSizeKeepsTheTopOfADocumentThatFits)
{
    Reports reports;
    ReaderWebView reader(u"<p>Short.</p>"_qs, 1.0, 10, 0, std::nullopt, reports.callback());
    reader.resize(700, 500);
    reader.show();
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r == Report { 9, 10 }; }));
    QWebEnginePage* page = reader.webView()->page();
    evaluate(page, ReaderPageBridge::textSizeScript(u"36.0px"_qs));
    EXPECT_EQ(
        evaluate(page, u"document.documentElement.style.getPropertyValue('--reader-size')"_qs).toString(),
        u"36px"_qs);
    EXPECT_EQ(evaluate(page, u"window.scrollY"_qs).toInt(), 0);
}

} // namespace
