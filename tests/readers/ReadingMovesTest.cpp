#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/PdfReaderView.h"
#include "features/session/ReaderPageBridge.h"
#include "features/session/ReaderWebView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <functional>

using namespace readers;

// Every way of moving through a reader counts the pages the view shows, each once: a move of up to
// about a screen (the keys, the scroll bar's track and arrows, a drag a screen at a time) shows every
// page it passes, back as well as forward; a longer one (End, a long drag, a link) shows only where
// it lands, and reading on from there counts as from anywhere else.

namespace {

enum class Kind { epub, docx, pdf };

// A script: the reader's document has all arrived, every chapter in place of its placeholder.
const QString allArrived
    = u"document.readyState === 'complete' && [...document.querySelectorAll("
      "'tomelio-chapter')].every(c => ![...c.attributes].some(a => a.name.endsWith('-wait'))"
      " && c.style.getPropertyValue('block-size') === '')"_qs;

// A reader driven as a user drives it: keys to the page, presses and drags on its scroll bar.
struct Driven {
    virtual ~Driven() = default;
    virtual QWidget* keys() = 0;
    // The scroll bar's widget and its parts in that widget's coordinates.
    virtual QWidget* bar() = 0;
    virtual QPoint thumb() = 0;
    // How far the view moves for a pixel the thumb moves.
    virtual double perThumbPixel() = 0;
    virtual QPoint trackBelowThumb() = 0;
    virtual QPoint arrowDown() = 0;
    // The view's scroll position and size along the book, in pixels.
    virtual int offset() = 0;
    virtual int screen() = 0;
    // The view is at the end of what it scrolls.
    virtual bool atEnd() = 0;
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
    ReaderWebView* reader;
    qint64 total;

    QWebEnginePage* page() const { return reader->webView()->page(); }
    int number(const QString& script) { return evaluate(page(), script).toInt(); }
    // The engine's widget that takes the input.
    QWidget* keys() override
    {
        QWidget* proxy = reader->webView()->focusProxy();
        return proxy ? proxy : reader->webView();
    }
    QWidget* bar() override { return keys(); }
    // The engine's scroll bar: arrows of its width at both ends, the thumb in proportion between.
    int arrow() { return number(u"innerWidth - document.documentElement.clientWidth"_qs); }
    double track() { return bar()->height() - 2 * arrow(); }
    double range() { return number(u"document.documentElement.scrollHeight"_qs) - screen(); }
    double thumbLength() { return std::max(double(arrow()), track() * screen() / (range() + screen())); }
    double perThumbPixel() override { return range() / (track() - thumbLength()); }
    // Near the top of the thumb, which is at the top of the track when the view is.
    QPoint thumb() override
    {
        const double top = arrow() + (track() - thumbLength()) * offset() / std::max(1.0, range());
        return QPoint(bar()->width() - arrow() / 2, int(top) + 3);
    }
    QPoint trackBelowThumb() override
    {
        return QPoint(bar()->width() - arrow() / 2, bar()->height() - 2 * arrow());
    }
    QPoint arrowDown() override
    {
        return QPoint(bar()->width() - arrow() / 2, bar()->height() - arrow() / 2);
    }
    int offset() override { return number(u"Math.round(scrollY)"_qs); }
    int screen() override { return number(u"document.documentElement.clientHeight"_qs); }
    bool atEnd() override { return offset() >= range(); }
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
    bool atEnd() override { return offset() >= scrollBar()->maximum(); }
    std::optional<qint64> pageShown() override { return view->currentPage(); }
    // The view reads a gap as its first page.
    bool betweenPages() override { return view->currentPage() == 0 && offset() > 0; }
};

struct ReadingMovesTest : ::testing::Test {
    QTemporaryDir dir;
    Reports reports;
    std::unique_ptr<ReaderWebView> reader;
    std::unique_ptr<PdfReaderView> pdfReader;
    QPdfDocument pdf;
    std::unique_ptr<Driven> driven;
    qint64 total = 0;

    // A book of a contents page (a link to chapter 6, a note in chapter 8) and chapters of text.
    void openWeb(Kind kind)
    {
        total = 60;
        QStringList chapters { uR"(<h1>Contents</h1><p><a id="to6" href="ch7.xhtml">Chapter 6</a></p>
<p><a id="note" href="ch9.xhtml#n1">1</a></p>)"_qs };
        QString docx
            = uR"(<h1>Contents</h1><p><a id="to6" href="#h6">Chapter 6</a></p><p><a id="note" href="#n1">1</a></p>)"_qs;
        for (int i = 1; i <= 8; ++i) {
            const QString text = paragraphs(20, u"c%1-"_qs.arg(i));
            chapters.append(uR"(<h2 id="h%1">Chapter %1</h2>)"_qs.arg(i) + text
                + (i == 8 ? uR"(<p id="n1">Note. <a id="back" href="ch1.xhtml#note">back</a></p>)"_qs
                          : QString()));
            docx += uR"(<h2 id="h%1">Chapter %1</h2>)"_qs.arg(i) + text
                + (i == 8 ? uR"(<p id="n1">Note. <a id="back" href="#note">back</a></p>)"_qs : QString());
        }
        const QString folder = dir.path() + u"/EPUB-book"_qs;
        writeBook(folder, chapters);
        reader = kind == Kind::epub
            ? std::make_unique<ReaderWebView>(
                QString(), 1.0, total, 0, QUrl::fromLocalFile(folder), reports.callback())
            : std::make_unique<ReaderWebView>(docx, 1.0, total, 0, std::nullopt, reports.callback());
        reader->resize(700, 500);
        reader->show();
        auto web = std::make_unique<WebDriven>();
        web->reader = reader.get();
        web->total = total;
        driven = std::move(web);
    }

    void openPdf()
    {
        total = 20;
        pdf.load(writePdf(dir.filePath(u"20.pdf"_qs), int(total)));
        pdfReader = std::make_unique<PdfReaderView>(&pdf, 0, reports.callback());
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

    void key(Qt::Key k) { QTest::keyClick(driven->keys(), k); }
    void press(QPoint at)
    {
        mouse(driven->bar(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(driven->bar(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // Drags the thumb by about `screens` screens at a time until `enough`, each drag checked to move
    // the view by about that much.
    bool drag(double screens, const std::function<bool()>& enough)
    {
        QWidget* w = driven->bar();
        for (int i = 0; i < 100 && !enough(); ++i) {
            const QPoint at = driven->thumb();
            const QPoint to
                = at + QPoint(0, std::max(1, int(screens * driven->screen() / driven->perThumbPixel())));
            if (to.y() >= w->height()) return false;
            const int from = driven->offset();
            const auto drag = [&] {
                mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
                mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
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

// One case a reader, so that no case holds all the readers' loads against the per-test limit.
struct EveryWayOfMoving : ReadingMovesTest, ::testing::WithParamInterface<Kind> { };

TEST_P(EveryWayOfMoving, countsThePagesShown)
{
    const struct {
        const char* name;
        QList<Kind> readers;
        // Moves the view and answers the pages that must count by then.
        std::function<qint64(ReadingMovesTest&)> moveAndExpect;
    } cases[] = {
        { "track clicks", { Kind::epub, Kind::docx, Kind::pdf },
            [](ReadingMovesTest& t) {
                for (int i = 0; i < 6; ++i)
                    EXPECT_TRUE(t.move([&] { t.press(t.driven->trackBelowThumb()); }));
                EXPECT_GE(t.page(), 3);
                return t.page() + 1;
            } },
        { "scroll bar arrow", { Kind::epub, Kind::docx, Kind::pdf },
            [](ReadingMovesTest& t) {
                for (int i = 0; i < 200 && t.page() < 2; ++i)
                    EXPECT_TRUE(t.move([&] { t.press(t.driven->arrowDown()); }));
                return t.page() + 1;
            } },
        { "a drag a screen at a time", { Kind::epub, Kind::docx, Kind::pdf },
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.drag(0.8, [&] { return t.page() >= 4; }));
                return t.page() + 1;
            } },
        { "a long drag", { Kind::epub, Kind::docx, Kind::pdf },
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.drag(6, [&] { return t.page() > 2; }));
                return qint64(2);
            } },
        { "End, then paging back to the start and reading on", { Kind::epub, Kind::docx, Kind::pdf },
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.key(Qt::Key_End); }));
                // The chapters at the end take their real size once in view: the view stays at the
                // end, counting the last page and nothing it showed before, and the next screen back
                // counts from there.
                EXPECT_TRUE(t.settled());
                EXPECT_TRUE(t.driven->atEnd());
                EXPECT_EQ(t.page(), t.total - 1);
                EXPECT_EQ(t.reports.shown.count(), 2);
                const qint64 landed = t.page();
                const qint64 counted = t.reports.shown.count();
                EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageUp); }));
                EXPECT_EQ(t.reports.shown.count() - counted, landed - t.page());
                for (int i = 0; i < 100 && t.driven->offset() > 0; ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageUp); }));
                for (int i = 0; i < 100 && !t.driven->atEnd(); ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageDown); }));
                return t.total;
            } },
        { "a contents link, then reading on", { Kind::epub, Kind::docx },
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.driven->click(u"to6"_qs); }));
                const qint64 landed = t.page();
                EXPECT_GE(landed, t.total / 2);
                EXPECT_EQ(t.reports.shown.count(), 2);
                for (int i = 0; i < 3; ++i)
                    EXPECT_TRUE(t.move([&] { t.key(Qt::Key_PageDown); }));
                return 2 + t.page() - landed;
            } },
        { "a note and back", { Kind::epub, Kind::docx },
            [](ReadingMovesTest& t) {
                EXPECT_TRUE(t.land([&] { t.driven->click(u"note"_qs); }));
                EXPECT_GE(t.page(), t.total - 8);
                EXPECT_TRUE(t.land([&] { t.driven->click(u"back"_qs); }));
                EXPECT_EQ(t.page(), 0);
                return qint64(2);
            } },
    };
    const Kind kind = GetParam();
    for (const auto& c : cases) {
        if (c.readers.contains(kind)) {
            SCOPED_TRACE(c.name);
            reports.clear();
            driven.reset();
            reader.reset();
            pdfReader.reset();
            if (kind == Kind::pdf)
                openPdf();
            else
                openWeb(kind);
            ASSERT_TRUE(reports.waitFor([](const Report& r) { return r.first == 0; }));
            ASSERT_TRUE(QTest::qWaitFor([&] { return driven->complete(); }, testsupport::patienceMs));
            driven->keys()->window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(driven->keys()->window()));
            driven->keys()->setFocus();
            // The page takes keys once the engine has handed it the focus.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    key(Qt::Key_Down);
                    return QTest::qWaitFor([&] { return driven->offset() > 0; }, 100);
                },
                testsupport::patienceMs));
            key(Qt::Key_Up);
            ASSERT_TRUE(QTest::qWaitFor([&] { return driven->offset() == 0; }, testsupport::patienceMs));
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

INSTANTIATE_TEST_SUITE_P(Readers, EveryWayOfMoving, ::testing::Values(Kind::epub, Kind::docx, Kind::pdf),
    [](const ::testing::TestParamInfo<Kind>& info) {
        return info.param == Kind::epub ? "Epub" : info.param == Kind::docx ? "Docx" : "Pdf";
    });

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
