#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/ArticleWebView.h"
#include "features/session/PdfReaderView.h"
#include "features/session/ReaderPageBridge.h"
#include "features/session/ReaderWebView.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace readers;

// Every way of moving through a reader counts the pages the view shows, each once: a move of up to
// about a screen (the keys, the scroll bar's track and arrows, a drag a screen at a time) shows every
// page it passes, back as well as forward; a longer one (End, a long drag, a link) shows only where
// it lands, and reading on from there counts as from anywhere else. Each way of writing a book is
// measured along the way it is read: sideways for a book written vertically.

namespace {

enum class Kind { epub, docx, pdf, article };
enum class Writing { horizontal, vertical, rightToLeft };
// Text, with a contents link and a note; a picture on each spine item; a fixed layout of pictures.
enum class Content { text, pictures, fixedPictures };

struct Book {
    const char* name;
    Kind kind;
    Writing writing = Writing::horizontal;
    Content content = Content::text;

    bool linked() const { return kind != Kind::pdf && content == Content::text; }
    // A book of text that opens again where the last session left it (an article opens at its top).
    bool reopens() const { return kind != Kind::article && content == Content::text; }
};

void PrintTo(const Book& book, std::ostream* out)
{
    *out << book.name;
}

// Paragraphs in the book's script: `count` of them, their ids starting with `prefix`.
QString text(Writing writing, int count, const QString& prefix)
{
    return writing == Writing::vertical   ? japanese(count, prefix)
        : writing == Writing::rightToLeft ? arabic(count, prefix)
                                          : paragraphs(count, prefix);
}

// A script: the reader's document has all arrived, every chapter in place of its placeholder.
const QString allArrived
    = u"document.readyState === 'complete' && [...document.querySelectorAll("
      "'tomelio-chapter')].every(c => ![...c.attributes].some(a => a.name.endsWith('-wait'))"
      " && c.style.getPropertyValue('block-size') === '')"_qs;

// A reader driven as a user drives it: keys to the page, presses and drags on its scroll bar.
struct Driven {
    virtual ~Driven() = default;
    virtual QWidget* keys() = 0;
    // The keys that move the view a line on through the book, and back.
    virtual Qt::Key lineOn() { return Qt::Key_Down; }
    virtual Qt::Key lineBack() { return Qt::Key_Up; }
    // The scroll bar's widget and its parts in that widget's coordinates.
    virtual QWidget* bar() = 0;
    virtual QPoint thumb() = 0;
    // The way the thumb moves as the view moves on through the book.
    virtual QPoint onward() { return { 0, 1 }; }
    // How far the view moves for a pixel the thumb moves.
    virtual double perThumbPixel() = 0;
    // The track the thumb moves on to, and the arrow that moves the view on.
    virtual QPoint trackBelowThumb() = 0;
    virtual QPoint arrowDown() = 0;
    // The view's scroll position from the start of the book and its size along the book, in pixels.
    virtual int offset() = 0;
    virtual int screen() = 0;
    // How far the view scrolls.
    virtual double range() = 0;
    // The view is at the end of what it scrolls, but for the fraction of a pixel a place rounds off.
    bool atEnd() { return offset() + 1 >= range(); }
    // The page the view shows now, once it is laid out.
    virtual std::optional<qint64> pageShown() = 0;
    // All of the book has arrived.
    virtual bool complete() { return true; }
    // The view shows the gap between two pages, which tells no page.
    virtual bool betweenPages() { return false; }
    virtual void click(const QString&) { }
};

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(
        type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

struct WebDriven : Driven {
    QWebEngineView* view;
    qint64 total;
    // Written in vertical lines from right to left: the view moves leftwards through the book, along
    // the scroll bar at the bottom.
    bool sideways = false;

    QWebEnginePage* page() const { return view->page(); }
    int number(const QString& script) { return evaluate(page(), script).toInt(); }
    // The engine's widget that takes the input.
    QWidget* keys() override
    {
        QWidget* proxy = view->focusProxy();
        return proxy ? proxy : view;
    }
    Qt::Key lineOn() override { return sideways ? Qt::Key_Left : Qt::Key_Down; }
    Qt::Key lineBack() override { return sideways ? Qt::Key_Right : Qt::Key_Up; }
    QWidget* bar() override { return keys(); }
    // The engine's scroll bar: arrows of its width at both ends, the thumb in proportion between.
    int arrow()
    {
        return sideways ? number(u"innerHeight - document.documentElement.clientHeight"_qs)
                        : number(u"innerWidth - document.documentElement.clientWidth"_qs);
    }
    // The bar's length, and the middle of its width.
    int length() { return sideways ? bar()->width() : bar()->height(); }
    int across() { return (sideways ? bar()->height() : bar()->width()) - arrow() / 2; }
    // The point `along` the bar from where the book starts.
    QPoint at(double along)
    {
        return sideways ? QPoint(bar()->width() - int(along), across()) : QPoint(across(), int(along));
    }
    double track() { return length() - 2 * arrow(); }
    double range() override
    {
        return number(sideways ? u"document.documentElement.scrollWidth"_qs
                               : u"document.documentElement.scrollHeight"_qs)
            - screen();
    }
    double thumbLength() { return std::max(double(arrow()), track() * screen() / (range() + screen())); }
    double perThumbPixel() override { return range() / (track() - thumbLength()); }
    QPoint onward() override { return sideways ? QPoint(-1, 0) : QPoint(0, 1); }
    // Near the thumb's end on the book's start side, which is at the start of the track when the
    // view is.
    QPoint thumb() override
    {
        return at(arrow() + (track() - thumbLength()) * offset() / std::max(1.0, range()) + 3);
    }
    QPoint trackBelowThumb() override { return at(length() - 2 * arrow()); }
    QPoint arrowDown() override { return at(length() - arrow() / 2); }
    int offset() override
    {
        return number(sideways ? u"Math.round(-scrollX)"_qs : u"Math.round(scrollY)"_qs);
    }
    int screen() override
    {
        return number(sideways ? u"document.documentElement.clientWidth"_qs
                               : u"document.documentElement.clientHeight"_qs);
    }
    std::optional<qint64> pageShown() override
    {
        const QString attribute
            = evaluate(page(), u"(document.querySelector('tomelio-chapter')?.attributes[0]?.name) ?? ''"_qs)
                  .toString();
        const std::optional<double> fraction
            = ReaderPageBridge::number(evaluate(page(), ReaderPageBridge::fractionProbeScript(attribute)));
        if (!fraction) return std::nullopt;
        return ReaderPageBridge::page(*fraction, total);
    }
    bool complete() override { return evaluate(page(), allArrived).toBool(); }
    void click(const QString& id) override
    {
        evaluate(page(), u"document.getElementById('%1').click()"_qs.arg(id));
    }
};

struct PdfDriven : Driven {
    PdfReaderView* view;

    QScrollBar* scrollBar() { return view->pdfView()->verticalScrollBar(); }
    QRect part(QStyle::SubControl control)
    {
        QScrollBar* b = scrollBar();
        QStyleOptionSlider option;
        option.initFrom(b);
        option.orientation = b->orientation();
        option.minimum = b->minimum();
        option.maximum = b->maximum();
        option.sliderPosition = b->sliderPosition();
        option.sliderValue = b->value();
        option.singleStep = b->singleStep();
        option.pageStep = b->pageStep();
        return b->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, b);
    }
    QWidget* keys() override { return view->pdfView(); }
    QWidget* bar() override { return scrollBar(); }
    QPoint thumb() override { return part(QStyle::SC_ScrollBarSlider).center(); }
    double perThumbPixel() override
    {
        const double travel
            = part(QStyle::SC_ScrollBarGroove).height() - part(QStyle::SC_ScrollBarSlider).height();
        return (scrollBar()->maximum() - scrollBar()->minimum()) / std::max(1.0, travel);
    }
    QPoint trackBelowThumb() override { return part(QStyle::SC_ScrollBarAddPage).center(); }
    QPoint arrowDown() override { return part(QStyle::SC_ScrollBarAddLine).center(); }
    int offset() override { return scrollBar()->value(); }
    int screen() override { return view->pdfView()->viewport()->height(); }
    double range() override { return scrollBar()->maximum(); }
    std::optional<qint64> pageShown() override { return view->currentPage(); }
    // The view reads a gap as its first page.
    bool betweenPages() override { return view->currentPage() == 0 && offset() > 0; }
};

struct ReadingMovesTest : ::testing::Test {
    QTemporaryDir dir;
    Reports reports;
    LoopbackServer server;
    std::unique_ptr<ReaderWebView> reader;
    std::unique_ptr<ArticleWebView> article;
    std::unique_ptr<PdfReaderView> pdfReader;
    QPdfDocument pdf;
    std::unique_ptr<Driven> driven;
    qint64 total = 0;
    Book opened { "", Kind::epub };
    // The pages a book of text counts, and the page it opens at.
    qint64 textPages = 60;
    qint64 startPage = 0;

    // A book of a contents page (a link to chapter 6, a note in chapter 8) and chapters of text, or
    // a book of pictures, a page each.
    void openWeb(const Book& book)
    {
        const QString folder = dir.path() + u"/EPUB-book"_qs;
        if (book.content != Content::text) {
            total = 12;
            writePictureBook(folder, int(total), book.content == Content::fixedPictures);
            reader = std::make_unique<ReaderWebView>(
                QString(), 1.0, total, 0, QUrl::fromLocalFile(folder), reports.callback());
            show(reader.get(), reader->webView(), book);
            return;
        }
        total = textPages;
        const double start = double(startPage) / double(total);
        // The note's mark first, so that coming back to it is coming back to the top.
        QStringList chapters { uR"(<p><a id="note" href="ch9.xhtml#n1">1</a></p><h1>Contents</h1>
<p><a id="to6" href="ch7.xhtml">Chapter 6</a></p>)"_qs };
        QString document
            = uR"(<p><a id="note" href="#n1">1</a></p><h1>Contents</h1><p><a id="to6" href="#h6">Chapter 6</a></p>)"_qs;
        for (int i = 1; i <= 8; ++i) {
            const QString paragraphs = text(book.writing, 20, u"c%1-"_qs.arg(i));
            chapters.append(uR"(<h2 id="h%1">Chapter %1</h2>)"_qs.arg(i) + paragraphs
                + (i == 8 ? uR"(<p id="n1">Note. <a id="back" href="ch1.xhtml#note">back</a></p>)"_qs
                          : QString()));
            document += uR"(<h2 id="h%1">Chapter %1</h2>)"_qs.arg(i) + paragraphs
                + (i == 8 ? uR"(<p id="n1">Note. <a id="back" href="#note">back</a></p>)"_qs : QString());
        }
        const QByteArray vertical = "html{writing-mode:vertical-rl}";
        const QString rightToLeft = u"dir=\"rtl\" lang=\"ar\""_qs;
        switch (book.kind) {
        case Kind::epub:
            writeBook(folder, chapters, book.writing == Writing::vertical ? vertical : QByteArray(),
                book.writing == Writing::rightToLeft ? rightToLeft : QString());
            reader = std::make_unique<ReaderWebView>(
                QString(), 1.0, total, start, QUrl::fromLocalFile(folder), reports.callback());
            show(reader.get(), reader->webView(), book);
            break;
        case Kind::docx:
            reader = std::make_unique<ReaderWebView>(
                document, 1.0, total, start, std::nullopt, reports.callback());
            show(reader.get(), reader->webView(), book);
            break;
        default:
            // The live page, with its own style and direction.
            server.pages[u"/article"_qs]
                = uR"(<!DOCTYPE html><html %1><head><title>Article</title><style>%2</style></head><body>%3</body></html>)"_qs
                      .arg(book.writing == Writing::rightToLeft ? rightToLeft : QString(),
                          book.writing == Writing::vertical ? QString::fromLatin1(vertical) : QString(),
                          document)
                      .toUtf8();
            article = std::make_unique<ArticleWebView>(server.url(u"/article"_qs), total, reports.callback());
            show(article.get(), article->webView(), book);
        }
    }

    void show(QWidget* widget, QWebEngineView* view, const Book& book)
    {
        widget->resize(700, 500);
        widget->show();
        auto web = std::make_unique<WebDriven>();
        web->view = view;
        web->total = total;
        web->sideways = book.writing == Writing::vertical;
        driven = std::move(web);
    }

    // `count` pictures, each on a spine item of its own; in a fixed layout, its pages.
    static void writePictureBook(const QString& folder, int count, bool fixed)
    {
        QStringList pages;
        for (int i = 0; i < count; ++i)
            pages.append((fixed ? uR"(<div><img src="p%1.png" alt=""/></div>)"_qs
                                : uR"(<p><img src="p%1.png" alt=""/></p>)"_qs)
                             .arg(i, 2, 10, QChar(u'0')));
        writeBook(folder, pages, {}, {},
            fixed ? u"<meta property=\"rendition:layout\">pre-paginated</meta>"_qs : QString());
        QImage picture(60, 80, QImage::Format_RGB32);
        for (int i = 0; i < count; ++i) {
            picture.fill(QColor::fromHsv(i * 30 % 360, 160, 200));
            picture.save(folder + u"/p%1.png"_qs.arg(i, 2, 10, QChar(u'0')), "PNG");
        }
    }

    void openPdf()
    {
        total = 20;
        pdf.load(writePdf(dir.filePath(u"20.pdf"_qs), int(total)));
        pdfReader = std::make_unique<PdfReaderView>(&pdf, startPage, reports.callback());
        pdfReader->resize(500, 400);
        pdfReader->show();
        auto view = std::make_unique<PdfDriven>();
        view->view = pdfReader.get();
        driven = std::move(view);
    }

    // Waits for `move` to move the view and for the reader to report where it got to.
    bool move(const std::function<void()>& move)
    {
        const int before = driven->offset();
        move();
        return QTest::qWaitFor([&] { return driven->offset() != before; }, testsupport::patienceMs)
            && settled();
    }
    // Waits for `jump` to move the view and for the reader to report where it landed. Far into a
    // book of chapters, the chapters there are laid out only once the view is there, and take their
    // real size a few frames later: the report waits for them.
    bool land(const std::function<void()>& jump)
    {
        const int before = driven->offset();
        const qsizetype told = reports.list.size();
        jump();
        return QTest::qWaitFor([&] { return driven->offset() != before; }, testsupport::patienceMs)
            && reports.waitFor([&](const Report&) { return reports.list.size() > told; });
    }
    // The last report is of the page in view.
    bool settled()
    {
        return QTest::qWaitFor(
            [&] {
                if (driven->betweenPages()) return true;
                const std::optional<qint64> shown = driven->pageShown();
                return shown && !reports.list.isEmpty() && reports.list.last().first == *shown;
            },
            testsupport::patienceMs);
    }
    qint64 page() const { return reports.list.last().first; }

    // Opens the book again at `page`, as the next session does at its bookmark, and waits for the
    // reader to report where it landed.
    bool reopenAt(qint64 page)
    {
        driven.reset();
        reader.reset();
        pdfReader.reset();
        reports.clear(page);
        startPage = page;
        if (opened.kind == Kind::pdf)
            openPdf();
        else
            openWeb(opened);
        return reports.waitFor([](const Report&) { return true; })
            && QTest::qWaitFor([&] { return driven->complete(); }, testsupport::patienceMs) && settled();
    }

    void key(Qt::Key k) { QTest::keyClick(driven->keys(), k); }
    void press(QPoint at)
    {
        mouse(driven->bar(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(driven->bar(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // Drags the thumb by about `screens` screens at a time until `enough`, each drag checked to move
    // the view by about that much. The mouse carries the thumb as a hand does: over a long way, in
    // steps of a quarter of a screen, the view following each before the next.
    bool drag(double screens, const std::function<bool()>& enough)
    {
        QWidget* w = driven->bar();
        for (int i = 0; i < 100 && !enough(); ++i) {
            const QPoint at = driven->thumb();
            const int pixels = std::max(1, int(screens * driven->screen() / driven->perThumbPixel()));
            const QPoint to = at + driven->onward() * pixels;
            if (!w->rect().contains(to)) return false;
            const int from = driven->offset();
            const int steps = screens > 1.25 ? int(std::ceil(screens * 4)) : 1;
            const auto drag = [&] {
                mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
                for (int step = 1, done = 0; step <= steps; ++step) {
                    const int by = pixels * step / steps;
                    if (by == done) continue;
                    done = by;
                    const int before = driven->offset();
                    mouse(w, QEvent::MouseMove, at + driven->onward() * by, Qt::LeftButton);
                    // Paces the hand, no check: where chapters arrive meanwhile and the thumb
                    // shrinks, a step can move the view nowhere. A hand on its way never rests
                    // as one reading does.
                    (void)QTest::qWaitFor([&] { return driven->offset() != before; }, 250);
                }
                mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
            };
            if (!(screens > 1.25 ? land(drag) : move(drag))) return false;
            const double by = double(driven->offset() - from) / driven->screen();
            EXPECT_GT(by, screens * 0.5);
            EXPECT_LT(by, std::max(1.0, screens * 1.5));
        }
        return true;
    }
};

} // namespace

// One case a reader and way of writing, so that no case holds all the readers' loads against the
// per-test limit.
struct EveryWayOfMoving : ReadingMovesTest, ::testing::WithParamInterface<Book> { };

TEST_P(EveryWayOfMoving, countsThePagesShown)
{
    const struct {
        const char* name;
        // Moves the view and answers the pages that must count by then.
        std::function<qint64(ReadingMovesTest&)> moveAndExpect;
        // Only in books of contents links and notes, or of text that open where they were left.
        bool (Book::*needs)() const = nullptr;
        // The pages a book of text counts.
        qint64 textPages = 60;
    } cases[] = {
        { "track clicks",
            [](ReadingMovesTest& t) {
                for (int i = 0; i < 6; ++i)
                    EXPECT_TRUE(t.move([&] { t.press(t.driven->trackBelowThumb()); }));
                EXPECT_GE(t.page(), 3);
                return t.page() + 1;
            } },
        { "scroll bar arrow",
            [](ReadingMovesTest& t) {
                for (int i = 0; i < 200 && t.page() < 2; ++i)
                    EXPECT_TRUE(t.move([&] { t.press(t.driven->arrowDown()); }));
                return t.page() + 1;
            } },
        { "a drag a screen at a time",
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.drag(0.8, [&] { return t.page() >= 4; }));
                return t.page() + 1;
            } },
        { "a long drag",
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.drag(6, [&] { return t.page() > 2; }));
                return qint64(2);
            } },
        { "End, then a page back",
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.key(Qt::Key_End); }));
                EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageUp); }));
                // A screen from the end, once the chapters before it have taken their real size.
                EXPECT_GE(t.driven->offset(), t.driven->range() - 1.25 * t.driven->screen());
                return 1 + t.total - t.page();
            } },
        { "End, then paging back to the start and reading on",
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.key(Qt::Key_End); }));
                // The chapters at the end take their real size once in view: the view stays at the
                // end, counting the last page and nothing it showed before, and the next screen back
                // counts from there.
                EXPECT_TRUE(t.settled());
                EXPECT_TRUE(t.driven->atEnd()) << t.driven->offset() << " of " << t.driven->range();
                EXPECT_EQ(t.page(), t.total - 1);
                EXPECT_EQ(t.reports.shown.count(), 2);
                const qint64 landed = t.page();
                const qint64 counted = t.reports.shown.count();
                EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageUp); }));
                EXPECT_EQ(t.reports.shown.count() - counted, landed - t.page());
                for (int i = 0; i < 100 && t.driven->offset() > 0; ++i) {
                    const int from = t.driven->offset();
                    if (!t.move([&] { t.key(Qt::Key_PageUp); })) {
                        ADD_FAILURE()
                            << "Page Up from " << from << " moved nothing, or the page it came to at "
                            << t.driven->offset() << " was never reported";
                        break;
                    }
                }
                for (int i = 0; i < 100 && !t.driven->atEnd(); ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageDown); }));
                return t.total;
            } },
        { "a contents link, then reading on",
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.driven->click(u"to6"_qs); }));
                const qint64 landed = t.page();
                EXPECT_GE(landed, t.total / 2);
                EXPECT_EQ(t.reports.shown.count(), 2);
                for (int i = 0; i < 3; ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageDown); }));
                return 2 + t.page() - landed;
            },
            &Book::linked },
        { "a note and back",
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.driven->click(u"note"_qs); }));
                EXPECT_GE(t.page(), t.total - 8);
                EXPECT_TRUE(t.land([&] { t.driven->click(u"back"_qs); }));
                EXPECT_EQ(t.page(), 0);
                return qint64(2);
            },
            &Book::linked },
        { "a slow drag, resting a screen at a time",
            [](ReadingMovesTest& t) {
                // The hand rests on each screen, as a reader's does, and lets go only at the end:
                // each screen counts as it is shown.
                QWidget* w = t.driven->bar();
                const QPoint at = t.driven->thumb();
                const int pixels = std::max(1, int(0.8 * t.driven->screen() / t.driven->perThumbPixel()));
                mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
                int by = 0;
                for (int i = 0; i < 4; ++i) {
                    // On until the view follows: where chapters arrive the thumb shrinks under the
                    // hand, and a step can move the view nowhere.
                    const int before = t.driven->offset();
                    const qsizetype reported = t.reports.list.size();
                    for (int k = 0; k < 10 && t.driven->offset() == before; ++k) {
                        by += pixels;
                        mouse(w, QEvent::MouseMove, at + t.driven->onward() * by, Qt::LeftButton);
                        (void)QTest::qWaitFor([&] { return t.driven->offset() != before; }, 250);
                    }
                    EXPECT_NE(t.driven->offset(), before) << "step " << i;
                    // The hand rests here until the screen it came to is counted.
                    EXPECT_TRUE(QTest::qWaitFor(
                        [&] { return t.reports.list.size() > reported; }, testsupport::patienceMs))
                        << "step " << i;
                    EXPECT_TRUE(t.settled()) << "step " << i;
                }
                const qint64 counted = t.reports.shown.count();
                EXPECT_GE(t.page(), 2);
                EXPECT_EQ(counted, t.page() + 1);
                mouse(w, QEvent::MouseButtonRelease, at + t.driven->onward() * by, Qt::NoButton);
                return counted;
            } },
        { "End, then reading back, leaves the place reading goes on from",
            [](ReadingMovesTest& t) {
                const qint64 place = t.reports.readOn.place();
                EXPECT_TRUE(t.land([&] { t.key(Qt::Key_End); }));
                EXPECT_TRUE(t.settled());
                const qint64 landed = t.page();
                for (int i = 0; i < 3; ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageUp); }));
                // Done, Postpone and every other end of the session leave the bookmark there.
                EXPECT_EQ(t.reports.readOn.place(), place);
                return 2 + landed - t.page();
            },
            &Book::reopens },
        { "reading on, then put off, and opened again",
            [](ReadingMovesTest& t) {
                // Pages taller than the view: it stops inside one, part of it still to read.
                for (int i = 0; i < 40 && !(t.page() >= 1 && t.reports.end == t.page()); ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageDown); }));
                EXPECT_EQ(t.reports.end, t.page());
                const qint64 place = t.reports.readOn.place();
                EXPECT_EQ(place, t.page());
                // Where the eyes stopped, and a page's length along the book.
                const int lastWords = t.driven->offset() + t.driven->screen();
                const double pageLength = (t.driven->range() + t.driven->screen()) / double(t.total);
                EXPECT_TRUE(t.reopenAt(place));
                // Opened again, the view starts no later than the last words read and shows them
                // on its first page.
                EXPECT_LE(t.driven->offset(), lastWords);
                EXPECT_GE(
                    t.driven->offset() + std::max<double>(t.driven->screen(), pageLength) + 1, lastWords);
                return qint64(1);
            },
            &Book::reopens, 5 },
    };
    opened = GetParam();
    const Book& book = opened;
    for (const auto& c : cases) {
        if (!c.needs || (book.*c.needs)()) {
            SCOPED_TRACE(c.name);
            reports.clear();
            driven.reset();
            reader.reset();
            article.reset();
            pdfReader.reset();
            textPages = c.textPages;
            startPage = 0;
            if (book.kind == Kind::pdf)
                openPdf();
            else
                openWeb(book);
            ASSERT_TRUE(reports.waitFor([](const Report& r) { return r.first == 0; }));
            ASSERT_TRUE(QTest::qWaitFor([&] { return driven->complete(); }, testsupport::patienceMs));
            driven->keys()->window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(driven->keys()->window()));
            driven->keys()->setFocus();
            // The page takes keys once the engine has handed it the focus.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    key(driven->lineOn());
                    return QTest::qWaitFor([&] { return driven->offset() > 0; }, 100);
                },
                testsupport::patienceMs));
            // A slow engine may have taken more than one of the keys that asked for the focus.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    key(driven->lineBack());
                    return QTest::qWaitFor([&] { return driven->offset() == 0; }, 500);
                },
                testsupport::patienceMs));
            ASSERT_TRUE(settled());
            ASSERT_EQ(reports.shown.count(), 1);
            const qint64 expected = c.moveAndExpect(*this);
            ASSERT_TRUE(settled());
            std::string pages;
            for (const Report& r : reports.list)
                pages += std::to_string(r.first) + ' ';
            EXPECT_EQ(reports.shown.count(), expected) << pages;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, EveryWayOfMoving,
    ::testing::Values(Book { "Epub", Kind::epub }, Book { "Docx", Kind::docx }, Book { "Pdf", Kind::pdf },
        Book { "Article", Kind::article },
        Book { "EpubOfPictures", Kind::epub, Writing::horizontal, Content::pictures },
        Book { "FixedLayoutEpub", Kind::epub, Writing::horizontal, Content::fixedPictures },
        Book { "VerticalEpub", Kind::epub, Writing::vertical },
        Book { "VerticalArticle", Kind::article, Writing::vertical },
        Book { "RightToLeftEpub", Kind::epub, Writing::rightToLeft },
        Book { "RightToLeftArticle", Kind::article, Writing::rightToLeft }),
    [](const ::testing::TestParamInfo<Book>& info) { return std::string(info.param.name); });

// A contents link lands on the chapter it names and stays there while the chapters before it arrive
// and take their real size, however far that is from the size they were given until then.
TEST_F(ReadingMovesTest, aLinkLandsOnItsTargetWhileTheChaptersBeforeItArrive)
{
    // Chapters of one-word paragraphs: far taller than their few letters make them look.
    QStringList chapters { uR"(<h1>Contents</h1><p><a id="link" href="ch40.xhtml">The target</a></p>)"_qs };
    for (int i = 2; i < 40; ++i)
        chapters.append(paragraphs(150, u"c%1-"_qs.arg(i), u"w%1"_qs));
    chapters.append(uR"(<h2 id="target">Target</h2>)"_qs + paragraphs(60, u"t"_qs));
    const QString folder = dir.path() + u"/EPUB-book"_qs;
    writeBook(folder, chapters);
    reader = std::make_unique<ReaderWebView>(
        QString(), 1.0, 100, 0, QUrl::fromLocalFile(folder), reports.callback());
    reader->resize(700, 500);
    reader->show();
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r.first == 0; }));
    QWebEnginePage* page = reader->webView()->page();
    const auto number = [&](const QString& script) { return evaluate(page, script).toDouble(); };
    // The frames drawn since the link was followed.
    evaluate(page,
        u"document.getElementById('link').click(); window.drawn = 0;"
        "(function frame() { window.drawn++; requestAnimationFrame(frame); })();"_qs);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return evaluate(page, allArrived).toBool(); }, testsupport::patienceMs));
    const double drawn = number(u"window.drawn"_qs);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return number(u"window.drawn"_qs) > drawn + 20; }, testsupport::patienceMs));
    // Below the chapter's start, by the heading's margin.
    const double top = number(u"document.getElementById('target').getBoundingClientRect().top"_qs);
    EXPECT_GE(top, 0);
    EXPECT_LT(top, 60);
}

// A chapter before the view can take its real size long after the view came to rest (laid out only
// once near it, on a busy machine later than any measure the move made): what the view shows then
// is reported too. In a book written vertically the chapters grow sideways past the body, whose size
// holds.
TEST_F(ReadingMovesTest, aChapterBeforeTheViewThatTakesItsSizeLateIsReported)
{
    opened = Book { "VerticalEpub", Kind::epub, Writing::vertical };
    openWeb(opened);
    ASSERT_TRUE(reports.waitFor([](const Report& r) { return r.first == 0; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return driven->complete(); }, testsupport::patienceMs));
    QWebEnginePage* web = reader->webView()->page();
    const auto number = [&](const QString& script) { return evaluate(web, script).toDouble(); };
    // Into the chapter after the next, the view at rest and its page reported.
    evaluate(web,
        u"const next = document.querySelectorAll('tomelio-chapter')[3];"
        "scrollTo({ left: next.getBoundingClientRect().right - document.documentElement.clientWidth"
        " + scrollX - 100 })"_qs);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return driven->offset() > driven->screen(); }, testsupport::patienceMs));
    ASSERT_TRUE(settled());
    const qint64 before = page();
    // Past every measure the landing made, by the page's own clock.
    evaluate(web, u"window.restedAt = performance.now()"_qs);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return number(u"performance.now() - window.restedAt"_qs) > 1000; }, testsupport::patienceMs));
    evaluate(web,
        u"{ const early = document.querySelectorAll('tomelio-chapter')[1];"
        " early.style.minBlockSize = early.offsetWidth + 3 * document.documentElement.clientWidth + 'px'; }"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return driven->pageShown() != before; }, testsupport::patienceMs));
    EXPECT_TRUE(settled()) << "shown " << driven->pageShown().value_or(-1) << ", reported " << page();
}
