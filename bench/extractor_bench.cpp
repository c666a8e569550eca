// Article extraction time for generated pages of growing size; the time per byte should stay flat.
#include "core/html/HtmlDocument.h"
#include "core/web/ArticleExtractor.h"

#include <QString>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// Builds a page by appending whole sections until it holds at least targetBytes characters, so it
// can exceed the target by up to one section plus the closing tags. Each section has one heading,
// six paragraphs, a quote, a list and an aside.
QString generatedPage(qsizetype targetBytes)
{
    QString html = QStringLiteral(
        "<!doctype html><html><head><title>Generated story</title>"
        "<meta property=\"og:title\" content=\"Generated story\">"
        "<meta property=\"og:site_name\" content=\"Bench Daily\">"
        "<meta property=\"og:image\" content=\"/img/lead.jpg\">"
        "<script>var tracking = {a: 1, b: [1, 2, 3]};</script><style>p { margin: 0 }</style></head><body>"
        "<header><nav><a href=\"/\">Home</a> <a href=\"/world\">World</a></nav></header>"
        "<main><article><h1>Generated story</h1>");
    // Numbers the headings from 1. Through section * 10 + i, it also gives each paragraph its own
    // link and footnote number: section 2, paragraph 3 gives /n/23 and [23].
    int section = 0;
    while (html.size() < targetBytes) {
        ++section;
        html += QStringLiteral("<h2>Section %1</h2>").arg(section);
        for (int i = 0; i < 6; ++i) {
            html += QStringLiteral(
                "<p>The <b>committee</b> met on a <i>rainy</i> morning to weigh the plan, and after "
                "<a href=\"/n/%1\">long debate</a> it agreed that the budget would grow by a modest share"
                "<sup>[%1]</sup> over the coming years &amp; beyond.</p>")
                        .arg(section * 10 + i);
        }
        html += QStringLiteral("<blockquote><p>We will keep our promise to every reader.</p></blockquote>"
                               "<ul><li>First point of the list</li><li>Second point of the list</li>"
                               "<li>Third point, with <em>emphasis</em></li></ul>"
                               "<aside><p>Related: another story you may like to read today.</p></aside>");
    }
    html += QStringLiteral(
        "</article></main><footer><p>Copyright notice and links</p></footer></body></html>");
    return html;
}

void BM_Extract(benchmark::State& state)
{
    // The page is built once, before the timed loop, so only the extraction is measured.
    const QString html = generatedPage(state.range(0));
    const QUrl source(QStringLiteral("https://bench.example.com/story"));
    for (auto _ : state) {
        auto snapshot = ArticleExtractor::extract(html, source);
        benchmark::DoNotOptimize(snapshot);
    }
    // html.size() counts UTF-16 units, but all the markup is ASCII, so it equals the UTF-8 byte
    // count.
    state.SetBytesProcessed(state.iterations() * html.size());
    state.counters["page_bytes"] = double(html.size());
}

// The HTML parse alone, for comparison: most of an extraction is spent here.
void BM_ParseOnly(benchmark::State& state)
{
    const QString html = generatedPage(state.range(0));
    const QUrl source(QStringLiteral("https://bench.example.com/story"));
    for (auto _ : state) {
        auto doc = HtmlDocument::parse(html, source);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * html.size());
}

// Pages under the download cap whose markup once took the parser tens of seconds: formatting
// between nested tables, unclosed divs, and formatting elements opened again in every paragraph.
QString hostilePage(std::int64_t kind)
{
    // DenseRange in the registration asks for kinds 0 to 4, and kind 2 is served by the default
    // branch. Sizes in characters: kind 0 is 21 × 40,000 = 840,000, kind 1 is 500,001, kind 3 is
    // 1,000,000 and kind 4 is 16 × 100,000 = 1,600,000.
    switch (kind) {
    case 0:
        return QStringLiteral("<table><b>t<tr>x<td>y").repeated(40'000);
    case 1:
        return QStringLiteral("<div>").repeated(100'000) + QStringLiteral("x");
    // Misnesting just under the bounds, 1 to 1.6 MB: to compare with BM_Extract of that size.
    case 3:
        return QStringLiteral("<table><b>").repeated(100'000);
    case 4:
        return QStringLiteral("<b><i>w</b>z</i>").repeated(100'000);
    default: {
        // Opens 500 b elements inside one paragraph and leaves them open, then appends 20,000
        // short paragraphs.
        QString html = QStringLiteral("<p>");
        for (int k = 0; k < 500; ++k)
            html += QStringLiteral("<b class=k%1>").arg(k);
        return html + QStringLiteral("</p>") + QStringLiteral("<p>x</p>").repeated(20'000);
    }
    }
}

void BM_HostilePage(benchmark::State& state)
{
    const QString html = hostilePage(state.range(0));
    const QUrl source(QStringLiteral("https://bench.example.com/story"));
    for (auto _ : state) {
        auto result = ArticleExtractor::extract(html, source);
        benchmark::DoNotOptimize(result);
    }
    // Reports only the page size here, with no bytes-per-second rate as the other two benchmarks
    // give.
    state.counters["page_bytes"] = double(html.size());
}

} // namespace

// Every benchmark reports in milliseconds, and the arguments to the two generated-page benchmarks
// are character counts.
BENCHMARK(BM_HostilePage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Arg(100 * 1000)->Arg(2 * 1000 * 1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract)
    ->Arg(100 * 1000)
    ->Arg(500 * 1000)
    ->Arg(1000 * 1000)
    ->Arg(2 * 1000 * 1000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
