#include "ReaderFixtures.h"
#include "common/BusyGlobalPool.h"
#include "common/Patience.h"
#include "common/TestSupport.h"

#include "core/reader/ReaderHTML.h"
#include "features/session/ReaderPageBridge.h"
#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWebView.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace readers;

namespace {

constexpr qint64 pages = 10;

struct BookReaderTest : ::testing::Test {
    QTemporaryDir dir;
    Reports reports;
    std::unique_ptr<ReaderWebView> reader;
    std::unique_ptr<QSignalSpy> loads;

    QString folder() const { return dir.path() + u"/EPUB-book"_qs; }
    QUrl bundle() const { return QUrl::fromLocalFile(folder()); }

    void open(const std::optional<QUrl>& bundle, const QString& htmlBody = {}, double start = 0,
        qint64 totalPages = pages)
    {
        reader
            = std::make_unique<ReaderWebView>(htmlBody, 1.0, totalPages, start, bundle, reports.callback());
        loads = std::make_unique<QSignalSpy>(page(), &QWebEnginePage::loadFinished);
        reader->resize(700, 500);
        reader->show();
    }
    QWebEnginePage* page() const { return reader->webView()->page(); }
    bool waitForLoad(int count = 1)
    {
        return QTest::qWaitFor([&] { return loads->size() >= count; }, testsupport::patienceMs);
    }
    // Waits for the book's page and its `pictures` pictures to load, then gives the reader the keys.
    void waitForPicturesAndFocus(int pictures)
    {
        ASSERT_TRUE(waitForLoad());
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return evaluate(page(),
                u"document.readyState==='complete'&&document.images.length===%1&&[...document.images].every(i=>i.complete)"_qs
                    .arg(pictures))
                .toBool();
        }));
        reader->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(reader.get()));
        reader->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate(page(), u"document.hasFocus()"_qs).toBool(); }));
    }
    bool waitForReport(Report expected)
    {
        return reports.waitFor([expected](const Report& r) { return r == expected; });
    }
    void scrollTo(double fraction)
    {
        evaluate(page(),
            u"var el=document.documentElement;window.scrollTo(0,(el.scrollHeight-window.innerHeight)*%1);"_qs
                .arg(fraction));
    }
    void scrollToElement(const QString& id)
    {
        evaluate(page(), u"document.getElementById('%1').scrollIntoView();"_qs.arg(id));
    }
    QString text(const QString& script) { return evaluate(page(), script).toString(); }
    std::string pagesSince(qsizetype from) const
    {
        std::string out;
        for (const Report& r : reports.list.mid(from))
            out += std::to_string(r.first) + ' ';
        return out;
    }
};

// A place in the book is its share of the book's text, whatever the heights of the chapters
// not yet laid out.
TEST_F(BookReaderTest, reportsThePagesTheReaderScrollsTo)
{
    writeBook(folder(), { paragraphs(100, u"a"_qs), paragraphs(100, u"b"_qs) });
    open(bundle());
    ASSERT_TRUE(waitForReport({ 0, pages }));
    for (const auto& [paragraph, page] : { std::pair { u"b30"_qs, 6 }, { u"a70"_qs, 3 }, { u"b90"_qs, 9 } }) {
        scrollToElement(paragraph);
        EXPECT_TRUE(waitForReport({ page, pages })) << paragraph.toStdString();
    }
    scrollTo(1);
    EXPECT_TRUE(waitForReport({ pages - 1, pages }));
    scrollTo(0);
    EXPECT_TRUE(waitForReport({ 0, pages }));
    EXPECT_FALSE(reports.list.contains(Report { pages, pages }));
    const QByteArray written = testsupport::readFile(folder() + u"/combined.html"_qs);
    EXPECT_TRUE(written.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(written.contains("data-spine=\"ch2.xhtml\""));
}

// A title page written vertically, its picture taller than the column the book allows: the picture
// is shown whole, not cut at the edge of its chapter.
TEST_F(BookReaderTest, aVerticalBooksTallPictureIsShownWhole)
{
    writeBook(folder(),
        { uR"(<p>表題</p><p><img id="pic" src="images/tall.png" alt="title"/></p><p>著者</p>)"_qs
            + japanese(6, u"j"_qs) },
        "html{writing-mode:vertical-rl;max-height:28em}");
    QImage image(60, 1200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QDir().mkpath(folder() + u"/images"_qs);
    image.save(folder() + u"/images/tall.png"_qs);
    open(bundle());
    reader->resize(700, 900);
    ASSERT_TRUE(waitForLoad());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return evaluate(page(), u"document.getElementById('pic').naturalWidth"_qs).toInt() == 60; },
        testsupport::patienceMs));
    // Every corner of the picture that lies in the window is the picture where the engine hit-tests
    // it, which a clip would make the page behind it.
    const auto visible = [&] {
        return evaluate(page(),
            u"(function(){var p=document.getElementById('pic'),r=p.getBoundingClientRect();"
            "var xs=[r.left+2,r.right-2],ys=[r.top+2,Math.min(r.bottom,innerHeight)-2];"
            "if(r.width<4||r.height<4)return 'no box';"
            "for(var x of xs)for(var y of ys){var e=document.elementFromPoint(x,y);"
            "if(e!==p)return 'at '+x+','+y+': '+(e?e.tagName:'nothing')+' of '+JSON.stringify(r);}"
            "return 'whole';})()"_qs)
            .toString();
    };
    QString seen;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (seen = visible()) == u"whole"_qs; }, testsupport::patienceMs))
        << seen.toStdString();
}

// A book of pictures reads as its pages however it packs them, written horizontally or vertically:
// each picture is seen whole, alone in the view with no scrolling across the way the book is read,
// and Page Down and Page Up move one picture at a time, also from text into the pictures. A fixed
// layout's style sheet, written for its own pages, leaves the reader's alone.
TEST_F(BookReaderTest, aPictureBooksPagesAreSeenWholeOneAPage)
{
    const QByteArray container
        = R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
    const QString opf
        = uR"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>%1</metadata><manifest>%2<item id="css" href="style.css" media-type="text/css"/></manifest><spine>%3</spine></package>)"_qs;
    const auto xhtml = [](const QString& body, const QString& head = {}) {
        return uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink"><head><title>P</title>%1</head><body>%2</body></html>)"_qs
            .arg(head, body)
            .toUtf8();
    };
    const QString fixedHead = u"<meta name=\"viewport\" content=\"width=1200, height=1577\"/>"
                              "<link rel=\"stylesheet\" href=\"style.css\"/>"_qs;
    const struct {
        const char* packing;
        QString metadata;
        // Each spine item's manifest attributes and bytes; pictures a.jpg, b.jpg and c.jpg are there.
        QList<std::pair<QString, QByteArray>> spine;
        bool textFirst;
    } books[] = {
        { "pictures in the spine, typed or not", {},
            { { uR"(href="a.jpg" media-type="image/jpeg")"_qs, {} },
                { uR"(href="b.jpg" media-type="application/xhtml+xml")"_qs, {} },
                { uR"(href="c.jpg")"_qs, {} } },
            false },
        { "pages that wrap pictures, after text", {},
            { { uR"(href="t.xhtml" media-type="application/xhtml+xml")"_qs,
                  xhtml(u"<p>Before the pictures.</p>"_qs) },
                { uR"(href="p1.xhtml" media-type="application/xhtml+xml")"_qs,
                    xhtml(uR"(<p><img src="a.jpg" alt=""/></p>)"_qs) },
                { uR"(href="p2.svg" media-type="image/svg+xml")"_qs,
                    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 1200 1577"><image width="1200" height="1577" xlink:href="b.jpg"/></svg>)" },
                { uR"(href="p3.xhtml" media-type="application/xhtml+xml")"_qs,
                    xhtml(uR"(<img src="c.jpg" alt=""/><p>The fox runs over the hill.</p>)"_qs) } },
            true },
        { "a fixed layout with its own style sheet",
            uR"(<meta property="rendition:layout">pre-paginated</meta>)"_qs,
            { { uR"(href="p1.xhtml" media-type="application/xhtml+xml")"_qs,
                  xhtml(uR"(<div><img src="a.jpg" alt=""/></div>)"_qs, fixedHead) },
                { uR"(href="p2.xhtml" media-type="application/xhtml+xml")"_qs,
                    xhtml(uR"(<div><img src="b.jpg" alt=""/></div>)"_qs, fixedHead) },
                { uR"(href="p3.xhtml" media-type="application/xhtml+xml")"_qs,
                    xhtml(uR"(<div><img src="c.jpg" alt=""/></div>)"_qs, fixedHead) } },
            false },
    };
    QImage picture(1200, 1577, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // Which pictures are wholly in the view, how many are partly, and whether the page scrolls
    // across the way it is read (wider than the view, or taller in a book written vertically).
    const QString seen = uR"((function(){var v=document.documentElement,whole=[],cut=0;
var across=getComputedStyle(v).writingMode==='horizontal-tb'?v.scrollWidth>v.clientWidth:v.scrollHeight>v.clientHeight;
[...document.images].forEach(function(i,k){var r=i.getBoundingClientRect();
if(r.top>=0&&r.bottom<=v.clientHeight&&r.left>=0&&r.right<=v.clientWidth&&r.height>200&&r.width>200)whole.push(k);
else if(r.bottom>0&&r.top<v.clientHeight&&r.right>0&&r.left<v.clientWidth)cut++;});
return whole.join(',')+'/'+cut+'/'+across;})())"_qs;
    for (const auto& [writing, css] : { std::pair { "horizontal", QByteArray() },
             std::pair { "vertical", QByteArray("html{writing-mode:vertical-rl}") } }) {
        for (const auto& book : books) {
            // A fixed layout's style sheets are not the reader's.
            if (!book.metadata.isEmpty() && !css.isEmpty()) continue;
            SCOPED_TRACE(std::string(book.packing) + ", " + writing);
            const QString folder = dir.path() + u'/' + QString::fromLatin1(book.packing).replace(u' ', u'-')
                + u'-' + QString::fromLatin1(writing);
            write(folder + u"/META-INF/container.xml"_qs, container);
            write(folder + u"/style.css"_qs, "body{width:1200px;height:1577px} img{position:absolute}" + css);
            for (const char* name : { "a.jpg", "b.jpg", "c.jpg" })
                ASSERT_TRUE(picture.save(folder + u'/' + QString::fromLatin1(name), "JPEG"));
            QString manifest;
            QString spine;
            for (qsizetype i = 0; i < book.spine.size(); ++i) {
                manifest += uR"(<item id="s%1" %2/>)"_qs.arg(i).arg(book.spine[i].first);
                spine += uR"(<itemref idref="s%1"/>)"_qs.arg(i);
                if (!book.spine[i].second.isEmpty()) {
                    const QString href = book.spine[i].first.section(u'"', 1, 1);
                    write(folder + u'/' + href, book.spine[i].second);
                }
            }
            write(folder + u"/content.opf"_qs, opf.arg(book.metadata, manifest, spine).toUtf8());
            open(QUrl::fromLocalFile(folder), {}, 0, 3);
            ASSERT_NO_FATAL_FAILURE(waitForPicturesAndFocus(3));
            QString now;
            QStringList steps { u"PageDown"_qs, u"PageDown"_qs, u"PageUp"_qs, u"PageDown"_qs };
            QStringList expected { u"1/0/false"_qs, u"2/0/false"_qs, u"1/0/false"_qs, u"2/0/false"_qs };
            if (book.textFirst) {
                steps.prepend(u"PageDown"_qs);
                expected.prepend(u"0/0/false"_qs);
            } else {
                EXPECT_TRUE(QTest::qWaitFor([&] { return (now = text(seen)) == u"0/0/false"_qs; }))
                    << now.toStdString();
            }
            for (qsizetype i = 0; i < steps.size(); ++i) {
                QTest::keyClick(
                    QApplication::focusWidget(), steps[i] == u"PageDown" ? Qt::Key_PageDown : Qt::Key_PageUp);
                EXPECT_TRUE(QTest::qWaitFor([&] { return (now = text(seen)) == expected[i]; }))
                    << i << ' ' << now.toStdString();
            }
        }
    }
}

// A picture is fitted to the view only where its page can be one view: beside a caption it
// shrinks so the page fits; in a chapter whose words fill views by themselves, a figure keeps its
// own size.
TEST_F(BookReaderTest, aFigureShrinksOnlyWhereItsPageCanBeOneView)
{
    writeBook(folder(),
        { u"<h1>One</h1>"_qs + paragraphs(40, u"a"_qs)
                + uR"(<figure><img id="figure" src="fig.png" alt="a scale"/></figure>)"_qs
                + paragraphs(40, u"b"_qs),
            uR"(<img id="captioned" src="fig.png" alt=""/><p>The fox runs over the hill.</p>)"_qs });
    QImage image(600, 360, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(folder() + u"/fig.png"_qs));
    open(bundle(), {}, 0, 4);
    ASSERT_TRUE(waitForLoad());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return evaluate(
                       page(), u"[...document.images].filter(i=>i.complete&&i.naturalWidth===600).length"_qs)
                       .toInt()
                == 2;
        },
        testsupport::patienceMs));
    const auto height = [&](const QString& id) {
        return evaluate(page(), u"document.getElementById('%1').getBoundingClientRect().height"_qs.arg(id))
            .toDouble();
    };
    // The view is 500 pixels tall: the figure's 360 fit it whole, as wide as its column lets it be.
    EXPECT_NEAR(
        evaluate(page(),
            u"(function(){var i=document.getElementById('figure');"
            "return i.getBoundingClientRect().width-Math.min(600,i.parentElement.clientWidth);})()"_qs)
            .toDouble(),
        0, 1)
        << height(u"figure"_qs);
    const double captioned = height(u"captioned"_qs);
    EXPECT_LT(captioned, 360);
    const double pageHeight = evaluate(page(),
        u"document.getElementById('captioned').closest('[data-picture-page]').getBoundingClientRect().height"_qs)
                                  .toDouble();
    EXPECT_LE(pageHeight, evaluate(page(), u"innerHeight"_qs).toDouble() + 1) << captioned;
}

// A picture book meets a goal of five pages on the fifth picture shown, however it packs its
// pictures and whatever words sit beside them, and written horizontally or vertically: each picture
// is a page of the count the import makes, in the page the reader reports too, and is shown whole
// and alone; the text after them takes the page left.
TEST_F(BookReaderTest, aPictureIsAPageOfTheGoalInEveryPacking)
{
    const QByteArray container
        = R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
    const QString opf
        = uR"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>%1</metadata><manifest>%2</manifest><spine>%3</spine></package>)"_qs;
    const auto xhtml = [](const QString& body, const QString& head = {}) {
        return uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink"><head><title>P</title>%1</head><body>%2</body></html>)"_qs
            .arg(head, body)
            .toUtf8();
    };
    const auto words = [](int n) { return QStringList(n, u"word"_qs).join(u' '); };
    constexpr int pictures = 6;
    const struct {
        const char* packing;
        QString metadata;
        // Spine item i's manifest attributes and bytes (none for the picture itself).
        std::function<std::pair<QString, QByteArray>(int)> item;
        // A fixed layout's pages are laid out as its author made them, not by its style sheets.
        bool fixed = false;
    } books[] = {
        { "pictures in the spine", {},
            [](int i) {
                return std::pair { uR"(href="p%1.jpg" media-type="image/jpeg")"_qs.arg(i), QByteArray() };
            } },
        { "pages with an img", {},
            [&](int i) {
                return std::pair { uR"(href="p%1.xhtml" media-type="application/xhtml+xml")"_qs.arg(i),
                    xhtml(uR"(<p><img src="p%1.jpg" alt="Picture %1"/></p>)"_qs.arg(i)) };
            } },
        { "SVG pages", {},
            [](int i) {
                return std::pair { uR"(href="p%1.svg" media-type="image/svg+xml")"_qs.arg(i),
                    uR"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 1200 1577"><image width="1200" height="1577" xlink:href="p%1.jpg"/></svg>)"_qs
                        .arg(i)
                        .toUtf8() };
            } },
        { "a fixed layout", uR"(<meta property="rendition:layout">pre-paginated</meta>)"_qs,
            [&](int i) {
                return std::pair { uR"(href="p%1.xhtml" media-type="application/xhtml+xml")"_qs.arg(i),
                    xhtml(uR"(<div><img src="p%1.jpg" alt=""/></div>)"_qs.arg(i),
                        u"<meta name=\"viewport\" content=\"width=1200, height=1577\"/>"_qs) };
            },
            true },
        { "captions of any length", {},
            [&](int i) {
                return std::pair { uR"(href="p%1.xhtml" media-type="application/xhtml+xml")"_qs.arg(i),
                    xhtml(uR"(<h2>Hill %1</h2><img src="p%1.jpg" alt=""/><p>)"_qs.arg(i) + words(i * 10)
                        + u"</p>"_qs) };
            } },
    };
    QImage picture(1200, 1577, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // The picture wholly in the view, or -1.
    const QString whole = uR"((function(){var v=document.documentElement,w=-1;
[...document.images].forEach(function(i,k){var r=i.getBoundingClientRect();
if(r.top>=-1&&r.bottom<=v.clientHeight+1&&r.left>=-1&&r.right<=v.clientWidth+1&&r.height>100&&r.width>100)w=k;});
return w;})())"_qs;
    // What the view shows besides the chapter of the picture wholly in it: text or pictures of the
    // rest of the book.
    const QString besides = uR"((function(){var v=document.documentElement,seen=[];
var page=[...document.images].find(function(i){var r=i.getBoundingClientRect();
return r.top>=-1&&r.bottom<=v.clientHeight+1&&r.left>=-1&&r.right<=v.clientWidth+1;});
page=page&&page.closest('tomelio-chapter');
function shown(r){return r.width>0&&r.height>0&&r.right>1&&r.left<v.clientWidth-1&&r.bottom>1&&r.top<v.clientHeight-1;}
var walk=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT|NodeFilter.SHOW_ELEMENT);
for(var n=walk.nextNode();n;n=walk.nextNode()){if(page&&page.contains(n))continue;
if(n.nodeType===3){if(!/\S/.test(n.nodeValue))continue;var range=document.createRange();range.selectNodeContents(n);
if([...range.getClientRects()].some(shown))seen.push(n.nodeValue.trim().slice(0,20));}
else if(/^(IMG|svg)$/.test(n.tagName)&&shown(n.getBoundingClientRect()))seen.push(n.tagName);}
return seen.join(' | ');})())"_qs;
    for (const auto& [writing, css] : { std::pair { "horizontal", QByteArray() },
             std::pair { "vertical", QByteArray("html{writing-mode:vertical-rl}") } }) {
        for (const auto& book : books) {
            if (book.fixed && !css.isEmpty()) continue;
            SCOPED_TRACE(std::string(book.packing) + ", " + writing);
            const QString folder = dir.path() + u"/goal-"_qs
                + QString::fromLatin1(book.packing).replace(u' ', u'-') + u'-' + QString::fromLatin1(writing);
            write(folder + u"/META-INF/container.xml"_qs, container);
            QString manifest;
            QString spine;
            if (!css.isEmpty()) {
                write(folder + u"/style.css"_qs, css);
                manifest += uR"(<item id="css" href="style.css" media-type="text/css"/>)"_qs;
            }
            for (int i = 1; i <= pictures; ++i) {
                ASSERT_TRUE(picture.save(folder + u"/p%1.jpg"_qs.arg(i), "JPEG"));
                const auto [attributes, bytes] = book.item(i);
                manifest += uR"(<item id="s%1" %2/>)"_qs.arg(i).arg(attributes);
                spine += uR"(<itemref idref="s%1"/>)"_qs.arg(i);
                if (!bytes.isEmpty()) write(folder + u'/' + attributes.section(u'"', 1, 1), bytes);
            }
            manifest += uR"(<item id="about" href="about.xhtml" media-type="application/xhtml+xml"/>)"_qs;
            spine += uR"(<itemref idref="about" properties="rendition:layout-reflowable"/>)"_qs;
            write(folder + u"/about.xhtml"_qs, xhtml(u"<h1>About</h1><p>"_qs + words(100) + u"</p>"_qs));
            write(folder + u"/content.opf"_qs, opf.arg(book.metadata, manifest, spine).toUtf8());
            reports.clear();
            // As the import counts it: a page a picture, and one for the text.
            open(QUrl::fromLocalFile(folder), {}, 0, pictures + 1);
            ASSERT_NO_FATAL_FAILURE(waitForPicturesAndFocus(6));
            for (int shown = 0; shown < pictures; ++shown) {
                // Page Down until the picture is whole in the view.
                for (int press = 0; press < 4 && evaluate(page(), whole).toInt() != shown; ++press) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
                    (void)QTest::qWaitFor([&] { return evaluate(page(), whole).toInt() == shown; }, 2000);
                }
                ASSERT_EQ(evaluate(page(), whole).toInt(), shown);
                EXPECT_EQ(evaluate(page(), besides).toString().toStdString(), "") << "picture " << shown;
                EXPECT_TRUE(reports.waitFor([&](const Report& r) { return r.first == shown; }))
                    << "picture " << shown << ": " << pagesSince(0);
                // A goal of five pages is met on the fifth picture, not before.
                EXPECT_EQ(reports.shown.count() >= 5, shown >= 4)
                    << "picture " << shown << ": " << pagesSince(0);
            }
        }
    }
}

// Page Down reads on from text into a page of pictures wherever the page's edge falls between two
// pixels, as the engine rounds a move there to one of them: each press moves the view, the picture
// is seen whole, and the keys read on to the end.
TEST_F(BookReaderTest, pageDownReadsOnIntoAPictureWhereverItsEdgeFalls)
{
    QImage picture(1200, 1577, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString whole
        = uR"((function(){var v=document.documentElement,r=document.images[0].getBoundingClientRect();
return r.top>=-1&&r.bottom<=v.clientHeight+1&&r.left>=-1&&r.right<=v.clientWidth+1&&r.width>100;})())"_qs;
    // The view's offset along the book, and whether it is at the end.
    const QString place = uR"((function(){var v=document.documentElement;
var sideways=getComputedStyle(v).writingMode!=='horizontal-tb';
var at=sideways?Math.abs(scrollX):scrollY,range=sideways?v.scrollWidth-v.clientWidth:v.scrollHeight-v.clientHeight;
return at+(at>=range-1?' end':'');})())"_qs;
    const struct {
        const char* writing;
        QByteArray css;
        // The length of what comes before the picture page, in pixels.
        const char* before;
    } books[] = {
        { "horizontal", {}, "1000.3" },
        { "horizontal", {}, "1000.7" },
        { "vertical", "html{writing-mode:vertical-rl}", "1000.7" },
    };
    for (const auto& book : books) {
        SCOPED_TRACE(std::string(book.writing) + ", " + book.before);
        writeBook(folder(),
            { uR"(<div class="before"></div>)"_qs, uR"(<p><img src="a.jpg" alt=""/></p>)"_qs, paragraphs(3) },
            ".before{block-size:" + QByteArray(book.before) + "px}" + book.css);
        ASSERT_TRUE(picture.save(folder() + u"/a.jpg"_qs, "JPEG"));
        open(bundle(), {}, 0, 3);
        ASSERT_TRUE(waitForLoad());
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return evaluate(page(), u"document.readyState==='complete'&&document.images[0].complete"_qs)
                .toBool();
        }));
        reader->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(reader.get()));
        reader->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate(page(), u"document.hasFocus()"_qs).toBool(); }));
        bool seenWhole = false;
        QString at = text(place);
        for (int press = 0; press < 12 && !at.endsWith(u" end"_qs); ++press) {
            const QString before = at;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
            if (!QTest::qWaitFor([&] { return (at = text(place)) != before; }, 2000)) {
                ADD_FAILURE() << "Page Down moved nothing from " << before.toStdString();
                break;
            }
            seenWhole = seenWhole || evaluate(page(), whole).toBool();
        }
        EXPECT_TRUE(at.endsWith(u" end"_qs)) << at.toStdString();
        EXPECT_TRUE(seenWhole);
    }
}

// A page of a fixed layout that holds text is laid out at the size its author gave it, with its
// style sheets, its head's styles and those of its drawings, and scaled whole into the view: its
// blocks stand where the author put them, in the sizes the author chose, one page to a screen, and
// a goal of five pages is met on the fifth page shown.
TEST_F(BookReaderTest, aFixedLayoutPageOfTextIsLaidOutAtItsSizeAndSeenWhole)
{
    const QByteArray container
        = R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
    const QString opf
        = uR"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata><meta property="rendition:layout">pre-paginated</meta>%1</metadata><manifest>%2<item id="css" href="css/page.css" media-type="text/css"/></manifest><spine>%3</spine></package>)"_qs;
    // Two columns of text, a heading over them and a line drawn in SVG, each placed and sized by
    // the page's styles only.
    const QString body = uR"(<div class="page" id="page%1"><h1 id="head%1">Page %1</h1>
<div class="left" id="left%1">%2</div><div class="right" id="right%1">%2</div>
<svg xmlns="http://www.w3.org/2000/svg" width="600" height="100" viewBox="0 0 600 100" style="position:absolute;left:0;top:700px">
<style>.drawn{font-size:12px}</style><text id="drawn%1" class="drawn" x="40" y="50">Drawn %1</text></svg></div>)"_qs;
    const QString columns = QStringList(30, u"The wind blows over the sea."_qs).join(u' ');
    const QString sheet
        = u"body{margin:0}.page{position:absolute;left:0;top:0;width:600px;height:800px}"
          ".left,.right{position:absolute;top:120px;width:250px}.left{left:40px}.right{left:310px}"_qs;
    const QString sizes = u"<style>h1{position:absolute;left:40px;top:30px;margin:0;font-size:40px}"
                          ".left,.right{font-size:13px;line-height:17px}</style>"_qs;
    const struct {
        const char* packing;
        // The package's metadata beyond its layout, and each page's head.
        QString metadata;
        QString head;
    } books[] = {
        { "a viewport and a linked sheet", {},
            u"<meta name=\"viewport\" content=\"width=600, height=800\"/>"
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"../css/page.css\"/>"_qs
                + sizes },
        { "the package's viewport", uR"(<meta property="rendition:viewport">width=600, height=800</meta>)"_qs,
            u"<link rel=\"stylesheet\" href=\"../css/page.css\"/>"_qs + sizes },
    };
    // Where page `n` stands in the view: "whole" when it is whole in it and its parts stand where
    // its styles put them, at their sizes, scaled alike; else what is amiss.
    const QString placed = uR"((function(n){
var v=document.documentElement,g=function(id){return document.getElementById(id+n).getBoundingClientRect();};
var p=g('page'),h=g('head'),l=g('left'),r=g('right'),s=p.width/600,near=function(a,b){return Math.abs(a-b)<=1.5;};
if(!(s>0.2))return 'no page: '+JSON.stringify(p);
if(p.top<-1||p.bottom>v.clientHeight+1||p.left<-1||p.right>v.clientWidth+1)return 'not whole: '+JSON.stringify(p);
if(!near(p.height,800*s))return 'page '+p.width+'x'+p.height;
if(!near(h.left-p.left,40*s)||!near(h.top-p.top,30*s))return 'heading at '+(h.left-p.left)/s+','+(h.top-p.top)/s;
if(!near(l.left-p.left,40*s)||!near(r.left-p.left,310*s)||!near(l.top-p.top,120*s)||!near(r.top,l.top)||!near(l.width,250*s))
 return 'columns at '+(l.left-p.left)/s+','+(r.left-p.left)/s+','+(l.top-p.top)/s+' w '+l.width/s;
var size=function(id){return getComputedStyle(document.getElementById(id+n)).fontSize;};
if(size('head')!=='40px'||size('left')!=='13px'||size('drawn')!=='12px')return 'sizes '+size('head')+' '+size('left')+' '+size('drawn');
return 'whole';})(%1))"_qs;
    constexpr int count = 6;
    for (const auto& book : books) {
        SCOPED_TRACE(book.packing);
        const QString folder
            = dir.path() + u"/fixed-"_qs + QString::fromLatin1(book.packing).replace(u' ', u'-');
        write(folder + u"/META-INF/container.xml"_qs, container);
        write(folder + u"/css/page.css"_qs, sheet.toUtf8());
        QString manifest;
        QString spine;
        for (int i = 0; i < count; ++i) {
            manifest
                += uR"(<item id="p%1" href="text/p%1.xhtml" media-type="application/xhtml+xml"/>)"_qs.arg(i);
            spine += uR"(<itemref idref="p%1"/>)"_qs.arg(i);
            write(folder + u"/text/p%1.xhtml"_qs.arg(i),
                uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>P</title>%1</head><body>%2</body></html>)"_qs
                    .arg(book.head, body.arg(i).arg(columns))
                    .toUtf8());
        }
        write(folder + u"/content.opf"_qs, opf.arg(book.metadata, manifest, spine).toUtf8());
        reports.clear();
        open(QUrl::fromLocalFile(folder), {}, 0, count);
        ASSERT_TRUE(waitForLoad());
        reader->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(reader.get()));
        reader->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate(page(), u"document.hasFocus()"_qs).toBool(); }));
        for (int shown = 0; shown < count; ++shown) {
            if (shown > 0) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
            QString now;
            EXPECT_TRUE(QTest::qWaitFor([&] { return (now = text(placed.arg(shown))) == u"whole"_qs; }))
                << "page " << shown << ": " << now.toStdString();
            EXPECT_TRUE(reports.waitFor([&](const Report& r) { return r.first == shown; }))
                << "page " << shown << ": " << pagesSince(0);
            // A goal of five pages is met on the fifth page, not before.
            EXPECT_EQ(reports.shown.count() >= 5, shown >= 4) << "page " << shown << ": " << pagesSince(0);
        }
    }
}

TEST_F(BookReaderTest, theBooksStyleSheetAndImagesLoad)
{
    writeBook(folder(),
        { uR"(<h1>Title</h1><p><img id="pic" src="images/pic.png" alt="pic"/></p>)"_qs + paragraphs(5) },
        "h1{letter-spacing:7px}");
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QDir().mkpath(folder() + u"/images"_qs);
    image.save(folder() + u"/images/pic.png"_qs);
    open(bundle());
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return text(u"getComputedStyle(document.querySelector('h1')).letterSpacing"_qs) == u"7px"_qs; },
        testsupport::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return evaluate(page(), u"document.getElementById('pic').naturalWidth"_qs).toInt() == 6; },
        testsupport::patienceMs));
}

// The first report is the bookmark's page: one of the top the document starts at, sent while the
// restore is under way, would move the bookmark back.
TEST_F(BookReaderTest, restoresTheStartFraction)
{
    writeBook(folder(), { paragraphs(200) });
    open(bundle(), {}, 0.5);
    ASSERT_TRUE(waitForReport({ 5, pages }));
    EXPECT_NEAR(evaluate(page(), ReaderPageBridge::fractionProbeScript()).toDouble(), 0.5, 0.01);
    EXPECT_EQ(reports.list.first(), Report(5, pages)) << pagesSince(0);
}

// A long book: the restore lands on the bookmark deep inside it before the rest of the book has
// arrived, nothing claims more than was read while the rest arrives, and reading on forwards and
// backwards reports the pages reached.
TEST_F(BookReaderTest, aLongDocumentReportsAndRestoresWhileItLoads)
{
    QStringList chapters;
    for (int i = 0; i < 240; ++i)
        chapters.append(u"<h2>Chapter</h2>"_qs + paragraphs(220, u"c%1-"_qs.arg(i)));
    writeBook(folder(), chapters);
    constexpr qint64 total = 100;
    open(bundle(), {}, 0.6, total);
    ASSERT_TRUE(reports.waitFor([&](const Report& r) { return r == Report { 60, total }; }, 60000));
    EXPECT_EQ(reports.list.first(), Report(60, total)) << pagesSince(0);
    const QString firstChapter = u"document.getElementById('c0-0')!==null"_qs;
    EXPECT_FALSE(evaluate(page(), firstChapter).toBool())
        << "the bookmark's page came only after the whole book";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return evaluate(page(), firstChapter).toBool(); }, testsupport::patienceMs));
    for (const Report& r : reports.list)
        EXPECT_LE(r.first, 61);
    // A paragraph half-way through chapter i is at (i + 0.5)/240 of the book, a little less for
    // the separators between chapters.
    for (const auto& [paragraph, page] :
        { std::pair { u"c181-110"_qs, 75 }, { u"c97-110"_qs, 40 }, { u"c3-110"_qs, 1 } }) {
        const qsizetype before = reports.list.size();
        scrollToElement(paragraph);
        EXPECT_TRUE(waitForReport({ page, total }))
            << paragraph.toStdString() << " reported " << pagesSince(before);
    }
    scrollTo(1);
    EXPECT_TRUE(waitForReport({ total - 1, total }));
}

// Books written vertically scroll sideways, right to left for vertical-rl: places, reports and the
// restore follow the way the book is read, and a few key presses never read it to its end.
TEST_F(BookReaderTest, verticalBooksAreReadSideways)
{
    const struct {
        QByteArray css;
        Qt::Key forward;
        int forwardSign; // of window.scrollX as the page moves on
        QString toEnd;
        bool wrapped = false; // each chapter's text in a block of class "v"
    } modes[] = {
        { "html{writing-mode:vertical-rl}", Qt::Key_Left, -1, u"window.scrollTo({left:-1e7})"_qs },
        { "body{writing-mode:vertical-lr}", Qt::Key_Right, 1, u"window.scrollTo({left:1e7})"_qs },
        // Only a block inside the chapter is written vertically.
        { ".v{writing-mode:vertical-rl}", Qt::Key_Left, -1, u"window.scrollTo({left:-1e7})"_qs, true },
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.css.toStdString());
        QStringList chapters;
        for (int i = 0; i < 6; ++i) {
            const QString text = japanese(40, u"c%1-"_qs.arg(i));
            chapters.append(mode.wrapped ? u"<div class=\"v\">"_qs + text + u"</div>"_qs : text);
        }
        writeBook(folder(), chapters, mode.css);
        reports.list.clear();
        open(bundle());
        ASSERT_TRUE(waitForReport({ 0, pages }));
        reader->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(reader.get()));
        reader->setFocus();
        // The page takes keys once the engine has handed it the focus, which a slow machine takes
        // a while over; until then a key moves nothing.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QTest::keyClick(QApplication::focusWidget(), mode.forward);
                QTest::qWait(100);
                return evaluate(page(), u"window.scrollX"_qs).toInt() != 0;
            },
            testsupport::patienceMs))
            << "the keys moved nothing";
        QTest::qWait(400);
        for (const Report& r : reports.list)
            EXPECT_EQ(r.first, 0) << pagesSince(0);

        // The page keys move along the book too, by about a page, and so does the wheel.
        const int width = evaluate(page(), u"document.documentElement.clientWidth"_qs).toInt();
        const struct {
            const char* name;
            int atLeast;
            std::function<void(QWidget*)> move;
        } moves[] = {
            { "Page Down", width / 2, [](QWidget* w) { QTest::keyClick(w, Qt::Key_PageDown); } },
            { "Space", width / 2, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Space); } },
            { "End", width / 2, [](QWidget* w) { QTest::keyClick(w, Qt::Key_End); } },
            { "wheel", 10,
                [](QWidget* w) {
                    const QPointF at(w->width() / 2.0, w->height() / 2.0);
                    QWheelEvent wheel(at, w->mapToGlobal(at), {}, { 0, -120 }, Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
                    QApplication::sendEvent(w, &wheel);
                } },
        };
        for (const auto& [name, atLeast, move] : moves) {
            SCOPED_TRACE(name);
            evaluate(page(), u"window.scrollTo({left:0})"_qs);
            move(QApplication::focusWidget());
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return evaluate(page(), u"window.scrollX"_qs).toInt() * mode.forwardSign > atLeast; },
                testsupport::patienceMs))
                << "moved to " << evaluate(page(), u"window.scrollX"_qs).toInt();
            EXPECT_EQ(evaluate(page(), u"window.scrollY"_qs).toInt(), 0);
        }
        evaluate(page(), u"window.scrollTo({left:0})"_qs);

        // Half-way through the fourth of six chapters.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return evaluate(page(), u"!!document.getElementById('c3-20')"_qs).toBool(); },
            testsupport::patienceMs));
        scrollToElement(u"c3-20"_qs);
        EXPECT_TRUE(waitForReport({ 5, pages })) << pagesSince(0);
        // The chapters there take their real size once in view, which moves the end on: the view
        // goes after it until it stays there.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                evaluate(page(), mode.toEnd);
                return reports.waitFor(
                    [&](const Report& r) {
                        return r == Report { pages - 1, pages };
                    },
                    500);
            },
            testsupport::patienceMs))
            << pagesSince(0);
        evaluate(page(), u"window.scrollTo({left:0})"_qs);
        EXPECT_TRUE(waitForReport({ 0, pages })) << pagesSince(0);
    }
}

TEST_F(BookReaderTest, verticalBooksRestoreSideways)
{
    // The whole page written vertically, and only a block inside each chapter.
    for (const bool wrapped : { false, true }) {
        SCOPED_TRACE(wrapped ? "wrapped" : "page");
        QStringList chapters;
        for (int i = 0; i < 6; ++i) {
            const QString text = japanese(40, u"c%1-"_qs.arg(i));
            chapters.append(wrapped ? u"<div class=\"v\">"_qs + text + u"</div>"_qs : text);
        }
        writeBook(
            folder(), chapters, wrapped ? ".v{writing-mode:vertical-rl}" : "html{writing-mode:vertical-rl}");
        reports.list.clear();
        open(bundle(), {}, 0.5);
        ASSERT_TRUE(waitForReport({ 5, pages })) << pagesSince(0);
        EXPECT_LT(evaluate(page(), u"window.scrollX"_qs).toDouble(), -1000);
        EXPECT_EQ(reports.list.first(), Report(5, pages)) << pagesSince(0);
        for (const Report& r : reports.list)
            EXPECT_LE(r.first, 5);
    }
}

// A chapter's own direction and language hold in the reader document, and its pages are reported
// as in any other book.
TEST_F(BookReaderTest, rightToLeftBooksAreLaidOutRightToLeft)
{
    writeBook(folder(), { arabic(100, u"a"_qs), arabic(100, u"b"_qs) }, {}, u"dir=\"rtl\" lang=\"ar\""_qs);
    open(bundle());
    ASSERT_TRUE(waitForReport({ 0, pages }));
    EXPECT_EQ(text(u"getComputedStyle(document.getElementById('a3')).direction"_qs), u"rtl"_qs);
    EXPECT_EQ(text(u"document.getElementById('a3').closest('[lang]').lang"_qs), u"ar"_qs);
    // Every line, the last included, ends at the right edge of the column.
    const QString lineEnds = uR"((function() {
        const p = document.getElementById('a3');
        const range = document.createRange();
        range.selectNodeContents(p);
        const lines = {};
        for (const box of range.getClientRects())
            lines[Math.round(box.top)] = Math.max(lines[Math.round(box.top)] ?? -1e9, box.right);
        return Object.values(lines).map((end) => p.getBoundingClientRect().right - end);
    })())"_qs;
    const QVariantList gaps = evaluate(page(), lineEnds).toList();
    ASSERT_FALSE(gaps.isEmpty());
    for (const QVariant& gap : gaps)
        EXPECT_LT(gap.toDouble(), 1.0);
    for (const auto& [paragraph, page] : { std::pair { u"b30"_qs, 6 }, { u"a70"_qs, 3 } }) {
        scrollToElement(paragraph);
        EXPECT_TRUE(waitForReport({ page, pages })) << paragraph.toStdString();
    }
    scrollTo(1);
    EXPECT_TRUE(waitForReport({ pages - 1, pages }));
}

TEST_F(BookReaderTest, aDocumentThatFitsTheWindowIsReadToItsEnd)
{
    for (double start : { 0.0, 0.4 }) {
        reports.list.clear();
        open(std::nullopt, u"<p>Short.</p>"_qs, start);
        EXPECT_TRUE(waitForReport({ pages - 1, pages })) << start;
    }
}

// The reader tells when the end of the book has been in view: at once when it all fits, after the
// scroll to it when it does not, whatever page the start and the end share.
TEST_F(BookReaderTest, tellsWhenTheEndOfTheBookHasBeenShown)
{
    int ends = 0;
    open(std::nullopt, u"<p>Short.</p>"_qs, 0, 1);
    reader->onEnd = [&] { ++ends; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, testsupport::patienceMs));

    writeBook(folder(), { paragraphs(200) });
    ends = 0;
    reports.list.clear();
    open(bundle(), {}, 0, 1);
    reader->onEnd = [&] { ++ends; };
    ASSERT_TRUE(waitForReport({ 0, 1 }));
    EXPECT_EQ(ends, 0);
    // Half-way is still the book's one page, and not its end.
    const qsizetype before = reports.list.size();
    scrollTo(0.5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.list.size() > before; }, testsupport::patienceMs));
    EXPECT_EQ(ends, 0);
    scrollTo(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, testsupport::patienceMs));
}

TEST_F(BookReaderTest, withoutAReadableFolderShowsTheHtmlText)
{
    open(QUrl::fromLocalFile(dir.path() + u"/missing"_qs), u"<p id=\"fallback\">Plain text book.</p>"_qs, 0,
        0);
    ASSERT_TRUE(waitForReport({ 0, 1 }));
    EXPECT_EQ(text(u"document.getElementById('fallback').textContent"_qs), u"Plain text book."_qs);
    EXPECT_FALSE(QFile::exists(dir.path() + u"/missing/combined.html"_qs));
}

// The page's process can end under the reader (killed for memory, say): nothing is drawn without
// it. The reader shows the place it was at again rather than stay empty.
TEST_F(BookReaderTest, aReaderWhosePageProcessEndsShowsItsPlaceAgain)
{
    QStringList chapters;
    for (int i = 0; i < 40; ++i)
        chapters.append(u"<h2>Chapter</h2>"_qs + paragraphs(60, u"c%1-"_qs.arg(i)));
    writeBook(folder(), chapters);
    constexpr qint64 total = 100;
    open(bundle(), {}, 0, total);
    ASSERT_TRUE(waitForReport({ 0, total }));
    const QString atTop = u"(()=>{const e=document.elementFromPoint(innerWidth/2,40);"
                          "return e&&e.closest('p')?e.closest('p').id:''})()"_qs;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return evaluate(page(), u"document.getElementById('c30-10')!==null"_qs).toBool(); },
        testsupport::patienceMs));
    scrollToElement(u"c30-10"_qs);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r.first >= 74; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsText(reader->webView()); }, testsupport::patienceMs));
    const qsizetype before = reports.list.size();

    QSignalSpy ended(page(), &QWebEnginePage::renderProcessTerminated);
    ASSERT_EQ(::kill(pid_t(page()->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, testsupport::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsText(reader->webView()); }, testsupport::patienceMs))
        << "the reader stayed empty";
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(atTop).startsWith(u"c30-"_qs); }, testsupport::patienceMs))
        << text(atTop).toStdString();
    // Shown again where it was, not read on from elsewhere.
    for (const Report& r : reports.list.mid(before))
        EXPECT_GE(r.first, 74) << pagesSince(before);
}

TEST_F(BookReaderTest, textScaleChangesResizeInPlaceAndSurviveALoad)
{
    writeBook(folder(), { paragraphs(200) });
    open(bundle());
    // Changed before the document has even been built: applied once it has loaded.
    reader->setScale(1.5);
    ASSERT_TRUE(waitForLoad());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return text(u"getComputedStyle(document.body).fontSize"_qs) == u"27px"_qs; }));
    const QString key = ReaderWebView::inputsKey(reader->inputs());
    reader->setScale(0.5);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return text(u"getComputedStyle(document.body).fontSize"_qs) == u"9px"_qs; }));
    EXPECT_EQ(ReaderWebView::inputsKey(reader->inputs()), key);
    QTest::qWait(300);
    EXPECT_EQ(loads->size(), 1);
}

TEST_F(BookReaderTest, newInputsWithTheSameDocumentRewriteTheFileButDoNotReload)
{
    writeBook(folder(), { paragraphs(200) });
    open(bundle());
    ASSERT_TRUE(waitForReport({ 0, pages }));
    const QString combined = folder() + u"/combined.html"_qs;
    QFile::remove(combined);
    reports.list.clear();
    reader->setInputs({ {}, 1.0, 20, 0, bundle(), {} });
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(combined); }, testsupport::patienceMs));
    QTest::qWait(300);
    EXPECT_EQ(loads->size(), 1);
    scrollTo(1);
    EXPECT_TRUE(waitForReport({ 19, 20 }));
}

// A long book's document takes seconds to build; on Qt's global pool it would hold up every
// frame the GUI thread spreads over that pool.
TEST_F(BookReaderTest, theDocumentIsBuiltOffTheGlobalPool)
{
    writeBook(folder(), { paragraphs(200) });
    BusyGlobalPool busy;
    QFuture<ReaderWebView::Document> building
        = ReaderWebView::buildDocument({ {}, 1.0, pages, 0, bundle(), {} });
    ASSERT_TRUE(QTest::qWaitFor([&] { return building.isFinished(); }, testsupport::patienceMs));
    EXPECT_FALSE(busy.release());
    EXPECT_TRUE(building.result().fromBook);
}

TEST_F(BookReaderTest, bookScriptsNeitherRunNorReport)
{
    const QString hostile = paragraphs(150) + uR"(<script>document.title='ran';</script>
<img src="data:," onerror="document.title='ran'">
<a id="run" href="javascript:document.title='ran'">x</a>
<script>window.qt && qt.webChannelTransport && qt.webChannelTransport.send('{"type":6,"object":"progress","method":"postMessage","args":[0.5],"id":1}');</script>)"_qs;
    open(std::nullopt, hostile);
    ASSERT_TRUE(waitForReport({ 0, pages }));
    evaluate(page(), u"document.getElementById('run').click()"_qs);
    QTest::qWait(500);
    EXPECT_NE(text(u"document.title"_qs), u"ran"_qs);
    for (const Report& r : reports.list)
        EXPECT_EQ(r, (Report { 0, pages }));
}

TEST_F(BookReaderTest, theChannelIsOutOfThePagesReach)
{
    writeBook(folder(), { paragraphs(150) });
    open(bundle());
    // The page's own world runs nothing in a reader; here it may, before the document arrives,
    // so that it can be asked what it reaches.
    page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    ASSERT_TRUE(waitForReport({ 0, pages }));
    ASSERT_EQ(evaluate(page(), u"1 + 1"_qs, QWebEngineScript::MainWorld), QVariant(2)) << "the page runs";
    EXPECT_EQ(
        evaluate(page(), u"typeof window.qt"_qs, QWebEngineScript::MainWorld), QVariant(u"undefined"_qs));
    EXPECT_EQ(
        evaluate(page(), u"typeof window.qt"_qs, ReaderPageBridge::scriptWorld()), QVariant(u"object"_qs));
}

TEST_F(BookReaderTest, linksStayInsideTheBook)
{
    LoopbackServer server;
    const QString web = server.url(u"/away"_qs).toString();
    writeBook(folder(),
        { uR"(<p><a id="jump" href="ch3.xhtml#sec">to three</a> <a id="plain" href="ch2.xhtml">to two</a>
<a id="web" href="%1">web</a> <a id="note" href="#n1">note</a></p>)"_qs.arg(web)
                + paragraphs(30, u"a"_qs)
                + uR"(<p id="forged"><span data-spine="ch2.xhtml"></span>not two</p>)"_qs
                + paragraphs(30, u"a"_qs),
            uR"(<h2 id="sec">two</h2>)"_qs + paragraphs(60, u"b"_qs) + uR"(<p id="n1">note</p>)"_qs,
            paragraphs(5, u"c"_qs) + uR"(<h2 id="sec">three</h2>)"_qs + paragraphs(60, u"d"_qs) });
    open(bundle());
    ASSERT_TRUE(waitForReport({ 0, pages }));
    const QUrl document = page()->url();
    const auto topOf = [&](const QString& selector) {
        return evaluate(
            page(), u"document.querySelector(\"%1\").getBoundingClientRect().top"_qs.arg(selector))
            .toDouble();
    };
    const auto click
        = [&](const QString& id) { evaluate(page(), u"document.getElementById('%1').click()"_qs.arg(id)); };

    click(u"jump"_qs);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::abs(topOf(u"[data-spine='ch3.xhtml'] ~ h2#sec"_qs)) < 2; }));
    // To the chapter's own marker, not to one the book wrote.
    click(u"plain"_qs);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::abs(topOf(u"[data-spine='ch2.xhtml'] ~ h2#sec"_qs)) < 60; }));
    EXPECT_GT(std::abs(topOf(u"#forged"_qs)), 200);
    click(u"note"_qs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(topOf(u"#n1"_qs)) < 2; }, testsupport::patienceMs));
    click(u"web"_qs);
    QTest::qWait(500);
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(page()->url().adjusted(QUrl::RemoveFragment), document);
}

// Pictures have no size until they load: a book that ends in picture pages does not look read to
// its end while they arrive, and tells its end once scrolled to it.
TEST_F(BookReaderTest, theEndIsShownOnlyOnceItsPicturesHaveTheirSize)
{
    QImage picture(1600, 2400, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, ((x ^ y) * 3) % 256));
    QDir().mkpath(folder() + u"/images"_qs);
    ASSERT_TRUE(picture.save(folder() + u"/images/a.jpg"_qs, "JPG", 95));
    ASSERT_TRUE(picture.save(folder() + u"/images/b.png"_qs, "PNG"));
    write(folder() + u"/images/c.svg"_qs,
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="1200"><rect width="800" height="1200" fill="teal"/></svg>)");
    writeBook(folder(),
        { u"<p>A short text page.</p>"_qs, uR"(<p><img src="images/a.jpg" alt="a"/></p>)"_qs,
            uR"(<p><img src="images/b.png" alt="b"/></p>)"_qs,
            uR"(<p><img src="images/c.svg" alt="c"/></p>)"_qs });
    int ends = 0;
    open(bundle(), {}, 0, 3);
    reader->onEnd = [&] { ++ends; };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return evaluate(page(),
            u"document.readyState==='complete'&&[...document.images].length===3&&[...document.images].every(i=>i.complete)"_qs)
            .toBool();
    }));
    QTest::qWait(500);
    ASSERT_FALSE(reports.list.isEmpty());
    for (const Report& r : reports.list)
        EXPECT_EQ(r.first, 0) << pagesSince(0);
    EXPECT_EQ(ends, 0);
    scrollTo(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, testsupport::patienceMs));
    EXPECT_EQ(reports.list.last(), Report(2, 3));
}

TEST_F(BookReaderTest, htmlTextBooksCancelEveryLink)
{
    LoopbackServer server;
    open(std::nullopt,
        uR"(<p><a id="web" href="%1">web</a> <a id="file" href="file:///etc/hostname">file</a></p>)"_qs.arg(
            server.url(u"/away"_qs).toString()));
    ASSERT_TRUE(waitForLoad());
    const QUrl document = page()->url();
    for (const QString& id : { u"web"_qs, u"file"_qs })
        evaluate(page(), u"document.getElementById('%1').click()"_qs.arg(id));
    QTest::qWait(500);
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(page()->url(), document);
}

TEST(ReaderDocumentTest, loadDecisionsMadeTogetherShareOneBuild)
{
    QTemporaryDir dir;
    writeBook(dir.path(), { paragraphs(20) });
    const QUrl bundle = QUrl::fromLocalFile(dir.path());
    QFuture<ReaderWebView::Document> first
        = ReaderWebView::buildDocument({ u"<p>x</p>"_qs, 1.0, 1, 0, bundle, {} });
    QFuture<ReaderWebView::Document> second
        = ReaderWebView::buildDocument({ u"<p>x</p>"_qs, 1.0, 1, 0, bundle, {} });
    const ReaderWebView::Document a = first.result();
    const ReaderWebView::Document b = second.result();
    EXPECT_TRUE(a.fromBook);
    EXPECT_EQ(a.text.constData(), b.text.constData());
    QTest::qWait(50);
    // Once finished, the next decision builds afresh.
    QFuture<ReaderWebView::Document> third
        = ReaderWebView::buildDocument({ u"<p>x</p>"_qs, 1.0, 1, 0, bundle, {} });
    EXPECT_NE(third.result().text.constData(), a.text.constData());
}

TEST(ReaderDocumentTest, aBookIsSanitisedOnceUntilItsFilesChange)
{
    QTemporaryDir dir;
    writeBook(dir.path(), { u"<p>First words.</p>"_qs, u"<p>Second chapter.</p>"_qs });
    const ReaderWebView::Inputs inputs { {}, 1.0, 1, 0, QUrl::fromLocalFile(dir.path()), {} };
    const ReaderWebView::Document first = ReaderWebView::makeDocument(inputs);
    ASSERT_TRUE(first.fromBook);
    // The markers carry their place under the document's own attribute, which no book can write.
    EXPECT_TRUE(first.positionAttribute.startsWith(u"data-at-"_qs));
    EXPECT_TRUE(first.text.contains("<tomelio-chapter " + first.positionAttribute.toUtf8()
        + "=\"0\" style=\"display:block;content-visibility:auto;"));
    EXPECT_TRUE(first.text.contains(
        "<span data-spine=\"ch2.xhtml\"></span><p>Second chapter.</p></tomelio-chapter>"));
    EXPECT_EQ(ReaderWebView::makeDocument(inputs).text, first.text);
    write(dir.filePath(u"ch1.xhtml"_qs),
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><body><p>Changed words, longer.</p></body></html>)");
    const ReaderWebView::Document changed = ReaderWebView::makeDocument(inputs);
    EXPECT_TRUE(changed.text.contains("Changed words"));
    EXPECT_FALSE(changed.text.contains("First words"));
}

// The reader is served the chapters around its bookmark and placeholders for the others; the
// reader document written to the book holds them all.
TEST(ReaderDocumentTest, theServedDocumentHoldsTheChaptersAroundTheBookmark)
{
    QTemporaryDir dir;
    QStringList chapters;
    for (int i = 1; i <= 8; ++i)
        chapters.append(u"<p>Words of chapter %1.</p>"_qs.arg(i));
    writeBook(dir.path(), chapters);
    const ReaderWebView::Document document
        = ReaderWebView::makeDocument({ {}, 1.0, 8, 0.7, QUrl::fromLocalFile(dir.path()), {} });
    for (int i = 1; i <= 8; ++i) {
        const QByteArray words = "Words of chapter " + QByteArray::number(i) + ".";
        EXPECT_TRUE(document.text.contains(words)) << i;
        // The bookmark is in chapter 6.
        EXPECT_EQ(document.served.contains(words), i >= 5) << i;
        EXPECT_TRUE(document.served.contains("<span data-spine=\"ch" + QByteArray::number(i) + ".xhtml\">"))
            << i;
    }
    ASSERT_EQ(document.chapters->size(), 8);
    EXPECT_EQ(document.chapters->at(0).content, u"<p>Words of chapter 1.</p>\n"_qs);
}

// A long text without a book folder (a DOCX, a plain-text book) is served as a book is: the
// sections around the bookmark, the others filled in once it shows, as the engine takes seconds
// to lay out megabytes. A short one is served whole.
TEST(ReaderDocumentTest, aLongTextIsServedInSectionsAroundTheBookmark)
{
    QStringList paragraphs;
    for (int i = 0; i < 20'000; ++i)
        paragraphs.append(u"Paragraph %1 of a long text, with a few words to read in it."_qs.arg(i));
    QStringList html;
    for (const QString& paragraph : paragraphs)
        html.append(u"<p>"_qs + paragraph + u"</p>"_qs);
    const struct {
        const char* name;
        ReaderWebView::Inputs inputs;
    } cases[] = {
        { "plain text", { {}, 1.0, 100, 0.5, std::nullopt, paragraphs.join(u"\n\n"_qs) } },
        { "DOCX", { html.join(u'\n'), 1.0, 100, 0.5, std::nullopt, paragraphs.join(u"\n\n"_qs) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderWebView::Document document = ReaderWebView::makeDocument(c.inputs);
        ASSERT_TRUE(document.chapters);
        EXPECT_GT(document.chapters->size(), 5);
        EXPECT_FALSE(document.positionAttribute.isEmpty());
        EXPECT_LT(document.served.size(), document.text.size() / 2);
        EXPECT_TRUE(document.served.contains("Paragraph 10000 of"));
        EXPECT_FALSE(document.served.contains("Paragraph 100 of"));
        EXPECT_FALSE(document.served.contains("Paragraph 19999 of"));
        for (const char* words :
            { "Paragraph 0 of", "Paragraph 100 of", "Paragraph 10000 of", "Paragraph 19999 of" })
            EXPECT_TRUE(document.text.contains(words)) << words;
    }
    const ReaderWebView::Document small
        = ReaderWebView::makeDocument({ {}, 1.0, 1, 0, std::nullopt, u"Short."_qs });
    EXPECT_FALSE(small.chapters);
    EXPECT_TRUE(small.served.contains("Short."));
}

TEST(ReaderDocumentTest, inputsKeyAndClamps)
{
    const ReaderWebView::Inputs in = ReaderWebView::clamped(
        { u"abcd"_qs, 1.3, -4, 5e-05, QUrl::fromLocalFile(u"/b/./x/"_qs), {}, u"Tea"_qs });
    EXPECT_EQ(in.totalPages, 1);
    EXPECT_EQ(ReaderWebView::inputsKey(in), u"/b/x|4|1|5e-05|Tea"_qs);
    EXPECT_EQ(ReaderWebView::clamped({ {}, 1, 1, 1.0, {}, {} }).startFraction, 0.999);
    EXPECT_EQ(ReaderWebView::clamped({ {}, 1, 1, std::nan(""), {}, {} }).startFraction, 0.0);
    EXPECT_EQ(
        ReaderWebView::inputsKey(ReaderWebView::clamped({ {}, 1, 3, 0.25, {}, {} })), u"-|0|3|0.25|"_qs);
}

// The chosen look reaches the page shown, in place.
TEST_F(BookReaderTest, theAppearanceReachesThePageWithoutAReload)
{
    open(std::nullopt, paragraphs(5));
    ASSERT_TRUE(waitForLoad());
    const QString background = u"getComputedStyle(document.body).backgroundColor"_qs;
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    reader->setPalette(light);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text(background).isEmpty(); }, testsupport::patienceMs));
    const QString lightBackground = text(background);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    reader->setPalette(dark);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return text(background) != lightBackground; }, testsupport::patienceMs));
    // "rgb(r, g, b)": dark is below the middle grey.
    const QStringList channels = text(background).section(u'(', 1).section(u')', 0, 0).split(u',');
    ASSERT_GE(channels.size(), 3);
    EXPECT_LT(QColor(channels[0].toInt(), channels[1].toInt(), channels[2].toInt()).lightness(), 128);
    EXPECT_EQ(loads->size(), 1);
    // A document loaded later starts in the chosen look.
    reader->setInputs({ u"<p>Another.</p>"_qs, 1.0, pages, 0, std::nullopt, {} });
    ASSERT_TRUE(waitForLoad(2));
    EXPECT_NE(text(background), lightBackground);
}

// A book that colours its page keeps none of that colour around or behind the text in the dark.
TEST_F(BookReaderTest, darkCoversTheBooksOwnPageColour)
{
    writeBook(folder(), { paragraphs(20, u"a"_qs), paragraphs(20, u"b"_qs) },
        "html{background-color:#fff4e7!important}html body>*{background:#fff4e7!important}");
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    open(bundle());
    reader->setPalette(dark);
    ASSERT_TRUE(waitForLoad());
    const auto lightness = [&](const QString& element) {
        // "rgb(r, g, b)" or "rgba(r, g, b, a)"
        const QStringList channels = text(u"getComputedStyle(%1).backgroundColor"_qs.arg(element))
                                         .section(u'(', 1)
                                         .section(u')', 0, 0)
                                         .split(u',');
        return channels.size() >= 3
            ? QColor(channels[0].toInt(), channels[1].toInt(), channels[2].toInt()).lightness()
            : -1;
    };
    for (const QString& element :
        { u"document.documentElement"_qs, u"document.querySelector('tomelio-chapter')"_qs })
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return lightness(element) >= 0 && lightness(element) < 128; }, testsupport::patienceMs))
            << element.toStdString() << " " << lightness(element);
}

// Formulas are laid out, not run together: compared by the boxes of their parts.
TEST_F(BookReaderTest, mathIsLaidOut)
{
    open(std::nullopt,
        uR"(<p>Let <math><mi>x</mi><mo>=</mo><mfrac><mrow id="num"><mi>a</mi><mo>+</mo><mn>1</mn></mrow><mi id="den">b</mi></mfrac></math>
and <math><msup><mi id="base">e</mi><mi id="sup">k</mi></msup><msub><mi id="base2">y</mi><mn id="sub">2</mn></msub></math>.</p>
<p><math display="block"><mtable><mtr><mtd id="a11"><mn>1</mn></mtd><mtd id="a12"><mn>2</mn></mtd></mtr>
<mtr><mtd id="a21"><mn>0</mn></mtd><mtd><mn>1</mn></mtd></mtr></mtable></math></p>)"_qs);
    ASSERT_TRUE(waitForLoad());
    const auto box = [&](const QString& id) {
        const QVariantList r = evaluate(page(),
            u"(function(){var r=document.getElementById('%1').getBoundingClientRect();"
            "return [r.left,r.top,r.right,r.bottom];})()"_qs.arg(id))
                                   .toList();
        return r.size() == 4
            ? QRectF(QPointF(r[0].toDouble(), r[1].toDouble()), QPointF(r[2].toDouble(), r[3].toDouble()))
            : QRectF();
    };
    // A fraction is two rows, numerator above denominator, across the same span.
    const QRectF num = box(u"num"_qs);
    const QRectF den = box(u"den"_qs);
    EXPECT_LE(num.bottom(), den.top() + 0.5);
    EXPECT_LT(den.left(), num.right());
    EXPECT_GT(den.right(), num.left());
    // Scripts sit above and below their base's middle.
    EXPECT_LT(box(u"sup"_qs).center().y(), box(u"base"_qs).center().y() - 2);
    EXPECT_GT(box(u"sub"_qs).center().y(), box(u"base2"_qs).center().y() + 2);
    // A matrix keeps its rows and columns.
    EXPECT_LE(box(u"a11"_qs).bottom(), box(u"a21"_qs).top() + 0.5);
    EXPECT_NEAR(box(u"a11"_qs).left(), box(u"a21"_qs).left(), 0.5);
    EXPECT_LE(box(u"a11"_qs).right(), box(u"a12"_qs).left() + 0.5);
}

// A book's formulas as a reader reads them, compared by the boxes of their parts: brackets around
// a fenced matrix, a number written one digit at a time as one word, a root over a whole fraction,
// and a formula wider than the column within reach, in the column.
TEST_F(BookReaderTest, aBooksFormulasReadAsWritten)
{
    QString wide;
    for (int i = 0; i < 60; ++i)
        wide += u"<mi>x</mi><mo>+</mo>"_qs;
    writeBook(folder(),
        { uR"(<p>A = <math><mfenced id="fence"><mtable id="matrix"><mtr><mtd><mn>1</mn></mtd></mtr>
<mtr><mtd><mn>2</mn></mtd></mtr><mtr><mtd><mn>3</mn></mtd></mtr></mtable></mfenced></math></p>
<p>V = <math><mfenced id="vector"><mtable id="column"><mtr><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mn>2</mn></mtd></mtr>
<mtr><mtd><mn>3</mn></mtd></mtr><mtr><mtd><mn>4</mn></mtd></mtr><mtr><mtd><mn>5</mn></mtd></mtr></mtable></mfenced></math></p>
<p>F = <math><mfenced id="fractions" open="[" close="]"><mtable id="cells"><mtr><mtd><mfrac><mn>1</mn><mn>2</mn></mfrac></mtd>
<mtd><mfrac><mn>3</mn><mn>4</mn></mfrac></mtd></mtr><mtr><mtd><mfrac><mn>5</mn><mn>6</mn></mfrac></mtd>
<mtd><mfrac><mn>7</mn><mn>8</mn></mfrac></mtd></mtr></mtable></mfenced></math></p>
<p>N = <math>
  <mn id="d1">1</mn>
  <mn id="d2">5</mn>
</math></p>
<p>P = <math><mfenced id="pair"><mi>a</mi><mo>-</mo><mi>b</mi></mfenced><mfenced id="bare" open=""><mo>+</mo><mi>c</mi></mfenced></math></p>
<p>R = <math><msqrt id="root"><mfrac id="frac"><mn id="num">5</mn><mn id="den">2</mn></mfrac></msqrt></math></p>
<math display="block" id="wide">)"_qs
            + wide + uR"(<mi id="last">y</mi></math><p id="after">After.</p>)"_qs });
    open(bundle());
    ASSERT_TRUE(waitForLoad());
    const auto box = [&](const QString& selector) {
        const QVariantList r = evaluate(page(),
            u"(function(){var e=document.querySelector('%1');if(!e)return [];var r=e.getBoundingClientRect();"
            "return [r.left,r.top,r.right,r.bottom];})()"_qs.arg(selector))
                                   .toList();
        return r.size() == 4
            ? QRectF(QPointF(r[0].toDouble(), r[1].toDouble()), QPointF(r[2].toDouble(), r[3].toDouble()))
            : QRectF();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return box(u"#after"_qs).isValid(); }, testsupport::patienceMs));

    // Brackets on either side of a matrix, spanning all its rows, whatever the rows hold.
    for (const auto& [fence, matrix] : { std::pair { u"#fence"_qs, u"#matrix"_qs },
             std::pair { u"#vector"_qs, u"#column"_qs }, std::pair { u"#fractions"_qs, u"#cells"_qs } }) {
        SCOPED_TRACE(fence.toStdString());
        const QRectF table = box(matrix);
        const QRectF open = box(fence + u">:first-child"_qs);
        const QRectF close = box(fence + u">:last-child"_qs);
        ASSERT_TRUE(table.isValid() && open.isValid() && close.isValid());
        EXPECT_LE(open.right(), table.left() + 0.5);
        EXPECT_GE(close.left(), table.right() - 0.5);
        for (const QRectF& bracket : { open, close }) {
            EXPECT_LE(bracket.top(), table.top() + 0.5);
            EXPECT_GE(bracket.bottom(), table.bottom() - 0.5);
            EXPECT_LE(bracket.height(), table.height() * 1.2);
        }
    }
    EXPECT_EQ(text(u"document.querySelector('#fence').textContent"_qs), u"(123)"_qs);

    // Separators are spaced after them, and only they: not an operator among the items, nor a fence.
    const auto padding = [&](const QString& selector) {
        const QVariantList p = evaluate(page(),
            u"(function(){var s=getComputedStyle(document.querySelector('%1'));"
            "var f=parseFloat(s.fontSize);return [parseFloat(s.paddingLeft)/f,parseFloat(s.paddingRight)/f];})()"_qs
                .arg(selector))
                                   .toList();
        return p.size() == 2 ? QPointF(p[0].toDouble(), p[1].toDouble()) : QPointF(-1, -1);
    };
    const struct {
        const char* selector;
        QPointF em;
    } spacings[] = { { "#pair>:nth-child(1)", { .04, .04 } }, { "#pair>:nth-child(3)", { 0, .2 } },
        { "#pair>:nth-child(4)", { .12, .12 } }, { "#pair>:nth-child(5)", { 0, .2 } },
        { "#pair>:nth-child(7)", { .04, .04 } }, { "#bare>:nth-child(1)", { .12, .12 } },
        { "#bare>:nth-child(2)", { 0, .2 } }, { "#bare>:nth-child(4)", { .04, .04 } } };
    for (const auto& s : spacings) {
        const QPointF em = padding(QString::fromLatin1(s.selector));
        EXPECT_NEAR(em.x(), s.em.x(), 0.01) << s.selector;
        EXPECT_NEAR(em.y(), s.em.y(), 0.01) << s.selector;
    }
    EXPECT_EQ(text(u"document.querySelector('#pair').textContent"_qs), u"(a,-,b)"_qs);

    // No gap between the digits of one number.
    EXPECT_LT(box(u"#d2"_qs).left() - box(u"#d1"_qs).right(), 1.0);

    // The root sign stands before the whole fraction, its bar over both parts.
    const QRectF root = box(u"#root"_qs);
    const QRectF frac = box(u"#frac"_qs);
    const QRectF num = box(u"#num"_qs);
    const QRectF den = box(u"#den"_qs);
    EXPECT_LE(num.bottom(), den.top() + 0.5);
    EXPECT_LE(root.top(), num.top() - 0.5);
    EXPECT_GE(root.bottom(), den.bottom() - 0.5);
    const QVariantList sign = evaluate(page(),
        u"(function(){var s=getComputedStyle(document.getElementById('root'),'::before');"
        "return [parseFloat(s.height),parseFloat(s.width)];})()"_qs)
                                  .toList();
    ASSERT_EQ(sign.size(), 2);
    EXPECT_GE(sign[0].toDouble(), frac.height() - 1);
    EXPECT_GE(sign[1].toDouble(), 6.0);

    // A formula wider than the column stays in it and scrolls on its own to its last part.
    const QRectF column = box(u"#after"_qs);
    const QRectF formula = box(u"#wide"_qs);
    EXPECT_LE(formula.right(), column.right() + 0.5);
    EXPECT_GE(formula.left(), column.left() - 0.5);
    EXPECT_LE(evaluate(page(), u"document.documentElement.scrollWidth"_qs).toInt(),
        evaluate(page(), u"window.innerWidth"_qs).toInt());
    evaluate(page(), u"document.getElementById('wide').scrollLeft=1e6;"_qs);
    const QRectF last = box(u"#last"_qs);
    EXPECT_LE(last.right(), formula.right() + 0.5);
    EXPECT_GE(last.left(), formula.left());
}

// Fences span what they enclose when it stands taller than a line, however the book writes them:
// as fence operators in a row, as a fenced group, as brackets the reader draws or as other glyphs.
TEST_F(BookReaderTest, fencesSpanWhatTheyEnclose)
{
    const auto matrix = [](int rows, const QString& cell) {
        return u"<mtable id=\"c\">"_qs
            + (u"<mtr><mtd>"_qs + cell + u"</mtd><mtd>"_qs + cell + u"</mtd></mtr>"_qs).repeated(rows)
            + u"</mtable>"_qs;
    };
    const QString digit = u"<mn>1</mn>"_qs;
    const QString half = u"<mfrac><mn>1</mn><mn>2</mn></mfrac>"_qs;
    const struct {
        const char* name;
        QString math;
        bool spans; // else no taller than the line
        double within = 0.5; // pixels the fence's ends may fall short of the content's
    } cases[] = {
        { "three rows in parentheses",
            u"<mrow id=\"f\"><mo>(</mo>"_qs + matrix(3, digit) + u"<mo>)</mo></mrow>"_qs, true },
        { "five rows in brackets",
            u"<mrow id=\"f\"><mo>[</mo>"_qs + matrix(5, digit) + u"<mo>]</mo></mrow>"_qs, true },
        { "fractions in parentheses",
            u"<mrow id=\"f\"><mo>(</mo>"_qs + matrix(2, half) + u"<mo>)</mo></mrow>"_qs, true },
        { "a fraction among other parts",
            u"<mrow id=\"f\"><mo>(</mo><mn>1</mn><mo>+</mo><mfrac id=\"c\"><mn>1</mn><mi>n</mi></mfrac><mo>)</mo></mrow>"_qs,
            true },
        { "ceiling of a fenced table",
            u"<mfenced id=\"f\" open=\"\u2308\" close=\"\u2309\">"_qs + matrix(3, digit) + u"</mfenced>"_qs,
            true },
        { "floor around a table",
            u"<mrow id=\"f\"><mo>\u230A</mo>"_qs + matrix(2, digit) + u"<mo>\u230B</mo></mrow>"_qs, true },
        // A glyph the reader does not draw is scaled to the rows: where its ends fall is the font's.
        { "other glyphs",
            u"<mfenced id=\"f\" open=\"\u27E6\" close=\"\u27E7\">"_qs + matrix(3, digit) + u"</mfenced>"_qs,
            true, 6 },
        { "one line", u"<mrow id=\"f\"><mo>(</mo><mi id=\"c\">x</mi><mo>)</mo></mrow>"_qs, false },
    };
    QString body;
    for (size_t i = 0; i < std::size(cases); ++i) {
        QString math = cases[i].math;
        math.replace(u"id=\"f\""_qs, u"id=\"f%1\""_qs.arg(i))
            .replace(u"id=\"c\""_qs, u"id=\"c%1\""_qs.arg(i));
        body += u"<p>A = <math>%1</math></p>"_qs.arg(math);
    }
    writeBook(folder(), { body + u"<p id=\"after\">After.</p>"_qs });
    open(bundle());
    ASSERT_TRUE(waitForLoad());
    // An element's box or, for a fence, what it shows: the shape the reader draws in its place, or
    // its glyph as laid out.
    const auto box = [&](const QString& selector, bool shown = false) {
        const QVariantList r = evaluate(page(),
            u"(function(){var e=document.querySelector('%1');if(!e)return [];var r=e.getBoundingClientRect();"
            "var s=getComputedStyle(e,'::before');if(%2&&(s.content==='none'||s.content==='normal')){"
            "var g=document.createRange();g.selectNodeContents(e);r=g.getBoundingClientRect();}"
            "return [r.left,r.top,r.right,r.bottom];})()"_qs.arg(selector, shown ? u"true"_qs : u"false"_qs))
                                   .toList();
        return r.size() == 4
            ? QRectF(QPointF(r[0].toDouble(), r[1].toDouble()), QPointF(r[2].toDouble(), r[3].toDouble()))
            : QRectF();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return box(u"#after"_qs).isValid(); }, testsupport::patienceMs));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const QRectF content = box(u"#c%1"_qs.arg(i));
        const QRectF open = box(u"#f%1>:first-child"_qs.arg(i), true);
        const QRectF close = box(u"#f%1>:last-child"_qs.arg(i), true);
        ASSERT_TRUE(content.isValid() && open.isValid() && close.isValid());
        EXPECT_LE(open.right(), content.left() + 0.5);
        EXPECT_GE(close.left(), content.right() - 0.5);
        for (const QRectF& fence : { open, close }) {
            if (c.spans) {
                EXPECT_LE(fence.top(), content.top() + c.within) << fence.top() << " " << content.top();
                EXPECT_GE(fence.bottom(), content.bottom() - c.within)
                    << fence.bottom() << " " << content.bottom();
                EXPECT_LE(fence.height(), content.height() * 1.2)
                    << fence.height() << " " << content.height();
            } else {
                EXPECT_LE(fence.height(), content.height() + 0.5)
                    << fence.height() << " " << content.height();
            }
        }
    }
}

} // namespace
