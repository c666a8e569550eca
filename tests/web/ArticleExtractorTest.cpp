/*
 * Tests ArticleExtractor, which turns a page's HTML into an ArticleSnapshot: a title, a site line,
 * simplified reader HTML, plain text and a word count. Helpers build pages from filler paragraphs
 * of exact lengths so container scores land on chosen thresholds. A container is strong once its
 * paragraph text exceeds 200 characters; only then are short paragraphs, lists and quotes kept.
 * Pages with no readable text, or nested or expanded past the parser's bounds, come back as an
 * ArticleError whose kind and message say why.
 */
#include "core/web/ArticleExtractor.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Base URL for every extraction; relative image URLs resolve against it and its host stands in for
// a missing title or site name.
const QUrl source(QStringLiteral("https://news.example.com/story/1"));

// Text of exactly `length` characters made of four-letter words, without final punctuation.
QString filler(int length, QChar letter = u'w')
{
    // Builds four-letter words plus a space until long enough, then cuts to size; e.g. 7 gives
    // "wwww ww", and 5 gives "wwww " whose trailing space becomes a letter, "wwwww".
    QString text;
    while (text.size() < length)
        text += QString(4, letter) + u' ';
    text.truncate(length);
    if (text.endsWith(u' ')) text.back() = letter;
    return text;
}

QString page(const QString& body, const QString& head = QString())
{
    // Wraps body and optional head markup in a minimal HTML document.
    return QStringLiteral("<!doctype html><html><head>") + head + QStringLiteral("</head><body>") + body
        + QStringLiteral("</body></html>");
}

QString p(const QString& text)
{
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

// A strong article: enough paragraph text to pass the container threshold, then `inner`.
QString strongArticle(const QString& inner)
{
    // 250 characters of paragraph text clear the 200-character threshold, so short blocks inside
    // inner are judged by the strong rules.
    return QStringLiteral("<article>") + p(filler(250, u'z')) + inner + QStringLiteral("</article>");
}

ArticleSnapshot extractOk(const QString& html)
{
    // EXPECT rather than ASSERT: a failure is reported and an empty snapshot returned, so the
    // calling test carries on.
    const auto result = ArticleExtractor::extract(html, source);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
    return result.value_or(ArticleSnapshot {});
}

// The block lines of the reader HTML (after the title and site lines).
QStringList blockLines(const ArticleSnapshot& snapshot)
{
    // Reader HTML puts one block per line: the title heading first, then an optional "<p><em>"
    // site line.
    QStringList lines = snapshot.html.split(u'\n');
    lines.removeFirst(); // title
    if (!lines.isEmpty() && lines.first().startsWith(u"<p><em>")) lines.removeFirst();
    return lines;
}

TEST(ArticleExtractor, ContainerScoreThresholdAt200And201)
{
    const QString shortLine = QStringLiteral("Short but a real sentence.");
    // 200 characters of paragraph text leave the article weak; 201 make it strong.
    for (const auto& [total, strong] : { std::pair { 200, false }, std::pair { 201, true } }) {
        // The filler is sized so filler plus the 26-character short line totals exactly the
        // threshold being tested.
        const QString html = page(QStringLiteral("<article>") + p(filler(total - int(shortLine.size())))
            + p(shortLine) + QStringLiteral("<ul><li>item one</li></ul></article>"));
        const ArticleSnapshot snapshot = extractOk(html);
        // The short line and the list survive only in a strong container, while the long filler is
        // kept either way.
        EXPECT_EQ(snapshot.text.contains(shortLine), strong) << total;
        EXPECT_EQ(snapshot.html.contains(u"<ul>"), strong) << total;
        EXPECT_TRUE(snapshot.text.contains(filler(total - int(shortLine.size())))) << total;
    }
}

TEST(ArticleExtractor, BestContainerWinsAndTiesKeepTheFirst)
{
    struct Case {
        const char* name;
        QString body;
        QChar winner;
    };
    // Among candidates the highest score wins; on a tie the first one in document order is kept,
    // so an article placed after an equal main loses only if it comes later.
    const QList<Case> cases {
        { "larger article wins",
            QStringLiteral("<article>") + p(filler(250, u'a')) + QStringLiteral("</article><article>")
                + p(filler(300, u'b')) + QStringLiteral("</article>"),
            u'b' },
        { "equal articles: first wins",
            QStringLiteral("<article>") + p(filler(250, u'a')) + QStringLiteral("</article><article>")
                + p(filler(250, u'b')) + QStringLiteral("</article>"),
            u'a' },
        { "article beats main of equal score",
            QStringLiteral("<main>") + p(filler(250, u'm')) + QStringLiteral("</main><article>")
                + p(filler(250, u'a')) + QStringLiteral("</article>"),
            u'a' },
        { "class candidates count",
            QStringLiteral("<div class=\"post-content x\">") + p(filler(300, u'c'))
                + QStringLiteral("</div><article>") + p(filler(250, u'a')) + QStringLiteral("</article>"),
            u'c' },
    };
    for (const Case& c : cases) {
        const ArticleSnapshot snapshot = extractOk(page(c.body));
        const QStringList lines = blockLines(snapshot);
        // Only the winning container's paragraph should appear, so exactly one block line remains.
        ASSERT_EQ(lines.size(), 1) << c.name << " " << snapshot.html.toStdString();
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("<p>") + QString(4, c.winner))) << c.name;
    }
}

struct ParagraphCase {
    QString text;
    bool keptStrong;
    bool keptWeak;
};

TEST(ArticleExtractor, ShortParagraphRules)
{
    // Length 40 is too short and 41 is kept everywhere; shorter paragraphs survive only in strong
    // containers, and only when they end in sentence punctuation (a closing quote counts, a colon
    // doesn't) and have more than two words.
    const QList<ParagraphCase> cases {
        { filler(40), false, false },
        { QStringLiteral("Three small words."), true, false },
        { QStringLiteral("Two words!"), false, false },
        { QStringLiteral("Is this kept?"), true, false },
        { QStringLiteral("He said \u201Cgo now\u201D"), true, false },
        { QStringLiteral("He said \"go now\""), true, false },
        { QStringLiteral("Ends with a colon:"), false, false },
        { filler(41), true, true },
    };
    for (const ParagraphCase& c : cases) {
        // Strong case: the paragraph sits after 250 characters of article text.
        const ArticleSnapshot strong = extractOk(page(strongArticle(p(c.text))));
        EXPECT_EQ(strong.text.contains(c.text), c.keptStrong) << c.text.toStdString();
        // Weak: a body without candidates, padded with a long paragraph.
        const ArticleSnapshot weak = extractOk(page(p(filler(60, u'q')) + p(c.text)));
        EXPECT_EQ(weak.text.contains(c.text), c.keptWeak) << c.text.toStdString();
    }
}

TEST(ArticleExtractor, HeadingRules)
{
    // The title is "The story"; the test expects a first h1 differing only in spacing and case to
    // be dropped, a later h1 to be kept as h2, and a 201-character heading dropped while a
    // 200-character one is kept.
    const QString html = page(
        strongArticle(QStringLiteral(
                          "<h1>  THE   Story </h1><h3>Part one</h3><h1>The Story</h1><h6>Fine print</h6><h2>")
            + filler(201) + QStringLiteral("</h2><h4>") + filler(200) + QStringLiteral("</h4>")),
        QStringLiteral("<title>The story</title>"));
    const ArticleSnapshot snapshot = extractOk(html);
    // mid(1) skips the strong article's own filler paragraph.
    EXPECT_EQ(blockLines(snapshot).mid(1),
        (QStringList { "<h3>Part one</h3>", "<h2>The Story</h2>", "<h6>Fine print</h6>",
            "<h4>" + filler(200) + "</h4>" }));
}

TEST(ArticleExtractor, ListsQuotesAndNesting)
{
    struct Case {
        const char* name;
        QString inner;
        QStringList lines;
    };
    // Lists are merged or split only by kept blocks; nested lists and paragraphs flatten into the
    // outer item's text, a quote inside an item also appears as its own block, and a two-word
    // quote is dropped.
    const QList<Case> cases {
        { "one ordered list", "<ol><li>First item</li><li>Second item</li></ol>",
            { "<ol><li>First item</li><li>Second item</li></ol>" } },
        { "adjacent lists stay apart", "<ul><li>One item</li></ul><ul><li>Two item</li></ul>",
            { "<ul><li>One item</li></ul>", "<ul><li>Two item</li></ul>" } },
        { "skipped elements do not split a list",
            "<ul><li>One item</li><li>ab</li><p>no</p><li>Two item</li></ul>",
            { "<ul><li>One item</li><li>Two item</li></ul>" } },
        { "a kept paragraph splits a list",
            "<ul><li>One item</li></ul><p>Between the lists.</p><ul><li>Two item</li></ul>",
            { "<ul><li>One item</li></ul>", "<p>Between the lists.</p>", "<ul><li>Two item</li></ul>" } },
        { "nested items and paragraphs belong to the outer item",
            "<ul><li>Outer <ul><li>inner item</li></ul><p>Para inside the item.</p></li></ul>",
            { "<ul><li>Outer inner itemPara inside the item.</li></ul>" } },
        { "a quote inside an item is also its own quote",
            "<ul><li>Item <blockquote>quoted words here</blockquote></li></ul>",
            { "<ul><li>Item quoted words here</li></ul>",
                "<blockquote><p>quoted words here</p></blockquote>" } },
        { "paragraph in a quote is not taken alone",
            "<blockquote><p>Quoted paragraph that is long enough to stand alone.</p></blockquote>",
            { "<blockquote><p>Quoted paragraph that is long enough to stand alone.</p></blockquote>" } },
        { "two-word quote dropped", "<blockquote>Two words</blockquote>", {} },
    };
    for (const Case& c : cases) {
        // Each case's markup sits after the strong article's filler, so short items count under
        // the strong rules.
        const ArticleSnapshot snapshot = extractOk(page(strongArticle(c.inner)));
        EXPECT_EQ(blockLines(snapshot).mid(1), c.lines) << c.name << "\n" << snapshot.html.toStdString();
    }
}

TEST(ArticleExtractor, ListItemTextsJoinTheBodyText)
{
    const ArticleSnapshot snapshot
        = extractOk(page(strongArticle("<ol><li>First item</li><li>Second item</li></ol>")));
    // Every list item becomes its own block of the plain text, separated by blank lines like
    // paragraphs.
    EXPECT_TRUE(snapshot.text.endsWith(u"\n\nFirst item\n\nSecond item"));
}

TEST(ArticleExtractor, InlineMarkup)
{
    struct Case {
        QString inner;
        QString html;
    };
    // Links and spans are unwrapped, b/strong and i/cite normalised, bracketed or numeric sup
    // notes removed while letter sup content stays as text, and entities re-escaped; the comment
    // case expects "Kept  text" with two spaces while whitespace inside one text run collapses.
    const QList<Case> cases {
        { "A <a href=\"/x\">linked <span>word</span></a> here.", "A linked word here." },
        { "<b>Bold</b>, <strong>strong</strong>, <i>it</i> and <cite>Cited</cite>.",
            "<strong>Bold</strong>, <strong>strong</strong>, <em>it</em> and <em>Cited</em>." },
        { "Line one<br>line two and more.", "Line one<br>line two and more." },
        { "Noted fact<sup>[12]</sup> and more<sup>3</sup> and (<sup>(-4)</sup>) too.",
            "Noted fact and more and () too." },
        { "Squared x<sup>a</sup> and v<sup>2b</sup> here.", "Squared xa and v2b here." },
        { "Less &lt; and &amp; with \"quotes\" here.", "Less &lt; and &amp; with &quot;quotes&quot; here." },
        { "Kept <!-- comment --> text  with\n  spaces here.", "Kept  text with spaces here." },
    };
    for (const Case& c : cases) {
        const ArticleSnapshot snapshot = extractOk(page(strongArticle(p(c.inner))));
        // value(1) is the inner paragraph after the filler; value returns an empty string rather
        // than failing when the line is missing.
        EXPECT_EQ(blockLines(snapshot).value(1), p(c.html)) << c.inner.toStdString();
    }
}

TEST(ArticleExtractor, FurnitureIsNotArticleText)
{
    // nav, script and header content, however long, is not counted as article text, so the page
    // has nothing left.
    const QString html = page(QStringLiteral("<nav>") + p(filler(300))
        + QStringLiteral("</nav><script>var a = '") + filler(300) + QStringLiteral("';</script><header>")
        + p(filler(100)) + QStringLiteral("</header>"));
    const auto result = ArticleExtractor::extract(html, source);
    ASSERT_FALSE(result.has_value());
    // The error compares equal to emptyPage and carries the user-facing message checked next.
    EXPECT_EQ(result.error(), ArticleError::emptyPage());
    EXPECT_EQ(result.error().message(),
        QStringLiteral("Couldn't find readable article text on that page. It may need JavaScript, a login, "
                       "or a subscription."));
}

TEST(ArticleExtractor, TitleSiteAndImage)
{
    struct Case {
        const char* name;
        QString head;
        QString title;
        std::optional<QString> site;
        QString siteLine; // empty: none
        std::optional<QUrl> image;
    };
    // og title is preferred, twitter title used when og is blank, then the document title, then
    // the host; the site line reads "site · host" unless the site name equals the host.
    const QList<Case> cases {
        { "og title, site and image",
            "<meta property=\"og:title\" content=\" OG Title \"><meta name=\"twitter:title\" content=\"TW\">"
            "<title>Doc</title><meta property=\"og:site_name\" content=\"The Paper\">"
            "<meta property=\"og:image\" content=\"/img/a.jpg\">",
            "OG Title", QStringLiteral("The Paper"), "The Paper \u00B7 news.example.com",
            QUrl(QStringLiteral("https://news.example.com/img/a.jpg")) },
        { "twitter title when og is blank; data image skipped",
            "<meta property=\"og:title\" content=\"  \"><meta name=\"twitter:title\" content=\"TW\">"
            "<meta property=\"og:image\" content=\"data:image/png;base64,AAAA\">"
            "<meta name=\"twitter:image\" content=\"http://cdn.example.org/b.png\">",
            "TW", std::nullopt, "news.example.com", QUrl(QStringLiteral("http://cdn.example.org/b.png")) },
        { "document title, site equal to host",
            "<title> Doc  Title </title><meta property=\"og:site_name\" content=\"news.example.com\">",
            "Doc Title", QStringLiteral("news.example.com"), "news.example.com", std::nullopt },
        { "host when nothing else", "", "news.example.com", std::nullopt, "news.example.com", std::nullopt },
    };
    for (const Case& c : cases) {
        // A 60-character paragraph is enough to extract, so only the head varies between cases.
        const ArticleSnapshot snapshot = extractOk(page(p(filler(60)), c.head));
        EXPECT_EQ(snapshot.title, c.title) << c.name;
        EXPECT_EQ(snapshot.siteName, c.site) << c.name;
        EXPECT_EQ(snapshot.imageURL, c.image) << c.name;
        EXPECT_EQ(snapshot.html.split(u'\n').value(1), "<p><em>" + c.siteLine + "</em></p>") << c.name;
        EXPECT_EQ(snapshot.sourceURL, source);
    }
}

TEST(ArticleExtractor, TenWordsAtLeast)
{
    const QString head = QStringLiteral("<title>A title of many many words indeed here</title>");
    // Nine body words are refused although the eight-word title would raise the total to 17, so
    // the ten-word minimum applies to the body alone.
    const auto nine
        = ArticleExtractor::extract(page(p("one two three four five six seven eight nine"), head), source);
    ASSERT_FALSE(nine.has_value());
    EXPECT_EQ(nine.error(), ArticleError::emptyPage());

    const auto ten = ArticleExtractor::extract(
        page(p("one two three four five six seven eight nine ten"), head), source);
    ASSERT_TRUE(ten.has_value());
    // Once accepted, the count includes the title: 8 title words plus 10 body words make 18.
    EXPECT_EQ(ten->wordCount, 18);
    EXPECT_EQ(ten->text,
        QStringLiteral(
            "A title of many many words indeed here\n\none two three four five six seven eight nine ten"));
}

TEST(ArticleExtractor, FallsBackToContainerText)
{
    // With no paragraph or candidate, the text of a plain div is used, inline tags flattened and
    // the host taken as both title and site.
    const auto result = ArticleExtractor::extract(
        page(QStringLiteral("<div>one two <b>three</b> four five six seven eight nine ten &amp; more</div>")),
        source);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->html,
        QStringLiteral("<h1>news.example.com</h1>\n<p><em>news.example.com</em></p>\n"
                       "<p>one two three four five six seven eight nine ten &amp; more</p>"));
}

TEST(ArticleExtractor, DeepNestingDoesNotExhaustTheStack)
{
    // As deep as the parser goes, past the depth the tree keeps.
    const int depth = 1000;
    // 250 characters keep the article strong while the deep text sits under 1000 nested spans.
    QString html = QStringLiteral("<article><p>") + filler(250);
    for (int i = 0; i < depth; ++i)
        html += u"<span>";
    html += QStringLiteral("deep words at the bottom");
    html += QStringLiteral("</p></article>");
    // Must return normally with the deepest text kept, rather than failing on nesting depth.
    const auto result = ArticleExtractor::extract(page(html), source);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->text.contains(u"deep words at the bottom"));
}

} // namespace

// A page goes through the same bounds as a chapter: markup nested past the tree's bound keeps its
// text, and a page nested past the parser's, or that would make far more elements than its size
// allows, is refused, saying why.
TEST(ArticleExtractor, HostileMarkupIsBoundedOrRefusedWithAReason)
{
    // 400 characters of article, then 900 unclosed divs: deep but within what the parser takes, so
    // the text is still read.
    const QString article = p(filler(400));
    const auto read
        = ArticleExtractor::extract(page(article + QStringLiteral("<div>").repeated(900)), source);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->text.contains(filler(400)));

    // 500 formatting elements left open in one paragraph, then 2000 paragraphs, each reopening the
    // formatting, multiplying the elements far beyond the input's size.
    QString reopening = QStringLiteral("<p>");
    for (int k = 0; k < 500; ++k)
        reopening += QStringLiteral("<b class=k%1>").arg(k);
    reopening += QStringLiteral("</p>") + QStringLiteral("<p>x</p>").repeated(2'000);
    // Each refused page names its reason, which must appear in the message after "Couldn't read
    // that page because".
    const struct {
        const char* name;
        QString html;
        QString reason;
    } refused[] = {
        { "formatting between tables", QStringLiteral("<table><b>t<tr>x<td>y").repeated(10'000),
            QStringLiteral("its markup nests its elements too deeply") },
        { "unclosed divs", QStringLiteral("<div>").repeated(50'000),
            QStringLiteral("its markup nests its elements too deeply") },
        { "formatting opened again", reopening,
            QStringLiteral("its markup makes too many elements for its size") },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The readable article before the hostile markup does not save the page; it is still
        // refused.
        const auto result = ArticleExtractor::extract(page(article + c.html), source);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ArticleError::Kind::tooComplex);
        EXPECT_EQ(
            result.error().message(), QStringLiteral("Couldn't read that page because ") + c.reason + u'.');
    }
}

// The same page refused whatever markup before it a reading beside the parser takes otherwise
// than the parser does.
TEST(ArticleExtractor, MarkupReadOtherwiseBeforeTheParserIsStillBounded)
{
    // The same reopening formatting, with 1000 paragraphs this time.
    QString reopening = QStringLiteral("<p>");
    for (int k = 0; k < 500; ++k)
        reopening += QStringLiteral("<b class=k%1>").arg(k);
    reopening += QStringLiteral("</p>") + QStringLiteral("<p>x</p>").repeated(1'000);
    const struct {
        const char* name;
        QString before;
        QString after;
    } blinds[] = {
        { "style ended by a look-alike", QStringLiteral("<style>x</\u017Ftyle><!--</style>"),
            QStringLiteral("-->") },
        { "script ended by a look-alike", QStringLiteral("<script>x</\u017Fcript><!--</script>"),
            QStringLiteral("-->") },
        { "CDATA once SVG is left", QStringLiteral("<svg><font color=red><![CDATA[>"), QString() },
    };
    for (const auto& blind : blinds) {
        SCOPED_TRACE(blind.name);
        // Each case puts markup that a reader other than the parser might end differently
        // (look-alike closing tags, CDATA) before the reopening markup; the page must still be
        // refused.
        const QString html = p(filler(400)) + QStringLiteral("<p>Start.</p>") + blind.before + reopening
            + blind.after + QStringLiteral("<p>Tail text.</p>");
        const auto refused = ArticleExtractor::extract(page(html), source);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ArticleError::Kind::tooComplex);
        EXPECT_EQ(refused.error().message(),
            QStringLiteral(
                "Couldn't read that page because its markup makes too many elements for its size."));
    }
    // Nested framesets, which the parser builds where the frameset ignores a style.
    const auto framesets = ArticleExtractor::extract(
        QStringLiteral("<frameset><style>") + QStringLiteral("<frameset>").repeated(20'000), source);
    // Nested framesets given with no page wrapper must be refused as too complex as well.
    ASSERT_FALSE(framesets.has_value());
    EXPECT_EQ(framesets.error().kind(), ArticleError::Kind::tooComplex);
}

// An article written without spaces between its words is counted by its words: three paragraphs
// of Chinese are an article, not an empty page.
TEST(ArticleExtractor, WordsOfTextWithoutSpacesCount)
{
    // 我们今天去图书馆看书，然后回家吃饭。 nine words, three times in each paragraph
    const QString sentence
        = u"\u6211\u4eec\u4eca\u5929\u53bb\u56fe\u4e66\u9986\u770b\u4e66\uff0c\u7136\u540e\u56de\u5bb6\u5403\u996d\u3002"_qs;
    // One word; the body has three paragraphs of three nine-word sentences each, 81 words, so the
    // expected count is 82.
    const QString title = u"\u6807\u9898"_qs; // one word
    const auto article = ArticleExtractor::extract(
        page(p(sentence.repeated(3)) + p(sentence.repeated(3)) + p(sentence.repeated(3)),
            u"<title>"_qs + title + u"</title>"_qs),
        source);
    ASSERT_TRUE(article.has_value()) << article.error().message().toStdString();
    EXPECT_EQ(article->wordCount, 82);
}
