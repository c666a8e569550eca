/*
 * Exercises book import end to end for EPUB, DOCX and PDF files. Each test drives a
 * SessionCoordinator import coroutine to completion with awaitTask, then checks the returned book
 * or the exact error message, the files left in base()/Library, and the persisted state.
 * ImportFixture keeps the picked source files in their own temporary folder, apart from the
 * coordinator's base folder, and supplies helpers that write small EPUBs there and assert that a
 * list of files is refused without leaving anything behind. Some tests change the surroundings
 * while importing: a read-only folder, a nearly full disk, a replaced state writer, a sync
 * observer, cancellation, or destroying the coordinator mid-import. Because make() starts a fresh
 * coordinator and coordinator.reset() ends it, whatever survives between starts is only what was
 * written to disk.
 */
#include "CoordinatorFixture.h"
#include "EpubFixtures.h"
#include "PdfFixtures.h"
#include "common/Patience.h"
#include "common/ReadOnlyFolder.h"
#include "common/SmallDisk.h"
#include "core/ReadingStop.h"
#include "core/documents/DOCXParser.h"
#include "core/documents/EPUBParser.h"
#include "core/documents/ImportFile.h"
#include "core/documents/OutputBudget.h"
#include "core/documents/PDFTextExtractor.h"
#include "core/model/Durable.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace fixtures;

namespace {

// Joins n copies of word with single spaces, so words(3) is "word word word" and n of zero gives
// an empty string. Tests use it to set an exact word count that the parsers then report back.
QString words(int n, const QString& word = QStringLiteral("word"))
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(word);
    return list.join(QLatin1Char(' '));
}

// Builds a minimal word/document.xml holding one paragraph with one run. The text is substituted
// with arg and not escaped, so callers pass only plain words.
QByteArray docxDocument(const QString& text)
{
    return QStringLiteral(
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>%1</w:t></w:r></w:p></w:body></w:document>)")
        .arg(text)
        .toUtf8();
}

// The picks folder lies outside base(), so anything libraryFiles() sees was copied there by the
// coordinator, never by the test itself.
struct ImportFixture : CoordinatorFixture {
    QTemporaryDir picks;
    // Only builds a path; the file need not exist, which the "missing" cases rely on.
    QString pick(const QString& name) const { return picks.filePath(name); }

    // Writes an EPUB with one chapter of wordCount words and the given dc:title, then returns its
    // path. Calling it again with the same name overwrites the earlier file.
    QString epub(const QString& name, const QString& title, int wordCount = 500)
    {
        writeZip(pick(name),
            simpleBook({ QStringLiteral("<p>%1</p>").arg(words(wordCount)) },
                QStringLiteral("<dc:title>%1</dc:title>").arg(title)));
        return pick(name);
    }

    // Lists only plain files directly inside base()/Library, so unpacked bundle folders are
    // excluded. A Library folder that does not exist gives an empty list.
    QStringList libraryFiles() const
    {
        return QDir(QDir(base()).filePath(QStringLiteral("Library"))).entryList(QDir::Files);
    }

    // One file name in picks and the exact message its import must fail with, both as Latin-1 C
    // strings.
    struct Refusal {
        const char* file;
        const char* message;
    };
    // Each picked file is refused with its message, and nothing of any is kept.
    void expectRefused(SessionCoordinator& c, std::initializer_list<Refusal> cases)
    {
        // Cases are awaited one at a time. An import that unexpectedly succeeds is reported and
        // the loop moves on; its copy then also fails the two emptiness checks below.
        for (const Refusal& k : cases) {
            auto r = awaitTask(c.importBook(pick(QString::fromLatin1(k.file))));
            if (r) {
                ADD_FAILURE() << k.file << " was imported";
                continue;
            }
            EXPECT_EQ(r.error().message(), QString::fromLatin1(k.message)) << k.file;
        }
        EXPECT_TRUE(libraryFiles().isEmpty());
        EXPECT_TRUE(c.books().isEmpty());
    }
};

} // namespace

// Covers the numbered names given to clashing file names, and both kinds of duplicate detection:
// same bytes, and same normalised title within one format.
TEST_F(ImportFixture, EpubImportAndUniqueNames)
{
    SessionCoordinator& c = make();
    auto first
        = awaitTask(c.importBook(epub(QStringLiteral("Book.epub"), QStringLiteral("First Book"), 401)));
    ASSERT_TRUE(first) << first.error().message().toStdString();
    EXPECT_EQ(first->book.title, QStringLiteral("First Book"));
    // With 401 words the import is expected to report two pages.
    EXPECT_EQ(first->book.totalPages, 2);
    EXPECT_EQ(first->book.fileName, QStringLiteral("Book.epub"));
    EXPECT_TRUE(first->book.contentHash);
    // An EPUB import unpacks a bundle folder as well as copying the file.
    EXPECT_TRUE(QFileInfo(c.epubBundleDir(first->book.id)).isDir());
    // stored() reads the persisted state back, so this shows the book was saved and not only held
    // in memory.
    EXPECT_EQ(stored().books.size(), 1);

    // Another file with the same name and a different title is kept as Book-1.epub.
    QDir(picks.path()).mkpath(QStringLiteral("other"));
    // Same file name from a different folder with a different title: this is not a duplicate, so
    // the copy takes the next numbered name.
    auto second
        = awaitTask(c.importBook(epub(QStringLiteral("other/Book.epub"), QStringLiteral("Second Book"))));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->book.fileName, QStringLiteral("Book-1.epub"));

    // The same file again is a duplicate and leaves no copy behind.
    auto again = awaitTask(c.importBook(pick(QStringLiteral("Book.epub"))));
    ASSERT_FALSE(again);
    ASSERT_TRUE(again.error().library);
    EXPECT_EQ(*again.error().library, LibraryImportError::duplicate(QStringLiteral("First Book")));
    // The title is wrapped in curly quotes and in Unicode directional isolate marks (U+2068 and
    // U+2069), so a right-to-left title can't reorder the sentence around it.
    EXPECT_EQ(again.error().message(),
        QString::fromUtf8("\u201C\u2068First Book\u2069\u201D is already in your library."));
    // Still only two copies, so the refused duplicate left no third file.
    EXPECT_EQ(libraryFiles(), (QStringList { "Book-1.epub", "Book.epub" }));

    // Same title and format, other bytes: a duplicate by title.
    auto byTitle
        = awaitTask(c.importBook(epub(QStringLiteral("copy.EPUB"), QStringLiteral("  first   book "))));
    ASSERT_FALSE(byTitle);
    EXPECT_EQ(byTitle.error().library->title, QStringLiteral("First Book"));
    EXPECT_EQ(c.books().size(), 2);
}

// A title of " UNTITLED " falls back to the file name. Explicit metadata overrides the book's own.
// Four kinds of bad input each fail and add nothing.
TEST_F(ImportFixture, EpubTitlesAndFailuresLeaveNothing)
{
    SessionCoordinator& c = make();
    auto untitled
        = awaitTask(c.importBook(epub(QStringLiteral("My Notes.epub"), QStringLiteral(" UNTITLED "))));
    ASSERT_TRUE(untitled);
    // The extension is dropped from "My Notes.epub", giving the title "My Notes".
    EXPECT_EQ(untitled->book.title, QStringLiteral("My Notes"));
    // The title and author given here are trimmed and replace the book's own "Own". The cover
    // bytes are stored exactly as passed.
    auto given = awaitTask(c.importEPUB(epub(QStringLiteral("g.epub"), QStringLiteral("Own")),
        QStringLiteral("  Given  "), QStringLiteral(" Someone "), QByteArray("cover bytes")));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->book.title, QStringLiteral("Given"));
    EXPECT_EQ(given->book.author, QStringLiteral("Someone"));
    EXPECT_EQ(c.coverData(given->book), QByteArray("cover bytes"));

    // Four failures follow: bytes that are not a zip, an empty file, a book of zero words, and a
    // path that was never written.
    writeFile(pick(QStringLiteral("broken.epub")), "not a zip at all");
    writeFile(pick(QStringLiteral("empty.epub")), "");
    const QString wordless = epub(QStringLiteral("wordless.epub"), QStringLiteral("Wordless"), 0);
    // A snapshot taken before the loop, so equality afterwards shows the failed imports left no
    // copies.
    const QStringList before = libraryFiles();
    for (const QString& name : { QStringLiteral("broken.epub"), QStringLiteral("empty.epub"),
             QStringLiteral("wordless.epub"), QStringLiteral("missing.epub") }) {
        auto r = awaitTask(c.importBook(pick(name)));
        EXPECT_FALSE(r) << name.toStdString();
    }
    EXPECT_EQ(libraryFiles(), before);
    // Only the two books imported above remain.
    EXPECT_EQ(c.books().size(), 2);
}

TEST_F(ImportFixture, TitlesAndAuthorsFromEverySourceAreOneLine)
{
    SessionCoordinator& c = make();
    // The title holds a newline followed by an indent, and the creator holds two tabs. Both are
    // expected back as single-spaced, one-line strings.
    writeZip(pick(QStringLiteral("emma.epub")),
        simpleBook({ QStringLiteral("<p>%1</p>").arg(words(400)) },
            QStringLiteral(
                "<dc:title>Emma:\n    A Novel</dc:title><dc:creator>Jane\t\tAusten</dc:creator>")));
    writePdf(pick(QStringLiteral("persuasion.pdf")), { words(40) });
    writeZip(pick(QStringLiteral("Annual   report.docx")),
        { { QStringLiteral("word/document.xml"), docxDocument(words(40)) } });

    // import returns a fresh task, so each import starts only when the loop calls it, inside that
    // case's SCOPED_TRACE.
    struct Case {
        const char* name;
        std::function<QCoro::Task<std::expected<LoadedBook, ImportError>>()> import;
        QString title;
        std::optional<QString> author;
    };
    // The catalogue hands its own title and authors to the importers.
    Case cases[] = {
        { "EPUB metadata", [&] { return c.importBook(pick(QStringLiteral("emma.epub"))); },
            QStringLiteral("Emma: A Novel"), QStringLiteral("Jane Austen") },
        { "catalogue title for a PDF",
            [&] {
                // Catalogue values with a CRLF, a double space and a newline are collapsed the
                // same way as EPUB metadata, giving "Persuasion (1818)".
                return c.importBook(pick(QStringLiteral("persuasion.pdf")),
                    QStringLiteral("Persuasion\r\n(1818)"), QStringLiteral("Jane  Austen,\nAnon"));
            },
            QStringLiteral("Persuasion (1818)"), QStringLiteral("Jane Austen, Anon") },
        { "DOCX file name", [&] { return c.importBook(pick(QStringLiteral("Annual   report.docx"))); },
            QStringLiteral("Annual report"), std::nullopt },
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto imported = awaitTask(tc.import());
        ASSERT_TRUE(imported) << imported.error().message().toStdString();
        EXPECT_EQ(imported->book.title, tc.title);
        EXPECT_EQ(imported->book.author, tc.author);
    }
    // The first book imported is first in the stored state, and it is saved with its one-line
    // title.
    const PersistedState onDisk = stored();
    ASSERT_EQ(onDisk.books.size(), 3);
    EXPECT_EQ(onDisk.books[0].book.title, QStringLiteral("Emma: A Novel"));
}

// A book of pictures is a page for each picture, its text only the words it has; a book with
// neither text nor pictures is refused for that.
TEST_F(ImportFixture, APictureBookImportsWithAPageForEachPicture)
{
    SessionCoordinator& c = make();
    // An 11-byte header padded with 500 zero bytes, used as the content of every picture in these
    // books.
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(500, '\0');
    // Takes a text-less simpleBook and replaces its third item, the package document, with one
    // listing two pictures, both in the spine. Only the second picture's declared media type
    // varies. Returns the path of the written EPUB.
    const auto pictureBook = [&](const QString& name, const QString& secondType) {
        ZipItems items = simpleBook({}, u"<dc:title>%1</dc:title>"_qs.arg(name));
        items[2].second = package(u"<dc:title>%1</dc:title>"_qs.arg(name),
            item(u"p1"_qs, u"p1.jpg"_qs, u"image/jpeg"_qs) + item(u"p2"_qs, u"p2"_qs, secondType),
            itemref(u"p1"_qs) + itemref(u"p2"_qs));
        items.append({ u"OEBPS/p1.jpg"_qs, jpeg });
        items.append({ u"OEBPS/p2"_qs, jpeg });
        writeZip(pick(name + u".epub"_qs), items);
        return pick(name + u".epub"_qs);
    };
    // The second picture is declared either as image/jpeg or as a generic byte stream. Both must
    // count as a page, so the file's bytes are what mark it as a picture.
    for (const QString& type : { u"image/jpeg"_qs, u"application/octet-stream"_qs }) {
        SCOPED_TRACE(type.toStdString());
        // The slash is replaced so the type can serve as a file name, for example
        // "image-jpeg.epub".
        auto book = awaitTask(c.importBook(pictureBook(QString(type).replace(u'/', u'-'), type)));
        ASSERT_TRUE(book) << book.error().message().toStdString();
        EXPECT_EQ(book->book.totalPages, 2);
        // With no chapters the book text is empty once trimmed, while totalPages above still
        // counts the two pictures.
        EXPECT_EQ(book->text.toString().trimmed(), QString());
    }
    // With words besides, the pictures are pages after the text's.
    ZipItems mixed = simpleBook({ QStringLiteral("<p>%1</p>").arg(words(401)) });
    // The spine lists the picture, then the chapter, then the picture again. The 401 words give
    // two pages, and each listing of the picture adds one more, so there are four in all.
    mixed[2].second
        = package({}, item(u"c1"_qs, u"ch1.xhtml"_qs) + item(u"p"_qs, u"p.jpg"_qs, u"image/jpeg"_qs),
            itemref(u"p"_qs) + itemref(u"c1"_qs) + itemref(u"p"_qs));
    mixed.append({ u"OEBPS/p.jpg"_qs, jpeg });
    writeZip(pick(u"mixed.epub"_qs), mixed);
    auto both = awaitTask(c.importBook(pick(u"mixed.epub"_qs)));
    ASSERT_TRUE(both) << both.error().message().toStdString();
    EXPECT_EQ(both->book.totalPages, 2 + 2);

    // Nothing to read: no words, and media that is no picture.
    const QStringList before = libraryFiles();
    // The only spine entry, listed twice, is audio with bytes that are not a picture, so the book
    // has nothing to show.
    ZipItems sound = simpleBook({});
    sound[2].second
        = package({}, item(u"a"_qs, u"a.mp3"_qs, u"audio/mpeg"_qs), itemref(u"a"_qs) + itemref(u"a"_qs));
    sound.append({ u"OEBPS/a.mp3"_qs, "ID3 not a picture" });
    writeZip(pick(u"sound.epub"_qs), sound);
    // A zero-word text book and the audio-only book get the same refusal, and the library is left
    // as it was.
    for (const QString& name : { epub(u"wordless.epub"_qs, u"Wordless"_qs, 0), pick(u"sound.epub"_qs) }) {
        auto r = awaitTask(c.importBook(name));
        ASSERT_FALSE(r) << name.toStdString();
        EXPECT_EQ(r.error().message(), u"The book holds neither text nor pictures."_qs);
    }
    EXPECT_EQ(libraryFiles(), before);
}

// The title and author passed in are not used for DOCX: the title is not "Ignored", no author is
// set, and 401 words make two pages of converted HTML.
TEST_F(ImportFixture, DocxImport)
{
    SessionCoordinator& c = make();
    writeZip(pick(QStringLiteral("Report.docx")),
        { { QStringLiteral("word/document.xml"), docxDocument(words(401)) } });
    auto r = awaitTask(c.importBook(
        pick(QStringLiteral("Report.docx")), QStringLiteral("Ignored"), QStringLiteral("Nobody")));
    ASSERT_TRUE(r) << r.error().message().toStdString();
    EXPECT_NE(r->book.title, QStringLiteral("Ignored"));
    EXPECT_FALSE(r->book.author);
    EXPECT_EQ(r->book.format, BookFormat::docx);
    EXPECT_EQ(r->book.totalPages, 2);
    EXPECT_FALSE(r->html.isEmpty());
}

// One PDF of nine words is expected to be refused as scanned. A file with a PDF header but nothing
// valid after it is unreadable. A three-page file is accepted.
TEST_F(ImportFixture, PdfImport)
{
    SessionCoordinator& c = make();
    writePdf(pick(QStringLiteral("nine.pdf")), { words(9, QStringLiteral("alpha")) });
    writePdf(pick(QStringLiteral("Three Pages.PDF")), { words(4), words(4), words(4) });
    writeFile(pick(QStringLiteral("fake.pdf")), "%PDF-1.4 nonsense");

    auto scanned = awaitTask(c.importBook(pick(QStringLiteral("nine.pdf"))));
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().library, LibraryImportError::scannedPDF());
    auto fake = awaitTask(c.importBook(pick(QStringLiteral("fake.pdf"))));
    ASSERT_FALSE(fake);
    EXPECT_EQ(fake.error().library, LibraryImportError::unreadable());
    // Neither refusal copied anything into the library.
    EXPECT_TRUE(libraryFiles().isEmpty());

    auto ok = awaitTask(c.importBook(pick(QStringLiteral("Three Pages.PDF"))));
    ASSERT_TRUE(ok) << ok.error().message().toStdString();
    // The title is the file name without its extension, whatever the extension's case.
    EXPECT_EQ(ok->book.title, QStringLiteral("Three Pages"));
    EXPECT_EQ(ok->book.totalPages, 3);
    EXPECT_EQ(ok->book.format, BookFormat::pdf);
    EXPECT_TRUE(c.coverData(ok->book)); // the first page, rendered
    // Page texts are joined with blank lines, so three pages give exactly two "\n\n" separators.
    EXPECT_EQ(ok->text.toString().count(QStringLiteral("\n\n")), 2);
}

// An import is on disk before the library names it: when the state that names a book is written,
// its copy, its cover, every file of its unpacked folder and the folders naming them are synced.
TEST_F(ImportFixture, AnImportsFilesAreDurableBeforeTheLibraryNamesThem)
{
    // Records every path that Durable syncs. A mutex guards the list because syncs may come from
    // threads other than the test's.
    QMutex lock;
    QStringList synced;
    Durable::setObserver([&](const QString& path) {
        QMutexLocker locked(&lock);
        synced.append(QDir::cleanPath(path));
    });
    // Clears the observer on exit, so later syncs never call into this test's locals after they
    // are gone.
    const auto observing = qScopeGuard([] { Durable::setObserver(nullptr); });
    // What had been synced when each state naming a book was written, by the book's file name.
    QMap<QString, QStringList> syncedWhenNamed;
    // The replaced state writer copies the sync list at the first state naming each book's file,
    // then saves as usual through LibraryStore.
    writeState = [&](const PersistedState& state) -> StateWriter::Result {
        QMutexLocker locked(&lock);
        for (const PersistedBook& b : state.books)
            if (b.book.fileName && !syncedWhenNamed.contains(*b.book.fileName))
                syncedWhenNamed.insert(*b.book.fileName, synced);
        return LibraryStore(base()).save(state);
    };
    SessionCoordinator& c = make();
    writePdf(pick(QStringLiteral("Paper.pdf")), { words(40) });
    writeZip(pick(QStringLiteral("Notes.docx")),
        { { QStringLiteral("word/document.xml"), docxDocument(words(50)) } });
    const QString library = QDir::cleanPath(c.libraryDir());
    // One file of each format. The DOCX is given a cover, while the PDF cover is rendered from its
    // first page.
    const std::pair<QString, std::optional<QByteArray>> picked[] = {
        { epub(QStringLiteral("Book.epub"), QStringLiteral("A Book")), std::nullopt },
        { pick(QStringLiteral("Paper.pdf")), std::nullopt },
        { pick(QStringLiteral("Notes.docx")), QByteArray("cover bytes") },
    };
    for (const auto& [file, cover] : picked) {
        SCOPED_TRACE(file.toStdString());
        auto imported = awaitTask(c.importBook(file, std::nullopt, std::nullopt, cover));
        ASSERT_TRUE(imported) << imported.error().message().toStdString();
        // Waits for pending state writes, so writeState has run for this import before its records
        // are read.
        const auto saved = c.finishSaving();
        ASSERT_TRUE(saved) << saved.error().message().toStdString();
        const Book& book = imported->book;
        // What must be synced first: the library copy, the Library folder that holds its entry,
        // the cover if one exists, and for an EPUB the bundle folder and every entry under it.
        QStringList needed = { QDir(library).filePath(*book.fileName), library };
        if (QFileInfo::exists(c.coverURL(book.id))) needed.append(QDir::cleanPath(c.coverURL(book.id)));
        if (book.format == BookFormat::epub) {
            const QString bundle = QDir::cleanPath(c.epubBundleDir(book.id));
            needed.append(bundle);
            QDirIterator it(bundle, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                needed.append(QDir::cleanPath(it.next()));
            // More than five paths means the walk found the bundle's contents, not just an empty
            // folder.
            EXPECT_GT(needed.size(), 5);
        }
        // PDF and DOCX imports both end with a cover file: a rendered one and a given one.
        if (book.format != BookFormat::epub) {
            EXPECT_TRUE(QFileInfo::exists(c.coverURL(book.id)));
        }
        QMutexLocker locked(&lock);
        ASSERT_TRUE(syncedWhenNamed.contains(*book.fileName));
        const QStringList& before = syncedWhenNamed[*book.fileName];
        for (const QString& path : std::as_const(needed))
            EXPECT_TRUE(before.contains(path)) << path.toStdString() << " was not synced before it was named";
        // The folder's entries are synced after the last of them was made.
        const qsizetype folderSynced = before.lastIndexOf(library);
        // Comparing the last index of each path requires the Library folder's final sync to come
        // after the copy's, so the folder entry naming the copy is covered.
        EXPECT_GT(folderSynced, before.lastIndexOf(QDir(library).filePath(*book.fileName)));
    }
}

// Concurrent imports get distinct names. A book removed mid-import leaves no files. Destroying the
// coordinator fails any pending import and removes its copy.
TEST_F(ImportFixture, ImportsRunningTogetherOrOutlivingTheCoordinator)
{
    // Two picks of the same name in flight at once are copied under different names.
    SessionCoordinator& c = make();
    QDir(picks.path()).mkpath(QStringLiteral("other"));
    const QString one = epub(QStringLiteral("Book.epub"), QStringLiteral("One"));
    const QString two = epub(QStringLiteral("other/Book.epub"), QStringLiteral("Two"));
    // Both tasks are created before either is awaited, so they run together. The resulting names
    // may come out in either order, hence the set comparison.
    QCoro::Task<std::expected<LoadedBook, ImportError>> first = c.importBook(one);
    QCoro::Task<std::expected<LoadedBook, ImportError>> second = c.importBook(two);
    auto a = awaitTask(std::move(first));
    auto b = awaitTask(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(QSet<QString>({ *a->book.fileName, *b->book.fileName }),
        QSet<QString>({ QStringLiteral("Book.epub"), QStringLiteral("Book-1.epub") }));

    // A book removed while its cover and folder are still being written keeps neither.
    QObject::connect(
        &c, &SessionCoordinator::booksChanged, &c,
        [&c] {
            // The removal is queued, so it runs from the event loop after booksChanged fires,
            // while the cover and bundle writes may still be pending. The single-shot connection
            // limits this to the next import.
            QMetaObject::invokeMethod(
                &c, [&c] { c.removeBook(c.books().size() - 1); }, Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    auto removed = awaitTask(
        c.importEPUB(epub(QStringLiteral("r.epub"), QStringLiteral("Removed")), {}, {}, QByteArray("cover")));
    ASSERT_TRUE(removed);
    // Lets the queued removal run if the awaited import had not already given the event loop a
    // turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(c.books().size(), 2);
    // Files written for the removed id are gone even though they may have finished after the
    // removal.
    EXPECT_FALSE(QFileInfo::exists(c.coverURL(removed->id())));
    EXPECT_FALSE(QFileInfo::exists(c.epubBundleDir(removed->id())));

    // Every format: the coordinator goes while the file is read, and the copy goes with it.
    writeZip(
        pick(QStringLiteral("r.docx")), { { QStringLiteral("word/document.xml"), docxDocument(words(50)) } });
    writePdf(pick(QStringLiteral("p.pdf")), { words(20) });
    for (const QString& file : { epub(QStringLiteral("gone.epub"), QStringLiteral("Gone")),
             pick(QStringLiteral("r.docx")), pick(QStringLiteral("p.pdf")) }) {
        // Each round drops any coordinator and empties Library, starts an import on a fresh
        // coordinator, then destroys that coordinator before awaiting. The task must fail and no
        // library file may remain.
        coordinator.reset();
        QDir(QDir(base()).filePath(QStringLiteral("Library"))).removeRecursively();
        QCoro::Task<std::expected<LoadedBook, ImportError>> importing = make().importBook(file);
        coordinator.reset();
        EXPECT_FALSE(awaitTask(std::move(importing))) << file.toStdString();
        EXPECT_TRUE(libraryFiles().isEmpty()) << file.toStdString();
    }
}

TEST_F(ImportFixture, BookWithoutStoredHashStillCountsAsDuplicate)
{
    SessionCoordinator& c = make();
    auto first = awaitTask(c.importBook(epub(QStringLiteral("a.epub"), QStringLiteral("Alpha"))));
    ASSERT_TRUE(first);
    // Forget the stored hash: the library file still identifies the book.
    const auto state = stored();
    PersistedState edited = state;
    edited.books[0].book.contentHash.reset();
    ASSERT_TRUE(LibraryStore(base()).save(edited));
    // A new coordinator loads the state without a hash. A different title and no author leave only
    // the content to match, and a falsy result means the file is refused as a duplicate.
    EXPECT_FALSE(make().ensureNotDuplicate(QStringLiteral("Beta"), std::nullopt, BookFormat::epub,
        BookIdentity::sha256Hex(testsupport::readFile(pick(QStringLiteral("a.epub"))))));
}

TEST_F(ImportFixture, RemovedBookCanBeImportedAgainAsNumberedCopy)
{
    SessionCoordinator& c = make();
    const QString file = epub(QStringLiteral("Book.epub"), QStringLiteral("Alpha"));
    ASSERT_TRUE(awaitTask(c.importBook(file)));
    const QString bundle = c.epubBundleDir(c.books()[0].id());
    c.removeBook(0);
    // Removing a book deletes its unpacked bundle, but the copy Book.epub stays in Library.
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_EQ(libraryFiles(), QStringList { "Book.epub" });
    auto again = awaitTask(c.importBook(file));
    ASSERT_TRUE(again);
    // The kept copy still holds the name, so importing the same file again is not a duplicate but
    // is stored under the next numbered name.
    EXPECT_EQ(again->book.fileName, QStringLiteral("Book-1.epub"));
}

TEST_F(ImportFixture, EnsureEpubBundle)
{
    SessionCoordinator& c = make();
    auto book = awaitTask(c.importBook(epub(QStringLiteral("b.epub"), QStringLiteral("Bundle"))));
    ASSERT_TRUE(book);
    const QString dir = c.epubBundleDir(book->book.id);
    QDir(dir).removeRecursively();
    // A deleted bundle is unpacked again from the library copy, and its path is returned.
    EXPECT_EQ(c.ensureEpubBundle(book->book), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());

    Book pdf = book->book;
    pdf.format = BookFormat::pdf;
    // A non-EPUB format gives nothing back.
    EXPECT_FALSE(c.ensureEpubBundle(pdf));
    Book escaping = book->book;
    escaping.id = QUuid::createUuid();
    escaping.fileName = QStringLiteral("../../b.epub");
    // A new id with a file name leading out of the library also gives nothing back.
    EXPECT_FALSE(c.ensureEpubBundle(escaping));
}

TEST_F(ImportFixture, ALibraryFolderThatRefusesWritesIsTheReasonGiven)
{
    // Ends early on platforms where ReadOnlyFolder reports that it can't work.
    if (ReadOnlyFolder::runsElsewhere()) return;
    SessionCoordinator& c = make();
    const QString library = c.libraryDir();
    ReadOnlyFolder readOnly(library);
    ASSERT_TRUE(readOnly.failure().isEmpty()) << readOnly.failure().toStdString();
    writePdf(pick(QStringLiteral("fine.pdf")), { words(40) });
    const QString files[]
        = { epub(QStringLiteral("fine.epub"), QStringLiteral("Fine")), pick(QStringLiteral("fine.pdf")) };
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        auto r = awaitTask(c.importBook(file));
        ASSERT_FALSE(r);
        // Both EPUB and PDF report the folder by its path, rather than a generic copy failure.
        EXPECT_EQ(r.error().library, LibraryImportError::folderNotWritable(library));
        EXPECT_EQ(
            r.error().message(), QStringLiteral("The library folder can't be written (%1).").arg(library));
    }
    EXPECT_TRUE(c.books().isEmpty());
}

// On a full disk an import says so and leaves nothing behind: the same file imported once there is
// room keeps its own name.
TEST_F(ImportFixture, AnImportOnAFullDiskSaysSoAndLeavesNothing)
{
    // The library is placed on a 4 MiB disk (4 << 20 bytes). The test is skipped when that disk
    // can't be made.
    if (SmallDisk::runsElsewhere()) return;
    SmallDisk disk(base(), 4 << 20);
    if (!disk.failure().isEmpty()) GTEST_SKIP() << disk.failure().toStdString();
    SessionCoordinator& c = make();
    const QString library = c.libraryDir();
    QStringList pages;
    // Ten pages of 300 distinct words each, enough for the PDF to exceed 16 KiB and not fit into
    // the 8 KiB case.
    for (int i = 0; i < 10; ++i)
        pages.append(words(300, QStringLiteral("hill%1").arg(i)));
    writePdf(pick(QStringLiteral("hill.pdf")), pages);
    ASSERT_GT(QFileInfo(pick(QStringLiteral("hill.pdf"))).size(), 16 * 1024);
    const struct {
        const char* name;
        qint64 room;
    } cases[] = { { "no room at all", 0 }, { "room for the name, not the book", 8 * 1024 } };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // fill leaves exactly room bytes free before each attempt.
        ASSERT_TRUE(disk.fill(k.room));
        auto r = awaitTask(c.importBook(pick(QStringLiteral("hill.pdf"))));
        // Room is made before the asserts, so a failing assert can't leave the disk full for the
        // later import or for teardown.
        disk.makeRoom();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
            QStringLiteral("The disk is full, so the book can't be copied into the library (%1).")
                .arg(library));
        // Hidden and system entries are listed too, so any leftover temporary file fails the
        // check.
        EXPECT_EQ(
            QDir(library).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }
    auto kept = awaitTask(c.importBook(pick(QStringLiteral("hill.pdf"))));
    ASSERT_TRUE(kept) << kept.error().message().toStdString();
    // The failed attempts left no file behind, so the file gets its own name and not a numbered
    // one.
    EXPECT_EQ(kept->book.fileName, QStringLiteral("hill.pdf"));
    coordinator.reset(); // before its disk goes
}

TEST_F(ImportFixture, AWrongFileIsNamedFromItsFirstBytesAndNothingIsCopied)
{
    SessionCoordinator& c = make();
    writeFile(pick(QStringLiteral("page.pdf")), "<html><body>not a pdf</body></html>");
    writeFile(pick(QStringLiteral("notes.docx")), "plain text");
    writeFile(pick(QStringLiteral("broken.epub")), "not a zip at all");
    writeFile(pick(QStringLiteral("empty.epub")), "");
    // Sparse, so the test writes almost nothing; its size alone is refused.
    {
        QFile huge(pick(QStringLiteral("huge.epub")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // Only the first bytes hold data; resize extends the file to one byte over
        // ImportFile::maxBytes.
        huge.write("PK\x03\x04", 4);
        ASSERT_TRUE(huge.resize(ImportFile::maxBytes + 1));
    }
    // Each wrong file is named from its content, not its extension. Oversized and missing files
    // get their own messages.
    expectRefused(c,
        {
            { "page.pdf", "The file isn't a PDF." },
            { "notes.docx", "The file isn't a valid DOCX document." },
            { "broken.epub", "The file isn't a valid EPUB." },
            { "empty.epub", "The file isn't a valid EPUB." },
            { "huge.epub", "The file is larger than 1 GB." },
            { "missing.epub", "Couldn't read that file." },
        });
}

TEST_F(ImportFixture, ABookThatAsksForMoreThanItHoldsIsRefusedWithItsReason)
{
    SessionCoordinator& c = make();
    // One chapter of about 1 MB, listed until its text passes any budget.
    const QString text = QStringLiteral("<p>Words and words again.</p>").repeated(40'000);
    // The chapter is 29 characters times 40,000, that is 1,160,000. Dividing the floor by half of
    // that gives a spine whose listed text totals about twice OutputBudget::floor, whatever the
    // floor is.
    const qsizetype listings = OutputBudget::floor / (text.size() / 2);
    ZipItems repeated = simpleBook({ text });
    repeated[2].second = package({}, item(QStringLiteral("c1"), QStringLiteral("ch1.xhtml")),
        itemref(QStringLiteral("c1")).repeated(listings));
    writeZip(pick(QStringLiteral("repeated.epub")), repeated);
    // Attribute defaults for every rootfile and paragraph, after the XML declaration.
    const auto withDoctype = [](QByteArray xml, const QByteArray& doctype) {
        // Inserts the doctype right after the first "?>", the end of the XML declaration.
        return xml.insert(xml.indexOf("?>") + 2, doctype);
    };
    ZipItems defaults = simpleBook({ words(500) });
    // The second item is container.xml. An ATTLIST declaring an attribute default is enough to be
    // refused as a document type definition.
    defaults[1].second
        = withDoctype(defaults[1].second, "<!DOCTYPE container [<!ATTLIST rootfile a CDATA 'v'>]>");
    writeZip(pick(QStringLiteral("defaults.epub")), defaults);
    writeZip(pick(QStringLiteral("defaults.docx")),
        { { QStringLiteral("word/document.xml"),
            withDoctype(docxDocument(words(500)), "<!DOCTYPE w:document [<!ATTLIST w:p a CDATA 'v'>]>") } });
    // Spine entries whose headers claim a gigabyte between them, beside a chapter listed over and over.
    writeFile(pick(QStringLiteral("claims.epub")), overclaimingBook(100));
    ZipItems parts = simpleBook({ words(500) });
    QString items = item(QStringLiteral("c1"), QStringLiteral("ch1.xhtml"));
    // Together with c1, this makes maxCollected + 1 manifest items, all pointing at the same
    // chapter, one over the limit.
    for (qsizetype i = 0; i < XmlReading::maxCollected; ++i)
        items += item(QStringLiteral("i%1").arg(i), QStringLiteral("ch1.xhtml"));
    parts[2].second = package({}, items, itemref(QStringLiteral("c1")));
    writeZip(pick(QStringLiteral("parts.epub")), parts);
    const char* overMuch
        = "The book would make far more text than its file holds, as when it lists a chapter over and over.";
    const char* definition = "The file uses a document type definition, which Tomelio doesn't read.";
    // A heavily repeated chapter and overclaiming zip headers share one message. Too many manifest
    // items and DTDs in either EPUB or DOCX have their own.
    expectRefused(c,
        {
            { "repeated.epub", overMuch },
            { "claims.epub", overMuch },
            { "parts.epub", "The file has too many parts." },
            { "defaults.epub", definition },
            { "defaults.docx", definition },
        });
}

TEST_F(ImportFixture, ALibraryFileSetAsideOrMovedAwayGetsItsBooksBackWhenPutBack)
{
    // The library file is state.json in base(); book files live in Library beside it.
    const QString state = QDir(base()).filePath(QStringLiteral("state.json"));
    const QString lib = QDir(base()).filePath(QStringLiteral("Library"));
    // How the library file leaves its place before the next starts, and where it then is.
    struct Case {
        const char* name;
        // Returns where the file went, or an empty string when the coordinator renames it on its
        // own start.
        std::function<QString()> setAside;
    };
    const Case cases[] = {
        { "unreadable",
            [&] {
                QFile file(state);
                EXPECT_TRUE(file.open(QIODevice::Append));
                // Appended junk makes the file unreadable, so the next start sets it aside as
                // state.json.unreadable-* and starts empty.
                file.write("GARBAGE");
                return QString();
            } },
        { "moved away by hand",
            [&] {
                const QString away = picks.filePath(QStringLiteral("state-moved.json"));
                EXPECT_TRUE(QFile::rename(state, away));
                return away;
            } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        coordinator.reset();
        // Each case starts from an empty base folder, so the copy keeps the name Book.epub.
        QDir(base()).removeRecursively();
        SessionCoordinator& c = make();
        auto added = awaitTask(c.importBook(epub(QStringLiteral("Book.epub"), QStringLiteral("Kept Book")),
            std::nullopt, std::nullopt, QByteArray("cover bytes")));
        ASSERT_TRUE(added) << added.error().message().toStdString();
        const QUuid id = added->id();
        // The copy, the cover and the unpacked bundle, named by the book's id.
        const QStringList files = { QStringLiteral("Book.epub"),
            QStringLiteral("cover-") + Json::uuidString(id), QStringLiteral("EPUB-") + Json::uuidString(id) };
        coordinator.reset();
        // The state as saved after a clean shutdown, kept to be restored later.
        const QByteArray whole = testsupport::readFile(state);

        QString away = test.setAside();
        // Two starts, each ended: the second reads the fresh state the first wrote.
        make();
        if (away.isEmpty()) {
            // Exactly one set-aside copy is expected, whatever suffix follows the name.
            const QStringList aside = QDir(base()).entryList({ QStringLiteral("state.json.unreadable-*") });
            ASSERT_EQ(aside.size(), 1);
            away = QDir(base()).filePath(aside[0]);
        }
        coordinator.reset();
        make();
        // The second start reads the fresh empty state without its book, yet the book's files stay
        // in Library.
        EXPECT_TRUE(coordinator->books().isEmpty());
        coordinator.reset();
        for (const QString& name : files)
            EXPECT_TRUE(QFileInfo::exists(QDir(lib).filePath(name))) << name.toStdString();

        // Putting the file back, without the junk, gives the book back with its files.
        QFile::remove(state);
        QFile::remove(away);
        {
            QFile back(state);
            ASSERT_TRUE(back.open(QIODevice::WriteOnly));
            back.write(whole);
        }
        make();
        ASSERT_EQ(coordinator->books().size(), 1);
        EXPECT_EQ(coordinator->books()[0].id(), id);
        // The bundle, cover and id all come back, because the files were never deleted while no
        // state named them.
        EXPECT_TRUE(coordinator->ensureEpubBundle(coordinator->books()[0].book));
        EXPECT_EQ(coordinator->coverData(coordinator->books()[0].book), QByteArray("cover bytes"));
        for (const QString& name : files)
            EXPECT_TRUE(QFileInfo::exists(QDir(lib).filePath(name))) << name.toStdString();
    }
}

TEST_F(ImportFixture, AStoppedImportEndsAsCancelledAndLeavesNothing)
{
    SessionCoordinator& c = make();
    writeZip(pick(QStringLiteral("Report.docx")),
        { { QStringLiteral("word/document.xml"), docxDocument(words(401)) } });
    writePdf(pick(QStringLiteral("Paper.pdf")), { words(40) });
    const QStringList files = { epub(QStringLiteral("Book.epub"), QStringLiteral("A Book")),
        pick(QStringLiteral("Report.docx")), pick(QStringLiteral("Paper.pdf")) };
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QCoro::Task<std::expected<LoadedBook, ImportError>> importing = c.importBook(file);
        // Cancelling right after the import is created stops it before anything is kept, for each
        // of the three formats.
        c.cancelImports();
        const auto result = awaitTask(std::move(importing));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().cancelled) << result.error().message().toStdString();
        EXPECT_FALSE(result.error().message().isEmpty());
    }
    EXPECT_TRUE(c.books().isEmpty());
    EXPECT_TRUE(stored().books.isEmpty());
    // Hidden entries are included, so no temporary copy is left either.
    EXPECT_TRUE(QDir(QDir(base()).filePath(QStringLiteral("Library")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());

    // A stop holds only for the imports running when it was asked for.
    auto later = awaitTask(c.importBook(pick(QStringLiteral("Report.docx"))));
    ASSERT_TRUE(later) << later.error().message().toStdString();
}

TEST_F(ImportFixture, EveryReaderAnImportRunsStopsWhenAskedTo)
{
    writeZip(pick(QStringLiteral("Report.docx")),
        { { QStringLiteral("word/document.xml"), docxDocument(words(401)) } });
    const QString book = epub(QStringLiteral("Book.epub"), QStringLiteral("A Book"));
    writePdf(pick(QStringLiteral("Paper.pdf")), { words(40), words(40) });
    std::atomic<bool> stop = false;
    // While scope lives, &stop is the flag the readers check, so setting it to true makes each
    // reader give up.
    const ReadingStop::Scope scope(&stop);
    for (const bool stopped : { false, true }) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        stop = stopped;
        const auto docx = DOCXParser::parse(pick(QStringLiteral("Report.docx")));
        // With the flag clear, the full counts are read: 401 words from the DOCX and 500 from the
        // EPUB.
        EXPECT_EQ(docx && docx->wordCount == 401, !stopped);
        const auto read = EPUBParser::parse(book);
        EXPECT_EQ(read && read->wordCount == 500, !stopped);
        // A separate folder per round, so the stopped round can't find output from the running
        // round.
        const QString unpacked = picks.filePath(QStringLiteral("unpacked-%1").arg(stopped));
        EXPECT_EQ(bool(EPUBParser::extractBundle(book, unpacked)), !stopped);
        const auto copied
            = ImportFile::copyChecked(book, BookFormat::epub, picks.filePath(QStringLiteral("copy")));
        EXPECT_EQ(bool(copied), !stopped);
        const auto pdf = QtPDFPages::open(pick(QStringLiteral("Paper.pdf")));
        ASSERT_TRUE(pdf);
        // Opening the PDF is not stopped; only text extraction stops, returning no pages instead
        // of two.
        EXPECT_EQ(PDFTextExtractor::pageTexts(*pdf).size(), stopped ? 0 : 2);
    }
}

TEST_F(ImportFixture, StoppingEndsTheReadingOfAFileThatNeverEnds)
{
    SessionCoordinator& c = make();
    // The writer learns that the import closed the pipe from a failed write.
    ::signal(SIGPIPE, SIG_IGN);
    const std::pair<const char*, QByteArray> files[] = { { "endless.epub", "PK\x03\x04" },
        { "endless.docx", "PK\x03\x04" }, { "endless.pdf", "%PDF-1.4\n" } };
    for (const auto& [name, head] : files) {
        SCOPED_TRACE(name);
        const QByteArray fifo = QFile::encodeName(pick(QString::fromLatin1(name)));
        // A named pipe: reading it never reaches an end until the writer stops.
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<qint64> written = 0;
        std::thread writer([&, head = head] {
            // Opens once the import opens the file to read it.
            const int fd = ::open(fifo.constData(), O_WRONLY);
            if (fd < 0) return;
            // 64 KiB of spaces carrying the format's head bytes. Only the first chunk has them,
            // because the chunk is refilled with spaces after each write.
            QByteArray chunk(1 << 16, ' ');
            chunk.replace(0, head.size(), head);
            // Without end, or until twice what an import would ever copy.
            while (written < 2 * ImportFile::maxBytes) {
                const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
                // A failed write, after the import closes the pipe, ends the loop.
                if (n <= 0) break;
                written += n;
                chunk.fill(' ');
            }
            ::close(fd);
        });
        QCoro::Task<std::expected<LoadedBook, ImportError>> importing = c.importBook(QFile::decodeName(fifo));
        // Waits until more than 1 MiB has been read, so the cancel lands while the import is
        // actively copying.
        const bool copying
            = QTest::qWaitFor([&] { return written > (qint64(1) << 20); }, testsupport::patienceMs);
        c.cancelImports();
        const auto result = awaitTask(std::move(importing));
        // Joined before the asserts, so the thread is always joined even when an assert returns
        // early.
        writer.join();
        ASSERT_TRUE(copying);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().cancelled) << result.error().message().toStdString();
        // The reading stopped when asked, far short of the size limit that would have ended it.
        EXPECT_LT(written, ImportFile::maxBytes);
    }
    EXPECT_TRUE(c.books().isEmpty());
}
