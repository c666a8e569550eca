/*
 * Imports EPUB, DOCX and PDF files into the library. Each import first reserves names: a
 * placeholder file under the final name and a hidden folder that holds the partial copy. It then
 * copies and reads the file on worker threads and checks for duplicates by content hash and title.
 * Next it renames the copy over the placeholder, writes the cover and unpacked folder, syncs
 * everything to disk, checks for duplicates again, and only then appends the book. A CopyGuard
 * undoes the files and releases the names on any return after the reservation unless the book was
 * kept. After every wait the import stops if the coordinator is gone or the stop flag shared with
 * cancelImports is set.
 */
#include "app/coordinator/SessionCoordinator.h"

#include "core/ReadingStop.h"
#include "core/documents/DOCXParser.h"
#include "core/documents/EPUBParser.h"
#include "core/documents/ImportFile.h"
#include "core/documents/PDFTextExtractor.h"
#include "core/model/BookPages.h"
#include "core/model/Durable.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes the library copy unless the import got as far as keeping it, and lets its names go.
struct CopyGuard {
    // A guarded pointer, so the destructor skips release when the coordinator has been destroyed.
    QPointer<SessionCoordinator> owner;
    SessionCoordinator::Reservation names;
    // Set only once the last duplicate check has passed, just before the book is appended.
    bool keep = false;
    // The book's cover and unpacked folder, once written for it.
    QString cover = {};
    QString bundle = {};
    // On failure this removes the placeholder or renamed copy, plus any cover and unpacked folder.
    // Whatever the outcome it removes the hidden folder and lets the names go.
    ~CopyGuard()
    {
        if (!keep) {
            QFile::remove(names.copy);
            if (!cover.isEmpty()) QFile::remove(cover);
            if (!bundle.isEmpty()) QDir(bundle).removeRecursively();
        }
        // The partial copy's parent is the hidden folder. After a successful rename nothing needed
        // remains in it.
        QDir(QFileInfo(names.partial).path()).removeRecursively();
        if (owner) owner->release(names);
    }
};

// For example, "  " gives nothing and " Emma " gives "Emma".
std::optional<QString> trimmedOrNone(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// The file is synced only when every byte was written.
void writeCover(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (written) Durable::syncFile(path);
}

// Makes the book's files durable before the library names them: its copy, its unpacked folder
// when there is one (the cover is synced as it is written), then the library folder's entries
// for all of them.
void syncBookFiles(const QString& copy, const QString& bundle)
{
    Durable::syncFile(copy);
    if (!bundle.isEmpty() && QFileInfo(bundle).isDir()) Durable::syncTree(bundle);
    Durable::syncFolder(QFileInfo(copy).absolutePath());
}

ImportError unreadable()
{
    return ImportError::from(LibraryImportError::unreadable());
}

// The message shown whenever an import ends because the coordinator went away or a stop was asked
// for.
ImportError stopped()
{
    return ImportError::cancellation(QStringLiteral("The import was stopped."));
}

// A file that passed the first-bytes check but that its reader could not make sense of.
ImportError notA(ImportFile::Problem kind)
{
    return ImportError::other(ImportFile::message(kind));
}

// What the user is told of an EPUB its reader refused for what it holds, where that says more
// than that it isn't a valid EPUB.
std::optional<ImportFile::Problem> problemOf(const EPUBError& error)
{
    // Any other kind gives nothing, and the caller then reports the file as not an EPUB.
    switch (error.kind()) {
    case EPUBError::Kind::tooLong:
        return ImportFile::Problem::tooMuchForItsSize;
    case EPUBError::Kind::tooManyParts:
        return ImportFile::Problem::tooManyParts;
    case EPUBError::Kind::documentTypeDefinition:
        return ImportFile::Problem::documentTypeDefinition;
    default:
        return std::nullopt;
    }
}

// The size handed to the PDF reader with the copy. The first page it returns becomes the cover
// when none was supplied.
constexpr QSize pdfCoverBox(288, 432);

// What a reader made of a book's library copy, off the GUI thread.
template <typename Content> struct Reading {
    Content content;
    // The copy's content hash, when the copy step produced one. It is used for duplicate checks
    // and stored in the book.
    std::optional<QString> hash;
};

} // namespace

std::expected<SessionCoordinator::Reservation, ImportError> SessionCoordinator::reserveCopy(
    const QString& source)
{
    // A placeholder holds the name while the bytes are copied elsewhere, so an import started
    // meanwhile picks another. The bytes go to a hidden folder first and take the name only when
    // the book is added: whatever an interrupted import leaves is known by its name or contents.
    const QString library = libraryDir();
    // The hidden folder's name is the partial-copy prefix followed by a fresh UUID, so concurrent
    // imports never share one.
    const QString folder
        = QDir(library).filePath(partialCopyPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString copy = uniqueDestination(QFileInfo(source).fileName());
    const QByteArray copyName = QFile::encodeName(copy);
    // Written straight through, so that nothing is left buffered to fail again as the placeholder
    // is removed after a failure: what this made goes, and only that.
    const int fd = ::open(copyName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // errno is taken at once, before later calls can change it.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // The hidden copy has the name it will have, as a reader may take a title from it.
        error = writeAt(fd, 0, QFileInfo(folder).fileName().toLatin1());
        // A failing close counts only when nothing failed before it, so the first error is the one
        // reported.
        if (::close(fd) != 0 && error == 0) error = errno;
        // The hidden folder is made only after the placeholder is written.
        if (error == 0 && ::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) error = errno;
        // On any failure the placeholder is unlinked, so a failed reservation leaves neither file
        // nor folder.
        if (error != 0) ::unlink(copyName.constData());
    }
    if (error != 0) {
        // No space or an exhausted quota reports a full disk; any other error reports the folder
        // as not writable.
        const bool full = error == ENOSPC || error == EDQUOT;
        return std::unexpected(ImportError::from(
            full ? LibraryImportError::diskFull(library) : LibraryImportError::folderNotWritable(library)));
    }
    // The partial copy sits inside the hidden folder under the same file name as the placeholder.
    const Reservation names { copy, QDir(folder).filePath(QFileInfo(copy).fileName()) };
    // Both names stay recorded in m_claimed until release removes them.
    m_claimed.insert(names.copy);
    m_claimed.insert(folder);
    return names;
}

void SessionCoordinator::release(const Reservation& names)
{
    m_claimed.remove(names.copy);
    // The hidden folder is recovered as the partial copy's parent, matching what reserveCopy
    // recorded.
    m_claimed.remove(QFileInfo(names.partial).path());
}

// Called from worker threads with no coordinator instance. A false result is reported as
// unreadable by the callers.
bool SessionCoordinator::keepCopy(const Reservation& names)
{
    // rename() replaces the placeholder in one step.
    return ::rename(QFile::encodeName(names.partial).constData(), QFile::encodeName(names.copy).constData())
        == 0;
}

// Runs on a worker thread. The success value is the hash copyChecked returns, if any; each problem
// maps to the error the user sees.
std::expected<std::optional<QString>, ImportError> SessionCoordinator::fillCopy(
    const QString& source, BookFormat format, const QString& copy)
{
    const auto hash = ImportFile::copyChecked(source, format, copy);
    if (hash) return *hash;
    if (hash.error() == ImportFile::Problem::unreadable) return std::unexpected(unreadable());
    // The copy is made in a hidden folder inside the library folder.
    if (hash.error() == ImportFile::Problem::diskFull)
        return std::unexpected(
            ImportError::from(LibraryImportError::diskFull(QFileInfo(QFileInfo(copy).path()).path())));
    return std::unexpected(ImportError::other(ImportFile::message(hash.error())));
}

// With a hash, content is compared first. Books with no stored hash have one computed from their
// library file on each call. Title, author and format are then compared for every book whether or
// not a hash was given. The error names the first book that matches.
std::expected<void, LibraryImportError> SessionCoordinator::ensureNotDuplicate(const QString& title,
    const std::optional<QString>& author, BookFormat format, const std::optional<QString>& hash) const
{
    if (hash) {
        for (const LoadedBook& entry : m_books) {
            std::optional<QString> theirs = entry.book.contentHash;
            if (!theirs) {
                if (const auto path = libraryFilePath(entry.book)) theirs = contentHashOf(*path);
            }
            if (theirs && *theirs == *hash)
                return std::unexpected(LibraryImportError::duplicate(entry.book.title));
        }
    }
    for (const LoadedBook& entry : m_books)
        if (BookIdentity::isSameTitle(
                title, author, format, entry.book.title, entry.book.author, entry.book.format))
            return std::unexpected(LibraryImportError::duplicate(entry.book.title));
    return {};
}

// The returned reference points into m_books and lasts only until the list next changes. Callers
// copy it at once.
LoadedBook& SessionCoordinator::appendImported(Book book, QString text, QString html)
{
    m_books.append(LoadedBook { std::move(book), std::move(text), std::move(html) });
    Q_EMIT booksChanged();
    persist();
    return m_books.last();
}

// The extension is compared in lower case. Anything other than pdf or docx is read as an EPUB. A
// DOCX import takes no title or author.
QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importBook(const QString& source,
    std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData)
{
    const QString extension = QFileInfo(source).suffix().toLower();
    // Each import is a named local: g++ 12 destroys temporaries inside a co_await expression twice.
    if (extension == QLatin1String("pdf")) {
        QCoro::Task<std::expected<LoadedBook, ImportError>> pdf = importPDF(source, title, author, coverData);
        co_return co_await std::move(pdf);
    }
    if (extension == QLatin1String("docx")) {
        QCoro::Task<std::expected<LoadedBook, ImportError>> docx = importDOCX(source, coverData);
        co_return co_await std::move(docx);
    }
    QCoro::Task<std::expected<LoadedBook, ImportError>> epub = importEPUB(source, title, author, coverData);
    co_return co_await std::move(epub);
}

QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importEPUB(QString source,
    std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData)
{
    auto names = reserveCopy(source);
    if (!names) co_return std::unexpected(names.error());
    // From here on, every return runs the guard's cleanup.
    CopyGuard guard { this, *names };
    // A copy of the flag, so a later cancelImports that replaces the member still stops this
    // import.
    const ImportStop stop = m_importStop;
    const QString copy = guard.names.copy;

    QPointer<SessionCoordinator> self(this);
    // Copies into the hidden folder, then parses and validates that copy, all off the GUI thread.
    QFuture<std::expected<Reading<EPUBBook>, ImportError>> pending = QtConcurrent::run(
        [source, path = guard.names.partial, stop]() -> std::expected<Reading<EPUBBook>, ImportError> {
            const ReadingStop::Scope reading(stop.get());
            auto hash = fillCopy(source, BookFormat::epub, path);
            if (!hash) return std::unexpected(hash.error());
            auto epub = EPUBParser::parse(path);
            if (!epub) {
                // Only EPUB errors of the kinds problemOf knows get their own message. Every other
                // failure is reported as not an EPUB.
                if (const auto* error = std::get_if<EPUBError>(&epub.error()))
                    if (const auto problem = problemOf(*error)) return std::unexpected(notA(*problem));
            }
            if (!epub) return std::unexpected(notA(ImportFile::Problem::notEPUB));
            // A book that parses but fails BookPages::validate is reported as having nothing to
            // read.
            if (!BookPages::validate(epub->text, epub->wordCount, epub->picturePages))
                return std::unexpected(notA(ImportFile::Problem::nothingToRead));
            return Reading<EPUBBook> { std::move(*epub), *hash };
        });
    auto reading = co_await pending;
    // The library may have changed, or the coordinator gone, while the book was read.
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!reading) co_return std::unexpected(reading.error());
    const EPUBBook& epub = reading->content;

    // A non-blank given title wins. Otherwise the EPUB's title is used, unless it counts as
    // untitled, in which case the file's name is used. For example, "Moby.Dick.epub" with an
    // untitled EPUB gives "Moby.Dick".
    QString bookTitle = trimmedOrNone(title).value_or(epub.title);
    if (!trimmedOrNone(title) && BookIdentity::isUntitled(epub.title))
        bookTitle = QFileInfo(source).completeBaseName();
    // A non-blank given author wins over the one in the EPUB.
    const std::optional<QString> bookAuthor = trimmedOrNone(author) ? trimmedOrNone(author) : epub.author;
    if (auto unique = ensureNotDuplicate(bookTitle, bookAuthor, BookFormat::epub, reading->hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));

    // The book records the copy's final file name, which keepCopy is about to give it.
    Book book(QUuid::createUuid(), bookTitle, bookAuthor, BookFormat::epub, now(),
        BookPages::totalPages(epub.wordCount, epub.picturePages, BookFormat::epub), 0,
        QFileInfo(copy).fileName(), reading->hash);
    // The guard learns these paths now, so a failure after this point removes them too.
    guard.cover = coverURL(book.id);
    guard.bundle = epubBundleDir(book.id);
    // The cover and the unpacked folder are made, and everything synced, before the library
    // names the book: a power cut never leaves it naming files that were never written.
    QFuture<bool> placing = QtConcurrent::run([names = guard.names, cover = std::move(coverData),
                                                  coverPath = guard.cover, bundle = guard.bundle, stop] {
        // The rename comes first; everything below reads the copy under its final name.
        if (!keepCopy(names)) return false;
        const ReadingStop::Scope reading(stop.get());
        // A supplied cover wins over the one found in the EPUB. If neither exists, no cover is
        // written.
        if (const auto bytes = cover ? cover : EPUBParser::coverData(names.copy))
            writeCover(coverPath, *bytes);
        // An unpacking cut short is done again when the book is opened.
        (void)EPUBParser::extractBundle(names.copy, bundle);
        syncBookFiles(names.copy, bundle);
        return true;
    });
    const bool placed = co_await placing;
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!placed) co_return std::unexpected(unreadable());
    // The library may have gained the same book meanwhile.
    if (auto unique = ensureNotDuplicate(bookTitle, bookAuthor, BookFormat::epub, reading->hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));
    // From here the guard keeps the files and only removes the hidden folder and releases the
    // names.
    guard.keep = true;
    LoadedBook entry = appendImported(book, epub.text, QString());
    co_return entry;
}

// The title comes from the document itself, and there is no author. A cover is written only when
// one is supplied.
QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importDOCX(
    QString source, std::optional<QByteArray> coverData)
{
    auto names = reserveCopy(source);
    if (!names) co_return std::unexpected(names.error());
    CopyGuard guard { this, *names };
    const ImportStop stop = m_importStop;
    const QString copy = guard.names.copy;

    QPointer<SessionCoordinator> self(this);
    QFuture<std::expected<Reading<DOCXDocument>, ImportError>> pending = QtConcurrent::run(
        [source, path = guard.names.partial, stop]() -> std::expected<Reading<DOCXDocument>, ImportError> {
            const ReadingStop::Scope reading(stop.get());
            auto hash = fillCopy(source, BookFormat::docx, path);
            if (!hash) return std::unexpected(hash.error());
            auto docx = DOCXParser::parse(path);
            // Too much text and a document type definition get their own messages. Any other parse
            // failure, or text that fails validation, reports the file as not a DOCX.
            if (!docx && docx.error() == DOCXParser::Failure(DOCXError::tooLong))
                return std::unexpected(notA(ImportFile::Problem::tooMuchText));
            if (!docx && docx.error() == DOCXParser::Failure(DOCXError::documentTypeDefinition))
                return std::unexpected(notA(ImportFile::Problem::documentTypeDefinition));
            if (!docx || !BookPages::validate(docx->text, docx->wordCount))
                return std::unexpected(notA(ImportFile::Problem::notDOCX));
            return Reading<DOCXDocument> { std::move(*docx), *hash };
        });
    auto reading = co_await pending;
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!reading) co_return std::unexpected(reading.error());
    DOCXDocument& docx = reading->content;
    if (auto unique = ensureNotDuplicate(docx.title, std::nullopt, BookFormat::docx, reading->hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));

    Book book(QUuid::createUuid(), docx.title, std::nullopt, BookFormat::docx, now(),
        BookPages::totalPages(docx.wordCount, BookFormat::docx), 0, QFileInfo(copy).fileName(),
        reading->hash);
    guard.cover = coverURL(book.id);
    QFuture<bool> placing
        = QtConcurrent::run([names = guard.names, cover = std::move(coverData), coverPath = guard.cover] {
              if (!keepCopy(names)) return false;
              if (cover) writeCover(coverPath, *cover);
              syncBookFiles(names.copy, QString());
              return true;
          });
    const bool placed = co_await placing;
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!placed) co_return std::unexpected(unreadable());
    if (auto unique = ensureNotDuplicate(docx.title, std::nullopt, BookFormat::docx, reading->hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));
    guard.keep = true;
    // Both the text and the HTML are kept, moved out of the parsed document.
    LoadedBook entry = appendImported(book, std::move(docx.text), std::move(docx.html));
    co_return entry;
}

// Runs three worker steps in turn: copying, reading the pages from the partial copy, and joining
// their text. Each step is followed by the same stop check.
QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importPDF(QString source,
    std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData)
{
    auto names = reserveCopy(source);
    if (!names) co_return std::unexpected(names.error());
    CopyGuard guard { this, *names };
    const ImportStop stop = m_importStop;
    const QString copy = guard.names.copy;

    QPointer<SessionCoordinator> self(this);
    QFuture<std::expected<std::optional<QString>, ImportError>> copying
        = QtConcurrent::run([source, path = guard.names.partial, stop] {
              const ReadingStop::Scope reading(stop.get());
              return fillCopy(source, BookFormat::pdf, path);
          });
    const auto hash = co_await copying;
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!hash) co_return std::unexpected(hash.error());
    QFuture<std::optional<PDFTextExtractor::PDFReading>> pending
        = PDFTextExtractor::readInBackground(guard.names.partial, pdfCoverBox, stop);
    std::optional<PDFTextExtractor::PDFReading> reading = co_await pending;
    if (!self || *stop) co_return std::unexpected(stopped());
    // A reader that returns nothing makes the file unreadable.
    if (!reading) co_return std::unexpected(unreadable());
    // Counting and joining the pages of a long book takes longer than the GUI thread may wait.
    QFuture<std::expected<QString, ImportError>> joining
        = QtConcurrent::run([pages = reading->pages]() -> std::expected<QString, ImportError> {
              qint64 words = 0;
              QStringList texts;
              texts.reserve(pages.size());
              for (const PDFPageText& page : pages) {
                  words += page.wordCount();
                  texts.append(page.fullText);
              }
              // Fewer than ten words across all pages is treated as a scanned PDF. For example,
              // 300 image pages holding 4 words in all give that error.
              if (pages.isEmpty() || words < 10)
                  return std::unexpected(ImportError::from(LibraryImportError::scannedPDF()));
              // Pages are joined with a blank line between them.
              QString text = texts.join(QStringLiteral("\n\n"));
              if (text.trimmed().isEmpty()) return std::unexpected(unreadable());
              return text;
          });
    std::expected<QString, ImportError> text = co_await joining;
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!text) co_return std::unexpected(text.error());

    // A non-blank given title wins, else the file's base name. A PDF's author comes only from the
    // caller.
    const QString bookTitle = trimmedOrNone(title).value_or(QFileInfo(source).completeBaseName());
    const std::optional<QString> bookAuthor = trimmedOrNone(author);
    if (auto unique = ensureNotDuplicate(bookTitle, bookAuthor, BookFormat::pdf, *hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));

    // The page count comes from the PDF's own pages, not from its words.
    Book book(QUuid::createUuid(), bookTitle, bookAuthor, BookFormat::pdf, now(),
        BookPages::totalPagesForPdf(reading->pages.size(), BookFormat::pdf), 0, QFileInfo(copy).fileName(),
        *hash);
    guard.cover = coverURL(book.id);
    QFuture<bool> placing
        = QtConcurrent::run([names = guard.names, cover = std::move(coverData),
                                page = std::move(reading->firstPage), coverPath = guard.cover] {
              if (!keepCopy(names)) return false;
              if (cover) {
                  writeCover(coverPath, *cover);
              } else if (!page.isNull()) {
                  QByteArray png;
                  QBuffer buffer(&png);
                  buffer.open(QIODevice::WriteOnly);
                  if (page.save(&buffer, "PNG")) writeCover(coverPath, png);
              }
              syncBookFiles(names.copy, QString());
              return true;
          });
    const bool placed = co_await placing;
    if (!self || *stop) co_return std::unexpected(stopped());
    if (!placed) co_return std::unexpected(unreadable());
    if (auto unique = ensureNotDuplicate(bookTitle, bookAuthor, BookFormat::pdf, *hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));
    guard.keep = true;
    LoadedBook entry = appendImported(book, std::move(*text), QString());
    co_return entry;
}

void SessionCoordinator::cancelImports()
{
    // Imports that begin later get a flag of their own.
    m_importStop->store(true);
    // Imports already running hold the old flag, now set. Imports that begin later get a fresh,
    // unset flag.
    m_importStop = std::make_shared<std::atomic<bool>>(false);
    // Article fetches are stopped the same way, and later ones get a new cancellation.
    m_articleCancel.cancel();
    m_articleCancel = net::Cancellation();
}

// Only EPUBs have an unpacked folder. An existing folder whose manifest reads is reused. Otherwise
// the folder is unpacked again from the library copy. The result is nothing when that copy is
// missing, when unpacking fails, or when the manifest still does not read.
std::optional<QString> SessionCoordinator::ensureEpubBundle(const Book& book) const
{
    if (book.format != BookFormat::epub) return std::nullopt;
    const QString dir = epubBundleDir(book.id);
    if (EPUBParser::readManifest(dir)) return dir;
    const auto file = libraryFilePath(book);
    if (!file || !QFileInfo::exists(*file)) return std::nullopt;
    if (!EPUBParser::extractBundle(*file, dir) || !EPUBParser::readManifest(dir)) return std::nullopt;
    return dir;
}
