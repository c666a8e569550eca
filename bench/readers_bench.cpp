// The book reader on a large book (about 25 MB of reader document): time from a load decision to
// the first page report against the same for a 100 KB document, as a ratio; the longest stall of
// the GUI thread meanwhile, for one display and for two displays showing the same book, and when
// the reader starts over the session's blurred backdrop (aim: under 50 ms). Beside it, the stall
// of building the document on the GUI thread, as a reader that builds in place would cause it on
// every display.
#include "Aims.h"
#include "GuiHeartbeat.h"
#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/TomelioApp.h"
#include "app/shell/BlockerPanel.h"
#include "core/reader/ReaderHTML.h"
#include "features/session/BackdropBlur.h"
#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWebView.h"
#include "platform/GraphicsBackend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// `chapters` chapters of about 40 KB each: 650 make about 25 MB of reader document, 3 about 100 KB.
QString book(const QTemporaryDir& dir, int chapters)
{
    const QString folder = dir.filePath(u"EPUB-%1"_qs.arg(chapters));
    write(folder + u"/META-INF/container.xml"_qs,
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)");
    QString manifest;
    QString spine;
    QString body;
    for (int p = 0; p < 110; ++p)
        body += u"<p>A paragraph of the large book with <em>some</em> markup and enough words to be a real "
                "paragraph of prose, as a long novel or a textbook would have it, again and again.</p>\n"_qs
                    .repeated(2);
    for (int i = 1; i <= chapters; ++i) {
        manifest += uR"(<item id="c%1" href="ch%1.xhtml" media-type="application/xhtml+xml"/>)"_qs.arg(i);
        spine += uR"(<itemref idref="c%1"/>)"_qs.arg(i);
        write(folder + u"/ch%1.xhtml"_qs.arg(i),
            (uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>C</title></head><body><h2 id="c%1">Chapter %1</h2>)"_qs
                    .arg(i)
                + body + u"</body></html>"_qs)
                .toUtf8());
    }
    write(folder + u"/content.opf"_qs,
        uR"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0"><metadata><dc:title>Large</dc:title></metadata><manifest>%1</manifest><spine>%2</spine></package>)"_qs
            .arg(manifest, spine)
            .toUtf8());
    return folder;
}

QTemporaryDir& books()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& bookFolder()
{
    static const QString folder = book(books(), 650);
    return folder;
}

const QString& smallBookFolder()
{
    static const QString folder = book(books(), 3);
    return folder;
}

double documentMB(const QString& folder)
{
    return double(QFileInfo(folder + u"/combined.html"_qs).size()) / 1e6;
}

// The longest gap between turns of the GUI thread's event loop while it is running.
struct StallWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    StallWatch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
    double longestMs() const { return double(std::max(longest, clock.nsecsElapsed() - last)) / 1e6; }
};

// Starts the web engine, which happens once per process, outside the measurements.
void warmUp()
{
    static bool done = false;
    if (done) return;
    done = true;
    bool reported = false;
    ReaderWebView reader(
        u"<p>warm</p>"_qs, 1.0, 1, 0, std::nullopt, [&](qint64, qint64, qint64, qint64) { reported = true; });
    reader.show();
    (void)QTest::qWaitFor([&] { return reported; }, 60000);
}

void loadToFirstReport(benchmark::State& state)
{
    const int displays = int(state.range(0));
    const QUrl bundle = QUrl::fromLocalFile(bookFolder());
    warmUp();
    double stall = 0;
    for (auto _ : state) {
        int reported = 0;
        QElapsedTimer elapsed;
        StallWatch watch;
        elapsed.start();
        std::vector<std::unique_ptr<ReaderWebView>> readers;
        for (int i = 0; i < displays; ++i) {
            readers.push_back(std::make_unique<ReaderWebView>(u"<p>text</p>"_qs, 1.0, 6000, 0, bundle,
                [&](qint64, qint64, qint64, qint64) { ++reported; }));
            readers.back()->resize(900, 700);
            readers.back()->show();
        }
        if (!QTest::qWaitFor([&] { return reported >= displays; }, 120000)) Aims::fail(state, "no report");
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        stall = std::max(stall, watch.longestMs());
        readers.clear();
        QTest::qWait(200);
    }
    state.counters["longest_gui_stall_ms"] = stall;
    state.counters["document_MB"] = documentMB(bookFolder());
    std::printf("%d display(s) opening the large book: longest GUI stall %.1f ms (aim: under 50): %s\n",
        displays, stall, Aims::judge(stall < 50));
}
BENCHMARK(loadToFirstReport)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// "Start reading": the reader made over the session's blurred backdrop, which repaints every frame
// as the cards above it move, on the large book and, as the baseline, on the small one. The longest
// stall of the GUI thread from then to the first page report, beside the longest while the
// backdrop's frames run alone (where windows are drawn through OpenGL without a graphics card, as
// on Xvfb, drawing a whole screen's frame takes most of that).
void startReadingOverBackdrop(benchmark::State& state)
{
    const bool large = state.range(0) != 0;
    const QString& folder = large ? bookFolder() : smallBookFolder();
    const QUrl bundle = QUrl::fromLocalFile(folder);
    warmUp();
    const QRect screen(0, 0, 1280, 800);
    // What lies behind the panel; the offscreen platform grabs it from a window on screen.
    QWidget desktop;
    desktop.setAutoFillBackground(true);
    desktop.setPalette(QPalette(QColor(70, 110, 160)));
    desktop.setGeometry(screen);
    desktop.show();
    (void)QTest::qWaitForWindowExposed(&desktop);
    double stall = 0;
    double backdropAlone = 0;
    double firstReport = 0;
    for (auto _ : state) {
        BackdropBlur backdrop;
        // As the session's panel is made.
        GraphicsBackend::prepareWindowForReaders(&backdrop);
        backdrop.setGeometry(screen);
        backdrop.show();
        (void)QTest::qWaitForWindowExposed(&backdrop);
        QTimer frames;
        frames.setInterval(16);
        QObject::connect(&frames, &QTimer::timeout, &backdrop, [&] { backdrop.update(); });
        frames.start();
        QTest::qWait(100);
        {
            StallWatch alone;
            QTest::qWait(1000);
            backdropAlone = std::max(backdropAlone, alone.longestMs());
        }
        bool reported = false;
        QElapsedTimer elapsed;
        StallWatch watch;
        elapsed.start();
        ReaderWebView reader(
            u"<p>text</p>"_qs, 1.0, 6000, 0, bundle, [&](qint64, qint64, qint64, qint64) { reported = true; },
            &backdrop);
        reader.setGeometry(screen.adjusted(190, 48, -190, -48));
        reader.show();
        if (!QTest::qWaitFor([&] { return reported; }, 120000)) Aims::fail(state, "no report");
        firstReport = double(elapsed.nsecsElapsed()) / 1e6;
        state.SetIterationTime(firstReport / 1e3);
        stall = std::max(stall, watch.longestMs());
    }
    state.counters["longest_gui_stall_ms"] = stall;
    state.counters["backdrop_alone_longest_gui_stall_ms"] = backdropAlone;
    state.counters["first_report_ms"] = firstReport;
    // Only the large book has an aim; the small one is its baseline.
    std::printf(
        "start reading over the backdrop, %.1f MB document: longest GUI stall %.1f ms (aim for the large "
        "book: under 50%s%s), first report after %.0f ms; the backdrop's frames alone, for a second before: "
        "%.1f ms\n",
        documentMB(folder), stall, large ? ": " : "", large ? Aims::judge(stall < 50) : "", firstReport,
        backdropAlone);
}
BENCHMARK(startReadingOverBackdrop)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Milliseconds from making a reader on the book, opened at `startFraction` of its 1000 pages, to
// its first report of the bookmark's page or a later one (a report of the top may come first);
// with `wholeBookMs`, also to the moment the first and the last chapter are both in the page.
double firstReportMs(const QString& folder, double startFraction, double* wholeBookMs = nullptr)
{
    const qint64 bookmark = qint64(startFraction * 1000);
    bool reported = false;
    // Before the reader, which may answer a question still open as it goes.
    bool whole = false;
    bool asking = false;
    QElapsedTimer elapsed;
    elapsed.start();
    ReaderWebView reader(u"<p>text</p>"_qs, 1.0, 1000, startFraction, QUrl::fromLocalFile(folder),
        [&](qint64 page, qint64, qint64, qint64) { reported = reported || page >= bookmark; });
    reader.resize(900, 700);
    reader.show();
    if (!QTest::qWaitFor([&] { return reported; }, 600000)) return -1;
    const double first = double(elapsed.nsecsElapsed()) / 1e6;
    if (wholeBookMs) {
        const int chapters = int(QDir(folder).entryList({ u"ch*.xhtml"_qs }).size());
        const QString script
            = u"!!document.getElementById('c1')&&!!document.getElementById('c%1')"_qs.arg(chapters);
        // One question at a time: a flood of them would hold the page up.
        (void)QTest::qWaitFor(
            [&] {
                if (!asking) {
                    asking = true;
                    reader.webView()->page()->runJavaScript(
                        script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                            asking = false;
                            whole = whole || v.toBool();
                        });
                }
                return whole;
            },
            120000);
        *wholeBookMs = whole ? double(elapsed.nsecsElapsed()) / 1e6 : -1;
    }
    return first;
}

// The first report of the bookmark's page for the 25 MB document against that for the 100 KB one,
// measured in the same run, opened at the top and at the middle. The first opening of each book, which builds
// its document, comes first and is counted apart; the ratio is of the openings after it, which reuse the
// document as every later session does.
void firstReportLargeOverSmall(benchmark::State& state)
{
    const double start = double(state.range(0)) / 100;
    warmUp();
    state.counters["first_open_small_ms"] = firstReportMs(smallBookFolder(), start);
    state.counters["first_open_large_ms"] = firstReportMs(bookFolder(), start);
    double small = 0;
    double large = 0;
    double whole = 0;
    for (auto _ : state) {
        small = firstReportMs(smallBookFolder(), start);
        large = firstReportMs(bookFolder(), start, &whole);
        if (small < 0 || large < 0) Aims::fail(state, "no report");
        state.SetIterationTime(large / 1e3);
        QTest::qWait(200);
    }
    state.counters["small_ms"] = small;
    state.counters["large_ms"] = large;
    state.counters["ratio"] = large / std::max(small, 1.0);
    state.counters["large_whole_book_ms"] = whole;
    state.counters["small_MB"] = documentMB(smallBookFolder());
    state.counters["large_MB"] = documentMB(bookFolder());
    std::printf("first report, 25 MB over 100 KB document, opened at %.2f: %.0f ms / %.0f ms = ratio %.2f "
                "(the whole large book in the page after %.0f ms)\n",
        start, large, small, large / std::max(small, 1.0), whole);
}
BENCHMARK(firstReportLargeOverSmall)
    ->Arg(0)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A math-heavy body: about 10,000 formulas (fractions, scripts, roots, matrices) among prose.
QString mathBody()
{
    QString body;
    for (int i = 0; i < 4500; ++i) {
        body
            += uR"(<p>Since <math><mi>x</mi><mo>=</mo><mfrac><mrow><mi>a</mi><mo>+</mo><mn>%1</mn></mrow><msup><mi>b</mi><mn>2</mn></msup></mfrac></math> and <math><msub><mi>y</mi><mn>%1</mn></msub><mo>=</mo><msqrt><mi>z</mi></msqrt></math>, the step follows from the previous one by the same argument.</p>)"_qs
                   .arg(i);
        if (i % 4 == 0)
            body
                += uR"(<math display="block"><mi>B</mi><mo>=</mo><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd><mtd><mn>2</mn></mtd></mtr><mtr><mtd><mn>4</mn></mtd><mtd><mn>0</mn></mtd><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mn>1</mn></mtd><mtd><mn>1</mn></mtd><mtd><mn>0</mn></mtd></mtr></mtable></math>)"_qs;
    }
    return body;
}

// Milliseconds to load `document` through the book scheme, and the shortest of three full
// layouts of it afterwards (a change of text size lays out the whole document).
std::pair<double, double> loadAndLayoutMs(const QByteArray& document)
{
    QWebEngineView view;
    view.setPage(new QWebEnginePage(ReaderScheme::bookProfile(), &view));
    view.resize(900, 700);
    view.show();
    bool loaded = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    const QUrl url = ReaderScheme::publish({}, ReaderScheme::withPolicy(document));
    QElapsedTimer elapsed;
    elapsed.start();
    view.load(url);
    if (!QTest::qWaitFor([&] { return loaded; }, 300000)) return { -1, -1 };
    const double loadMs = double(elapsed.nsecsElapsed()) / 1e6;
    double layout = -1;
    for (const char* size : { "19px", "18px", "19px" }) {
        bool done = false;
        view.page()->runJavaScript(uR"((function(){var el=document.documentElement;var t=performance.now();
el.style.setProperty('--reader-size','%1');void el.scrollHeight;return performance.now()-t;})())"_qs.arg(
                                       QLatin1String(size)),
            QWebEngineScript::ApplicationWorld, [&](const QVariant& ms) {
                layout = layout < 0 ? ms.toDouble() : std::min(layout, ms.toDouble());
                done = true;
            });
        (void)QTest::qWaitFor([&] { return done; }, 300000);
    }
    ReaderScheme::release(url);
    return { loadMs, layout };
}

// What the math style sheet costs on a math-heavy book: load and full layout with the reader's
// style as it is and with its math rules taken out.
void mathStyleSheetCost(benchmark::State& state)
{
    warmUp();
    const QString withMath = ReaderHTML::wrap(mathBody(), 1.0, {}, {});
    const qsizetype from = withMath.indexOf(u"math{display:inline-block"_qs);
    const qsizetype to = withMath.indexOf(u"</style>"_qs, from);
    const QString withoutMath = withMath.left(from) + withMath.mid(to);
    std::pair<double, double> with;
    std::pair<double, double> without;
    for (auto _ : state) {
        without = loadAndLayoutMs(withoutMath.toUtf8());
        with = loadAndLayoutMs(withMath.toUtf8());
        if (with.first < 0 || without.first < 0) Aims::fail(state, "no load");
        state.SetIterationTime(with.first / 1e3);
    }
    state.counters["document_MB"] = double(withMath.toUtf8().size()) / 1e6;
    state.counters["load_ms"] = with.first;
    state.counters["load_without_math_rules_ms"] = without.first;
    state.counters["layout_ms"] = with.second;
    state.counters["layout_without_math_rules_ms"] = without.second;
    std::printf("math style sheet, %lld formulas: load %.0f ms / %.0f ms without its rules = ratio %.2f; "
                "full layout %.0f ms / %.0f ms = ratio %.2f\n",
        qlonglong(withMath.count(u"<math"_qs)), with.first, without.first,
        with.first / std::max(without.first, 1.0), with.second, without.second,
        with.second / std::max(without.second, 1.0));
}
BENCHMARK(mathStyleSheetCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The baseline: the longest gap of an idle GUI thread on this machine over two seconds.
void idleEventLoop(benchmark::State& state)
{
    double stall = 0;
    for (auto _ : state) {
        StallWatch watch;
        QTest::qWait(2000);
        stall = std::max(stall, watch.longestMs());
    }
    state.counters["longest_gui_stall_ms"] = stall;
}
BENCHMARK(idleEventLoop)->Unit(benchmark::kMillisecond)->Iterations(2);

void documentBuiltOnGuiThread(benchmark::State& state)
{
    const QUrl bundle = QUrl::fromLocalFile(bookFolder());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReaderWebView::makeDocument({ {}, 1.0, 1, 0, bundle, {} }));
}
BENCHMARK(documentBuiltOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(2);

// How the first session of a process comes.
enum class ColdSession {
    // "Read now" a while after the app started.
    byHand,
    // Due a minute after the app started.
    scheduled,
    // Already due when the app starts.
    dueAtLaunch,
};

// The first session of a process, as a user meets it: the app with one book and a session that
// comes as `kind` says; the intro read for two seconds, then "Start reading". Prints the longest
// GUI-thread stalls before the session, from the request to the intro, while the intro shows and
// from the press to the first page report, as `name=value` lines. A session due at launch is
// requested by the start itself, the library read in the background as the app does: from the
// start to its screens (the app's own construction, before any event is handled, counted apart)
// and from its screens to the intro.
int coldStartReading(int argc, char** argv, ColdSession kind)
{
    QTemporaryDir home;
    for (const char* var : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(var, home.path().toUtf8());
    ReaderScheme::registerScheme();
    GraphicsBackend::chooseBeforeApplication();
    QApplication qapp(argc, argv);
    GraphicsBackend::chooseForDisplay();
    const QString folder = home.filePath(u"Tomelio"_qs);
    {
        PersistedState state;
        const QString html
            = u"<p>Some words of the book to read, and then some more of them.</p>"_qs.repeated(3000);
        state.books.append(PersistedBook { Book(QUuid::createUuid(), u"Bench"_qs, std::nullopt,
                                               BookFormat::docx, QDateTime::currentDateTimeUtc(), 30, 0),
            html, html });
        if (kind == ColdSession::scheduled)
            state.schedule.pendingFire = QDateTime::currentDateTimeUtc().addSecs(60);
        if (kind == ColdSession::dueAtLaunch)
            state.schedule.pendingFire = QDateTime::currentDateTimeUtc().addSecs(-60);
        (void)LibraryStore(folder).save(state);
    }
    auto defaults = std::make_unique<QSettings>(home.filePath(u"defaults.ini"_qs), QSettings::IniFormat);
    defaults->setValue(u"tomelio.onboarded"_qs, true);
    TomelioApp::Options options;
    options.storeFolder = folder;
    options.defaults = std::move(defaults);
    options.startScheduler = kind == ColdSession::dueAtLaunch;
    options.loadInBackground = kind == ColdSession::dueAtLaunch;
    // From the request to the intro: the wipe, and the engine's start when the session was not near.
    GuiHeartbeat wipe;
    GuiHeartbeat before;
    GuiHeartbeat launch;
    QElapsedTimer constructing;
    if (kind == ColdSession::dueAtLaunch)
        launch.start();
    else
        before.start();
    constructing.start();
    TomelioApp app(std::move(options));
    const double constructMs = double(constructing.nsecsElapsed()) / 1e6;
    app.panel().onQuit = [] {};
    app.window().show();
    if (kind == ColdSession::dueAtLaunch) {
        // Right as the screens are built, which the app does on the same signal, connected first.
        bool shown = false;
        QObject::connect(&app.coordinator(), &SessionCoordinator::liveSessionChanged, &app, [&] {
            if (shown || !app.panel().isShown()) return;
            shown = true;
            launch.stop();
            wipe.start();
        });
        if (!QTest::qWaitFor([&] { return shown; }, 60000)) return 1;
    } else {
        if (!QTest::qWaitForWindowExposed(&app.window())) return 1;
        // A user who opens the app and reads a while later.
        QTest::qWait(3000);
        before.stop();
        wipe.start();
    }

    SessionCoordinator& coordinator = app.coordinator();
    if (kind == ColdSession::scheduled) {
        DailySchedule schedule = coordinator.schedule();
        schedule.pendingFire = QDateTime::currentDateTimeUtc().addSecs(-1);
        coordinator.setSchedule(schedule);
        coordinator.tick(QDateTime::currentDateTimeUtc());
    } else if (kind == ColdSession::byHand) {
        app.readNowAction().trigger();
    }
    const auto startButton = [&]() -> QAbstractButton* {
        for (QWidget* panel : app.panel().panels())
            for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
                if (button->text() == u"Start reading"_qs && button->isVisible()) return button;
        return nullptr;
    };
    if (!QTest::qWaitFor([&] { return startButton() != nullptr; }, 60000)) return 1;
    wipe.stop();
    GuiHeartbeat intro;
    intro.start();
    QTest::qWait(2000);
    intro.stop();

    GuiHeartbeat reading;
    bool reported = false;
    QElapsedTimer elapsed;
    reading.start();
    elapsed.start();
    QTest::mouseClick(startButton(), Qt::LeftButton);
    for (QWidget* panel : app.panel().panels())
        for (ReaderWebView* reader : panel->findChildren<ReaderWebView*>())
            reader->onProgress
                = [&, forward = reader->onProgress](qint64 page, qint64 count, qint64 from, qint64 end) {
                      reported = true;
                      if (forward) forward(page, count, from, end);
                  };
    if (!QTest::qWaitFor([&] { return reported; }, 60000)) return 1;
    reading.stop();
    std::printf(
        "before_session_ms=%.1f\nrequest_to_intro_ms=%.1f\nduring_intro_ms=%.1f\nstart_reading_ms=%.1f\n"
        "first_report_ms=%.0f\nscreens=%lld\nbusy_ms=%.1f\n",
        before.longestGapMs(), std::max(launch.longestGapMs(), wipe.longestGapMs()), intro.longestGapMs(),
        reading.longestGapMs(), double(elapsed.nsecsElapsed()) / 1e6, qlonglong(app.panel().panels().size()),
        std::max({ launch.longestBusyMs(), wipe.longestBusyMs(), intro.longestBusyMs(),
            reading.longestBusyMs() }));
    if (kind == ColdSession::dueAtLaunch)
        std::printf("construction_ms=%.1f\nlaunch_to_screens_ms=%.1f\nscreens_to_intro_ms=%.1f\n",
            constructMs, launch.longestGapMs(), wipe.longestGapMs());
    app.panel().dismiss();
    return 0;
}

constexpr const char* coldSessionArgument[] = { "--cold-start-reading=by-hand",
    "--cold-start-reading=scheduled", "--cold-start-reading=due-at-launch" };
constexpr const char* coldSessionName[]
    = { "Read now a while after the start", "due by the schedule", "due at launch" };

// Runs coldStartReading in a new process, for each kind of session in its order.
void firstStartReadingInAColdProcess(benchmark::State& state)
{
    const auto kind = int(state.range(0));
    QHash<QString, double> values;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(
            QCoreApplication::applicationFilePath(), { QString::fromLatin1(coldSessionArgument[kind]) });
        if (!child.waitForFinished(180000) || child.exitCode() != 0) {
            Aims::fail(state, "the cold process failed");
            return;
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (const qsizetype at = line.indexOf('='); at > 0)
                values[QString::fromLatin1(line.left(at))] = line.mid(at + 1).toDouble();
        state.SetIterationTime(values.value(u"first_report_ms"_qs) / 1e3);
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        state.counters[it.key().toStdString()] = it.value();
    const double wholeWay = std::max({ values.value(u"request_to_intro_ms"_qs),
        values.value(u"during_intro_ms"_qs), values.value(u"start_reading_ms"_qs) });
    std::printf("first session in a cold process, %s, %.0f screen(s): longest GUI stall from the request "
                "to the first page %.1f ms (target: under 100: %s), the thread's own work in a stall at most "
                "%.1f ms; from the request to the intro %.1f ms, while the intro shows %.1f ms, from Start "
                "reading to the first page report %.1f ms (after %.0f ms); before the session %.1f ms\n",
        coldSessionName[kind], values.value(u"screens"_qs), wholeWay, Aims::judge(wholeWay < 100),
        values.value(u"busy_ms"_qs), values.value(u"request_to_intro_ms"_qs),
        values.value(u"during_intro_ms"_qs), values.value(u"start_reading_ms"_qs),
        values.value(u"first_report_ms"_qs), values.value(u"before_session_ms"_qs));
    if (kind == int(ColdSession::dueAtLaunch))
        std::printf(
            "  due at launch: from the start to the session's screens %.1f ms (the app's construction, "
            "before the event loop runs, %.1f ms of it), from the screens to the intro %.1f ms\n",
            values.value(u"launch_to_screens_ms"_qs), values.value(u"construction_ms"_qs),
            values.value(u"screens_to_intro_ms"_qs));
}
BENCHMARK(firstStartReadingInAColdProcess)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        for (int kind = 0; kind < 3; ++kind)
            if (arg == coldSessionArgument[kind]) return coldStartReading(argc, argv, ColdSession(kind));
    }
    ReaderScheme::registerScheme();
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    GraphicsBackend::chooseBeforeApplication();
    QApplication app(argc, argv);
    GraphicsBackend::chooseForDisplay();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return Aims::exitStatus();
}
