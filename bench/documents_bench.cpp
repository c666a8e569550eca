// Reading books of about 1 MB and 20 MB of text: time should grow with the size and no more.
// Importing them into the library, beside reading the file alone, the longest the GUI thread is
// held up meanwhile (aim: under 50 ms) and the import's peak memory against the book's
// uncompressed size (aim for an EPUB: under 8 times).
#include "Aims.h"
#include "GuiHeartbeat.h"
#include "app/coordinator/SessionCoordinator.h"
#include "core/ProcessMemory.h"
#include "core/documents/DOCXParser.h"
#include "core/documents/EPUBParser.h"
#include "core/documents/PDFTextExtractor.h"
#include "core/reader/ReaderHTML.h"
#include "core/zip/ZipArchive.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <limits>
#include <malloc.h>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>
#include <zip.h>

namespace {

constexpr qsizetype chapterChars = 100'000;
// Two megabytes of text in these make a book of about 2 000 chapters.
constexpr qsizetype shortChapterChars = 900;

// Paragraphs of 3 to 7 sentences of 6 to 19 words each, the sentence `count` words long made by
// `sentence` (its index in the paragraph given); the same text for the same seed.
template <typename Sentence> QStringList paragraphsOf(qsizetype totalChars, quint32 seed, Sentence sentence)
{
    QRandomGenerator random(seed);
    QStringList result;
    qsizetype total = 0;
    while (total < totalChars) {
        QString paragraph;
        const int sentences = 3 + int(random.bounded(5));
        for (int s = 0; s < sentences; ++s)
            paragraph += sentence(random, s, 6 + int(random.bounded(14)));
        total += paragraph.size() + 2;
        result.append(paragraph);
    }
    return result;
}

// Sentences of ordinary words, in paragraphs.
QStringList paragraphs(qsizetype totalChars, quint32 seed)
{
    static const QStringList words = { u"the"_qs, u"reader"_qs, u"walked"_qs, u"slowly"_qs, u"through"_qs,
        u"a"_qs, u"quiet"_qs, u"garden"_qs, u"while"_qs, u"thinking"_qs, u"about"_qs, u"books"_qs, u"and"_qs,
        u"time"_qs, u"caf\u00e9"_qs, u"evening"_qs, u"light"_qs, u"of"_qs, u"another"_qs, u"chapter"_qs };
    return paragraphsOf(totalChars, seed, [](QRandomGenerator& random, int index, int count) {
        QString sentence = index ? u" It"_qs : u"It"_qs;
        for (int w = 0; w < count; ++w)
            sentence += u' ' + words[random.bounded(int(words.size()))];
        return sentence + u'.';
    });
}

// Sentences of Chinese words, written as Chinese is, without spaces.
QStringList chineseParagraphs(qsizetype totalChars, quint32 seed)
{
    static const QStringList words = { u"我们"_qs, u"今天"_qs, u"图书馆"_qs, u"看书"_qs, u"然后"_qs,
        u"回家"_qs, u"吃饭"_qs, u"老师"_qs, u"学生"_qs, u"故事"_qs, u"慢慢"_qs, u"走"_qs, u"安静"_qs,
        u"花园"_qs, u"思考"_qs, u"时间"_qs, u"晚上"_qs, u"灯光"_qs, u"的"_qs, u"另一个"_qs, u"章节"_qs };
    return paragraphsOf(totalChars, seed, [](QRandomGenerator& random, int, int count) {
        QString sentence;
        for (int w = 0; w < count; ++w) {
            sentence += words[random.bounded(int(words.size()))];
            if (w == count / 2) sentence += u'\uFF0C';
        }
        return sentence + u'\u3002';
    });
}

void writeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& items)
{
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (const auto& [name, bytes] : items) {
        void* copy = malloc(size_t(std::max<qsizetype>(bytes.size(), 1)));
        memcpy(copy, bytes.constData(), size_t(bytes.size()));
        zip_file_add(zip, name.toUtf8().constData(),
            zip_source_buffer(zip, copy, zip_uint64_t(bytes.size()), 1), ZIP_FL_ENC_UTF_8);
    }
    zip_close(zip);
}

struct Inputs {
    QStringList text;
    QString base;
    QString epub;
    QString bundle;
    // The same text as one chapter, as some books come.
    QString oneChapterEpub;
    // The same text in chapters of a few paragraphs each, unpacked too.
    QString shortChaptersEpub;
    QString shortChaptersBundle;
    // The same text as one chapter, its accented letters and quotation marks written as character
    // references.
    QString referencesEpub;
    QString docx;
    QString pdf;
    qint64 textBytes = 0;
};

class Corpus {
public:
    // The inputs of one size; each format is written the first time it is asked for.
    Inputs& inputs(int megabytes)
    {
        auto it = m_inputs.find(megabytes);
        if (it == m_inputs.end()) {
            Inputs in;
            in.base = m_dir.filePath(QString::number(megabytes));
            QDir().mkpath(in.base);
            in.text = paragraphs(qsizetype(megabytes) * 1'000'000, 7);
            for (const QString& p : in.text)
                in.textBytes += p.toUtf8().size() + 2;
            it = m_inputs.emplace(megabytes, in).first;
        }
        return it->second;
    }
    const Inputs& epub(int megabytes)
    {
        Inputs& in = inputs(megabytes);
        if (in.epub.isEmpty()) makeEpub(in, chapterChars, &in.epub, &in.bundle);
        return in;
    }
    const Inputs& oneChapterEpub(int megabytes)
    {
        Inputs& in = inputs(megabytes);
        if (in.oneChapterEpub.isEmpty())
            makeEpub(in, std::numeric_limits<qsizetype>::max(), &in.oneChapterEpub, nullptr);
        return in;
    }
    const Inputs& referencesEpub(int megabytes)
    {
        Inputs& in = inputs(megabytes);
        if (in.referencesEpub.isEmpty())
            makeEpub(in, std::numeric_limits<qsizetype>::max(), &in.referencesEpub, nullptr, true);
        return in;
    }
    const Inputs& shortChaptersEpub(int megabytes)
    {
        Inputs& in = inputs(megabytes);
        if (in.shortChaptersEpub.isEmpty())
            makeEpub(in, shortChapterChars, &in.shortChaptersEpub, &in.shortChaptersBundle);
        return in;
    }
    const Inputs& docx(int megabytes)
    {
        Inputs& in = inputs(megabytes);
        if (in.docx.isEmpty()) makeDocx(in);
        return in;
    }
    // A book of Chinese text of about `megabytes` in UTF-8, in chapters.
    const Inputs& chineseEpub(int megabytes)
    {
        auto it = m_chinese.find(megabytes);
        if (it == m_chinese.end()) {
            Inputs in;
            in.base = m_dir.filePath(u"zh-%1"_qs.arg(megabytes));
            QDir().mkpath(in.base);
            in.text = chineseParagraphs(qsizetype(megabytes) * 1'000'000 / 3, 7);
            for (const QString& p : in.text)
                in.textBytes += p.toUtf8().size() + 2;
            makeEpub(in, chapterChars / 3, &in.epub, nullptr);
            it = m_chinese.emplace(megabytes, in).first;
        }
        return it->second;
    }
    const Inputs& pdf(int megabytes)
    {
        Inputs& in = inputs(megabytes);
        if (in.pdf.isEmpty()) makePdf(in);
        return in;
    }

private:
    // An EPUB of chapters of about `chapterLimit` characters, a stylesheet and a PNG cover; with
    // `bundle`, also unpacked; with `references`, its accented letters written as references, named
    // and numeric in turn, and each paragraph in quotation marks written so.
    static void makeEpub(
        const Inputs& in, qsizetype chapterLimit, QString* epub, QString* bundle, bool references = false)
    {
        const QString& base = in.base;
        const QStringList& text = in.text;

        QList<std::pair<QString, QByteArray>> items = {
            { u"mimetype"_qs, "application/epub+zip" },
            { u"META-INF/container.xml"_qs,
                "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>" },
        };
        QString manifest
            = u"<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
              "<item id=\"cover\" href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>"_qs;
        QString spine;
        QString chapter;
        int chapters = 0;
        auto flush = [&] {
            ++chapters;
            const QString name = u"ch%1.xhtml"_qs.arg(chapters);
            manifest
                += u"<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>"_qs.arg(chapters)
                       .arg(name);
            spine += u"<itemref idref=\"c%1\"/>"_qs.arg(chapters);
            items.append({ u"OEBPS/"_qs + name,
                (u"<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title/>"
                 "<style>p{margin:0}</style></head><body>"_qs
                    + chapter + u"</body></html>"_qs)
                    .toUtf8() });
            chapter.clear();
        };
        // Formulas now and then, as in a textbook.
        const QString formula = u"<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"block\"><mrow>"
                                "<mi>x</mi><mo>=</mo><mfrac><mrow><mo>-</mo><mi>b</mi><mo>&#xB1;</mo><msqrt>"
                                "<msup><mi>b</mi><mn>2</mn></msup><mo>-</mo><mn>4</mn><mi>a</mi><mi>c</mi>"
                                "</msqrt></mrow><mrow><mn>2</mn><mi>a</mi></mrow></mfrac></mrow></math>\n"_qs;
        qsizetype paragraph = 0;
        qsizetype accents = 0;
        for (const QString& p : text) {
            QString escaped = ReaderHTML::escape(p);
            if (references) {
                for (qsizetype at = escaped.indexOf(u'\u00e9'); at >= 0; at = escaped.indexOf(u'\u00e9', at))
                    escaped.replace(at, 1, ++accents % 2 ? u"&eacute;"_qs : u"&#xE9;"_qs);
                escaped = u"&ldquo;"_qs + escaped + u"&#8221;"_qs;
            }
            chapter += u"<p class=\"t\">"_qs + escaped + u"</p>\n"_qs;
            if (++paragraph % 4 == 0) chapter += formula;
            if (chapter.size() >= chapterLimit) flush();
        }
        if (!chapter.isEmpty()) flush();
        items.append({ u"OEBPS/style.css"_qs, "p { text-indent: 1em }" });
        QImage cover(400, 600, QImage::Format_RGB32);
        cover.fill(Qt::darkGreen);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            cover.save(&buffer, "PNG");
        }
        items.append({ u"OEBPS/cover.png"_qs, png });
        items.insert(2,
            { u"OEBPS/content.opf"_qs,
                (u"<package xmlns=\"http://www.idpf.org/2007/opf\" "
                 u"xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                 "<metadata><dc:title>Bench</dc:title></metadata><manifest>"_qs
                    + manifest + u"</manifest><spine>"_qs + spine + u"</spine></package>"_qs)
                    .toUtf8() });
        const QString name = bundle ? u"book-%1"_qs.arg(chapterLimit)
            : references            ? u"one-chapter-references"_qs
                                    : u"one-chapter"_qs;
        *epub = base + u'/' + name + u".epub"_qs;
        writeZip(*epub, items);
        if (!bundle) return;
        *bundle = base + u'/' + name;
        (void)EPUBParser::extractBundle(*epub, *bundle);
    }

    static void makeDocx(Inputs& in)
    {
        // DOCX: one paragraph element per paragraph, in runs.
        QString body;
        for (const QString& p : in.text)
            body += u"<w:p><w:r><w:t>"_qs + ReaderHTML::escape(p) + u"</w:t></w:r></w:p>"_qs;
        in.docx = in.base + u"/book.docx"_qs;
        writeZip(in.docx,
            { { u"word/document.xml"_qs,
                (u"<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                 "<w:body>"_qs
                    + body + u"</w:body></w:document>"_qs)
                    .toUtf8() } });
    }

    static void makePdf(Inputs& in)
    {
        // The text poured onto A4 pages.
        in.pdf = in.base + u"/book.pdf"_qs;
        QPdfWriter writer(in.pdf);
        writer.setResolution(72);
        QPainter painter(&writer);
        const QRect page(40, 40, 515, 760);
        QString pageText;
        bool first = true;
        auto flushPage = [&] {
            if (!first) writer.newPage();
            first = false;
            painter.drawText(page, Qt::TextWordWrap, pageText);
            pageText.clear();
        };
        for (const QString& p : in.text) {
            pageText += p + u"\n\n"_qs;
            if (pageText.size() > 3000) flushPage();
        }
        if (!pageText.isEmpty()) flushPage();
    }

    QTemporaryDir m_dir;
    std::map<int, Inputs> m_inputs;
    std::map<int, Inputs> m_chinese;
};

Corpus& corpus()
{
    static Corpus instance;
    return instance;
}

void EpubText(benchmark::State& state)
{
    const Inputs& in = corpus().epub(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EPUBParser::parse(in.epub));
    state.SetBytesProcessed(state.iterations() * in.textBytes);
}

void EpubChineseText(benchmark::State& state)
{
    const Inputs& in = corpus().chineseEpub(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EPUBParser::parse(in.epub));
    state.SetBytesProcessed(state.iterations() * in.textBytes);
}

void EpubCover(benchmark::State& state)
{
    const Inputs& in = corpus().epub(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EPUBParser::coverData(in.epub));
}

void FaithfulDocument(benchmark::State& state)
{
    const Inputs& in = corpus().epub(int(state.range(0)));
    for (auto _ : state) {
        const auto sections = EPUBParser::faithfulSections(in.bundle);
        benchmark::DoNotOptimize(
            ReaderHTML::wrap(sections->body, 1.0, sections->cssFileURLs, sections->inlineCSS));
    }
    state.SetBytesProcessed(state.iterations() * in.textBytes);
}

void DocxText(benchmark::State& state)
{
    const Inputs& in = corpus().docx(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(DOCXParser::parse(in.docx));
    state.SetBytesProcessed(state.iterations() * in.textBytes);
}

void PdfText(benchmark::State& state)
{
    const Inputs& in = corpus().pdf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PDFTextExtractor::readInBackground(in.pdf, QSize(144, 216)).result());
    state.SetBytesProcessed(state.iterations() * in.textBytes);
}

// A figure of this process from /proc/self/status ("VmRSS", "VmHWM"), in bytes.
qint64 processMemory(const char* field)
{
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The memory a piece of work takes at its peak, above what the process held before it: the
// kernel's high-water mark is reset first, after freed memory has gone back to the system.
class PeakMemory {
public:
    void start()
    {
        malloc_trim(0);
        QFile reset(u"/proc/self/clear_refs"_qs);
        m_valid = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        m_before = processMemory("VmRSS");
    }
    void stop()
    {
        const qint64 high = processMemory("VmHWM");
        if (m_valid && high >= 0 && m_before >= 0) m_peak = std::max(m_peak, high - m_before);
    }
    // -1 when the kernel gives no figures.
    qint64 peakBytes() const { return m_peak; }

private:
    bool m_valid = false;
    qint64 m_before = 0;
    qint64 m_peak = -1;
};

// The bytes of the archive's entries once unpacked.
qint64 uncompressedSize(const QString& file)
{
    auto archive = ZipArchive::open(file);
    if (!archive) return -1;
    qint64 total = 0;
    for (const ZipArchive::Entry& entry : archive->entries())
        total += entry.size;
    return total;
}

// Import into a fresh library, end to end: copy, read, duplicate check, save, cover, unpack.
void importInto(benchmark::State& state, const QString& file, qint64 bytes)
{
    GuiHeartbeat heartbeat;
    PeakMemory memory;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        SessionCoordinator::Environment env;
        env.startScheduler = false;
        SessionCoordinator coordinator(LibraryStore(dir.path()), env);
        memory.start();
        state.ResumeTiming();
        heartbeat.start();
        auto imported = QCoro::waitFor([&]() -> QCoro::Task<bool> {
            QCoro::Task<std::expected<LoadedBook, ImportError>> task = coordinator.importBook(file);
            co_return (co_await std::move(task)).has_value();
        }());
        heartbeat.stop();
        // The library is saved in the background; its writing counts.
        state.PauseTiming();
        (void)coordinator.finishSaving();
        memory.stop();
        state.ResumeTiming();
        if (!imported) Aims::fail(state, "import failed");
    }
    heartbeat.report(state);
    state.SetBytesProcessed(state.iterations() * bytes);
    const double peak = double(memory.peakBytes()) / 1e6;
    state.counters["peak_MB"] = peak;
    const double stall = heartbeat.longestGapMs();
    std::printf("import of %s: longest GUI stall %.1f ms (aim: under 50: %s), peak memory %.1f MB",
        qPrintable(QFileInfo(file).fileName()), stall, Aims::judge(stall < 50), peak);
    if (const qint64 unpacked = uncompressedSize(file); unpacked > 0) {
        const double ratio = double(memory.peakBytes()) / double(unpacked);
        state.counters["peak_over_unpacked"] = ratio;
        std::printf(", %.1f times its %.1f MB unpacked", ratio, double(unpacked) / 1e6);
        if (file.endsWith(u".epub"_qs, Qt::CaseInsensitive))
            std::printf(" (aim: under 8: %s)", Aims::judge(ratio < 8));
    }
    std::printf("\n");
}

// The baseline: reading the same file's bytes.
void readWhole(benchmark::State& state, const QString& file)
{
    for (auto _ : state) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.readAll());
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(file).size());
}

// The seconds `unzip -p` takes to read every entry of the file, at best of a few runs; none
// without the tool.
std::optional<double> unzipSeconds(const QString& file)
{
    std::optional<double> best;
    for (int run = 0; run < 5; ++run) {
        QProcess unzip;
        unzip.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        unzip.start(u"unzip"_qs, { u"-p"_qs, file });
        if (!unzip.waitForFinished(60'000) || unzip.exitStatus() != QProcess::NormalExit
            || unzip.exitCode() != 0)
            return std::nullopt;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        best = std::min(best.value_or(seconds), seconds);
    }
    return best;
}

// The reader page of a book of many short chapters, against `unzip -p` reading the same book
// (aim: under 3 times): a chapter's fixed cost must be small.
void FaithfulShortChapters(benchmark::State& state)
{
    const Inputs& in = corpus().shortChaptersEpub(int(state.range(0)));
    double best = std::numeric_limits<double>::max();
    qsizetype chapters = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto sections = EPUBParser::faithfulSections(in.shortChaptersBundle);
        benchmark::DoNotOptimize(
            ReaderHTML::wrap(sections->body, 1.0, sections->cssFileURLs, sections->inlineCSS));
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        chapters = sections->chapterStarts.size();
    }
    state.SetBytesProcessed(state.iterations() * in.textBytes);
    state.SetLabel(std::to_string(chapters) + " chapters, "
        + std::to_string(uncompressedSize(in.shortChaptersEpub) / 1000) + " KB unpacked");
    const auto unzip = unzipSeconds(in.shortChaptersEpub);
    if (!unzip) return;
    state.counters["over_unzip"] = best / *unzip;
    std::printf("reader page of %lld short chapters: %.0f ms at best, %.1f times the %.0f ms of unzip -p "
                "(aim: under 3: %s)\n",
        static_cast<long long>(chapters), best * 1e3, best / *unzip, *unzip * 1e3,
        Aims::judge(best / *unzip < 3));
}

void ImportEpub(benchmark::State& state)
{
    const Inputs& in = corpus().epub(int(state.range(0)));
    importInto(state, in.epub, in.textBytes);
}

void ImportOneChapterEpub(benchmark::State& state)
{
    const Inputs& in = corpus().oneChapterEpub(int(state.range(0)));
    importInto(state, in.oneChapterEpub, in.textBytes);
}

void ImportReferencesEpub(benchmark::State& state)
{
    const Inputs& in = corpus().referencesEpub(int(state.range(0)));
    importInto(state, in.referencesEpub, in.textBytes);
}

void EpubReferencesText(benchmark::State& state)
{
    const Inputs& in = corpus().referencesEpub(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EPUBParser::parse(in.referencesEpub));
    state.SetBytesProcessed(state.iterations() * in.textBytes);
}

void ImportDocx(benchmark::State& state)
{
    const Inputs& in = corpus().docx(int(state.range(0)));
    importInto(state, in.docx, in.textBytes);
}

void ImportPdf(benchmark::State& state)
{
    const Inputs& in = corpus().pdf(int(state.range(0)));
    importInto(state, in.pdf, in.textBytes);
}

void ReadEpubFile(benchmark::State& state)
{
    readWhole(state, corpus().epub(int(state.range(0))).epub);
}
void ReadDocxFile(benchmark::State& state)
{
    readWhole(state, corpus().docx(int(state.range(0))).docx);
}
void ReadPdfFile(benchmark::State& state)
{
    readWhole(state, corpus().pdf(int(state.range(0))).pdf);
}

// Crafted files, each small for what it holds: the work and peak memory they cost.

QString craftedDocx(const QString& name, const QByteArray& body)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!QFileInfo::exists(path))
        writeZip(path,
            { { u"word/document.xml"_qs,
                "<w:document "
                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                    + body + "</w:body></w:document>" } });
    return path;
}

template <typename Work> void measured(benchmark::State& state, const QString& what, Work&& work)
{
    PeakMemory memory;
    for (auto _ : state) {
        state.PauseTiming();
        memory.start();
        state.ResumeTiming();
        work();
        state.PauseTiming();
        memory.stop();
        state.ResumeTiming();
    }
    const double peak = double(memory.peakBytes()) / 1e6;
    state.counters["peak_MB"] = peak;
    std::printf("%s: peak memory %.1f MB\n", qPrintable(what), peak);
}

// Millions of one-letter paragraphs: a small file that once made gigabytes of blocks and HTML.
void DocxOneLetterParagraphs(benchmark::State& state)
{
    const qsizetype count = state.range(0) * 1'000'000;
    const QString file
        = craftedDocx(u"letters-%1.docx"_qs.arg(count), QByteArray("<w:p>a</w:p>").repeated(count));
    state.SetLabel(QString::number(QFileInfo(file).size() / 1024).toStdString() + " KB file");
    measured(state, u"%1 M one-letter paragraphs"_qs.arg(state.range(0)),
        [&] { benchmark::DoNotOptimize(DOCXParser::parse(file)); });
}

QByteArray manyAttributes(qsizetype count)
{
    QByteArray tag;
    for (qsizetype i = 0; i < count; ++i)
        tag += " a" + QByteArray::number(i) + "=\"\"";
    return tag;
}

// Thousands of attributes on one start tag, which the XML reader checks pairwise.
void DocxManyAttributeTag(benchmark::State& state)
{
    const qsizetype count = state.range(0) * 1000;
    const QString file = craftedDocx(u"attributes-%1.docx"_qs.arg(count),
        "<w:p" + manyAttributes(count) + "><w:r><w:t>a</w:t></w:r></w:p>");
    measured(state, u"a DOCX tag of %1 k attributes"_qs.arg(state.range(0)),
        [&] { benchmark::DoNotOptimize(DOCXParser::parse(file)); });
}

void EpubManyAttributeRootfile(benchmark::State& state)
{
    static QTemporaryDir dir;
    const qsizetype count = state.range(0) * 1000;
    const QString file = dir.filePath(u"rootfile-%1.epub"_qs.arg(count));
    if (!QFileInfo::exists(file))
        writeZip(file,
            { { u"META-INF/container.xml"_qs,
                "<container><rootfiles><rootfile full-path=\"c.opf\"" + manyAttributes(count)
                    + "/></rootfiles></container>" } });
    measured(state, u"an EPUB rootfile of %1 k attributes"_qs.arg(state.range(0)),
        [&] { benchmark::DoNotOptimize(EPUBParser::parse(file)); });
}

// Chapters of many siblings, cleaned for the reader: a wide fenced group, items apart by spaces
// in one row, and plain spans.
void FaithfulWideChapter(benchmark::State& state)
{
    const qsizetype count = state.range(1) * 1000;
    QString items;
    switch (state.range(0)) {
    case 0:
        items = u"<math><mfenced>"_qs + u"<mi>x</mi>"_qs.repeated(count) + u"</mfenced></math>"_qs;
        break;
    case 1:
        items = u"<math><mrow>"_qs + u"<mi>x</mi> "_qs.repeated(count) + u"</mrow></math>"_qs;
        break;
    case 2:
        items = u"<p>"_qs + u"<span>x</span>"_qs.repeated(count) + u"</p>"_qs;
        break;
    // Nested as deep as there are items; the parser closes them at the end.
    case 3:
        items = u"<math>"_qs + u"<mfenced>"_qs.repeated(count) + u"<mi>x</mi></math>"_qs;
        break;
    case 4:
        items = u"<p>"_qs + u"<span>"_qs.repeated(count) + u"x</p>"_qs;
        break;
    case 5:
        items = u"<p>"_qs + u"x<!---->"_qs.repeated(count) + u"</p>"_qs;
        break;
    case 6:
        items = u"<div>"_qs.repeated(count) + u"x"_qs + u"</div>"_qs.repeated(count);
        break;
    case 7: {
        QString attributes;
        for (qsizetype a = 0; a < count; ++a)
            attributes += u" a%1=x"_qs.arg(a);
        items = u"<p"_qs + attributes + u">x</p>"_qs;
        break;
    }
    // Nested as deep as there are items, with end tags the parser ignores between.
    case 9:
        items = u"<div><img src=\"a.png\"></img>"_qs.repeated(count) + u"x"_qs;
        break;
    case 8: {
        // As many as a drawing program writes on an SVG's root at most, and more.
        constexpr int attributes = 128;
        QString tag = u"<i"_qs;
        for (int a = 0; a < attributes; ++a)
            tag += u" a%1=x"_qs.arg(a);
        items = (tag + u">x</i>"_qs).repeated(count / attributes);
        break;
    }
    }
    static const char* shapes[] = { "mfenced items", "spaced mrow items", "spans", "nested mfenced",
        "nested spans", "texts and comments", "nested divs", "attributes on one tag",
        "tags of 128 attributes each", "nested divs around ignored end tags" };
    const QString chapter
        = u"<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"_qs + items + u"</body></html>"_qs;
    const QUrl folder = QUrl::fromLocalFile(u"/tmp/book"_qs);
    state.SetLabel(std::to_string(chapter.toUtf8().size() / 1000) + " KB chapter");
    measured(state, u"a chapter of %1 k %2"_qs.arg(state.range(1)).arg(QLatin1String(shapes[state.range(0)])),
        [&] {
            benchmark::DoNotOptimize(
                ReaderHTML::faithfulChapter(chapter, QUrl::fromLocalFile(u"/tmp/book/c.xhtml"_qs), folder));
        });
}

// DTD defaults for `count` attributes on the elements named `element`.
QByteArray attributeDefaults(const QByteArray& root, const QByteArray& element, qsizetype count)
{
    QByteArray list;
    for (qsizetype i = 0; i < count; ++i)
        list += " d" + QByteArray::number(i) + " CDATA \"v\"";
    return "<!DOCTYPE " + root + " [<!ATTLIST " + element + list + ">]>";
}

// A hundred paragraphs, each given thousands of attributes by the document type.
void DocxAttributeDefaults(benchmark::State& state)
{
    static QTemporaryDir dir;
    const qsizetype count = state.range(0) * 1000;
    const QString file = dir.filePath(u"defaults-%1.docx"_qs.arg(count));
    if (!QFileInfo::exists(file))
        writeZip(file,
            { { u"word/document.xml"_qs,
                attributeDefaults("w:document", "w:p", count)
                    + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                      "<w:body>"
                    + QByteArray("<w:p><w:r><w:t>a</w:t></w:r></w:p>").repeated(100)
                    + "</w:body></w:document>" } });
    state.SetLabel(std::to_string(QFileInfo(file).size() / 1000) + " KB file");
    measured(state, u"a DOCX of %1 k attribute defaults"_qs.arg(state.range(0)),
        [&] { benchmark::DoNotOptimize(DOCXParser::parse(file)); });
}

// Small EPUB files that ask for much: the import's reading of the text, then the reader's page of
// the unpacked book.
void CraftedEpub(benchmark::State& state)
{
    const qsizetype size = state.range(1);
    QByteArray container = "<container><rootfiles><rootfile full-path=\"c.opf\"/></rootfiles></container>";
    QByteArray manifest = "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>";
    QByteArray spine = "<itemref idref=\"c\"/>";
    QByteArray chapter;
    const QByteArray html = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    switch (state.range(0)) {
    case 0: // thousands of manifest items
        for (qsizetype i = 0; i < size * 1000; ++i)
            manifest += "<item id=\"i" + QByteArray::number(i) + "\" href=\"i" + QByteArray::number(i)
                + ".png\" media-type=\"image/png\"/>";
        chapter = html + "<p>x</p></body></html>";
        break;
    case 1: // one chapter of 1 MB, listed as many times in the spine
        chapter
            = html + QByteArray("<p>Words and words again.</p>").repeated(1'000'000 / 28) + "</body></html>";
        spine = spine.repeated(size);
        break;
    case 2: // a table of as many rows as columns
        chapter = html + "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mtable>"
            + ("<mtr>" + QByteArray("<mtd><mn>1</mn></mtd>").repeated(size) + "</mtr>").repeated(size)
            + "</mtable></math></body></html>";
        break;
    case 3: // an SVG document of thousands of unclosed titles, half of them with attributes
        chapter = "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>t</title><text>x</text>"
            + QByteArray("<title><title ").repeated(size * 500) + "x></svg>";
        break;
    default: // a container whose rootfiles the document type gives thousands of attributes
        container = attributeDefaults("container", "rootfile", size * 1000) + "<container><rootfiles>"
            + QByteArray("<rootfile full-path=\"c.opf\"/>").repeated(100) + "</rootfiles></container>";
        chapter = html + "<p>x</p></body></html>";
        break;
    }
    static const char* kinds[] = { "k manifest items", "spine entries of a 1 MB chapter",
        "rows and columns of a table", "k unclosed SVG titles", "k attribute defaults on rootfiles" };
    static QTemporaryDir dir;
    const QString file = dir.filePath(u"crafted-%1-%2.epub"_qs.arg(state.range(0)).arg(size));
    if (!QFileInfo::exists(file))
        writeZip(file,
            { { u"mimetype"_qs, "application/epub+zip" }, { u"META-INF/container.xml"_qs, container },
                { u"c.opf"_qs,
                    "<package><metadata><title>Crafted</title></metadata><manifest>" + manifest
                        + "</manifest><spine>" + spine + "</spine></package>" },
                { u"c.xhtml"_qs, chapter } });
    state.SetLabel(std::to_string(QFileInfo(file).size() / 1000) + " KB file");
    measured(state, u"an EPUB of %1 %2"_qs.arg(size).arg(QLatin1String(kinds[state.range(0)])), [&] {
        benchmark::DoNotOptimize(EPUBParser::parse(file));
        QTemporaryDir bundle;
        const QString folder = bundle.filePath(u"book"_qs);
        if (EPUBParser::extractBundle(file, folder))
            benchmark::DoNotOptimize(EPUBParser::faithfulSections(folder));
    });
}

} // namespace

// Arguments are millions of paragraphs, thousands of attributes, and the shape and thousands of
// items of a chapter: time should grow with the size and no more.
BENCHMARK(DocxOneLetterParagraphs)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DocxManyAttributeTag)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EpubManyAttributeRootfile)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DocxAttributeDefaults)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
// Arguments are the kind of book and its size.
BENCHMARK(CraftedEpub)
    ->ArgsProduct({ { 0 }, { 40, 400 } })
    ->ArgsProduct({ { 1 }, { 40, 400 } })
    ->ArgsProduct({ { 2 }, { 110, 1100 } })
    ->ArgsProduct({ { 3 }, { 10, 100 } })
    ->ArgsProduct({ { 4 }, { 3, 30 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(FaithfulWideChapter)
    ->ArgsProduct({ { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 25, 200 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Arguments are megabytes of text.
BENCHMARK(EpubText)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(EpubChineseText)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(EpubCover)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(FaithfulDocument)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(FaithfulShortChapters)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DocxText)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PdfText)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
// A 20 MB EPUB (also as one chapter), a 5 MB DOCX and a PDF of about 330 pages, each beside
// reading its file.
BENCHMARK(ImportEpub)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImportOneChapterEpub)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
// The same as one chapter dense with character references (about 230 000).
BENCHMARK(ImportReferencesEpub)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(EpubReferencesText)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadEpubFile)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportDocx)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadDocxFile)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportPdf)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadPdfFile)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The allocator as the app sets it.
    ProcessMemory::holdLargeBlocks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return Aims::exitStatus();
}
