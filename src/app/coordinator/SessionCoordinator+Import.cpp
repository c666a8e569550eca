#include "app/coordinator/SessionCoordinator.h"

#include "core/documents/DOCXParser.h"
#include "core/documents/EPUBParser.h"
#include "core/documents/PDFTextExtractor.h"
#include "core/model/BookPages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <qcoro/qcorofuture.h>

namespace {

// Removes the library copy unless the import got as far as keeping it.
struct CopyGuard {
    QString path;
    bool keep = false;
    ~CopyGuard()
    {
        if (!keep && !path.isEmpty()) QFile::remove(path);
    }
};

std::optional<QString> trimmedOrNone(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

std::optional<QByteArray> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

void writeCover(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

constexpr QSize pdfCoverBox(288, 432);

} // namespace

std::expected<QString, ImportError> SessionCoordinator::copyIntoLibrary(const QString& source) const
{
    const auto bytes = readWhole(source);
    if (!bytes || bytes->isEmpty())
        return std::unexpected(ImportError::from(LibraryImportError::unreadable()));
    const QString destination = uniqueDestination(QFileInfo(source).fileName());
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        return std::unexpected(ImportError::from(LibraryImportError::unreadable()));
    return destination;
}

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

LoadedBook& SessionCoordinator::appendImported(Book book, QString text, QString html)
{
    m_books.append(LoadedBook { std::move(book), std::move(text), std::move(html) });
    Q_EMIT booksChanged();
    persist();
    return m_books.last();
}

QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importBook(const QString& source,
    std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData)
{
    const QString extension = QFileInfo(source).suffix().toLower();
    if (extension == QLatin1String("pdf")) {
        QCoro::Task<std::expected<LoadedBook, ImportError>> pdf = importPDF(source, title, author, coverData);
        co_return co_await std::move(pdf);
    }
    if (extension == QLatin1String("docx")) co_return importDOCX(source, coverData);
    co_return importEPUB(source, title, author, coverData);
}

std::expected<LoadedBook, ImportError> SessionCoordinator::importEPUB(const QString& source,
    const std::optional<QString>& title, const std::optional<QString>& author,
    const std::optional<QByteArray>& coverData)
{
    auto copy = copyIntoLibrary(source);
    if (!copy) return std::unexpected(copy.error());
    CopyGuard guard { *copy };

    auto epub = EPUBParser::parse(*copy);
    if (!epub) return std::unexpected(ImportError::readerFailure());
    if (!BookPages::validate(epub->text, epub->wordCount))
        return std::unexpected(ImportError::readerFailure());

    QString bookTitle = trimmedOrNone(title).value_or(epub->title);
    if (!trimmedOrNone(title) && BookIdentity::isUntitled(epub->title))
        bookTitle = QFileInfo(source).completeBaseName();
    const std::optional<QString> bookAuthor = trimmedOrNone(author) ? trimmedOrNone(author) : epub->author;
    const std::optional<QString> hash = contentHashOf(*copy);
    if (auto unique = ensureNotDuplicate(bookTitle, bookAuthor, BookFormat::epub, hash); !unique)
        return std::unexpected(ImportError::from(unique.error()));

    guard.keep = true;
    Book book(QUuid::createUuid(), bookTitle, bookAuthor, BookFormat::epub, now(),
        BookPages::totalPages(epub->wordCount, BookFormat::epub), 0, QFileInfo(*copy).fileName(), hash);
    LoadedBook entry = appendImported(book, epub->text, QString());

    if (const auto cover = coverData ? coverData : EPUBParser::coverData(*copy))
        writeCover(coverURL(book.id), *cover);
    (void)EPUBParser::extractBundle(*copy, epubBundleDir(book.id));
    return entry;
}

std::expected<LoadedBook, ImportError> SessionCoordinator::importDOCX(
    const QString& source, const std::optional<QByteArray>& coverData)
{
    auto copy = copyIntoLibrary(source);
    if (!copy) return std::unexpected(copy.error());
    CopyGuard guard { *copy };

    auto docx = DOCXParser::parse(*copy);
    if (!docx) return std::unexpected(ImportError::readerFailure());
    if (!BookPages::validate(docx->text, docx->wordCount))
        return std::unexpected(ImportError::readerFailure());
    const std::optional<QString> hash = contentHashOf(*copy);
    if (auto unique = ensureNotDuplicate(docx->title, std::nullopt, BookFormat::docx, hash); !unique)
        return std::unexpected(ImportError::from(unique.error()));

    guard.keep = true;
    Book book(QUuid::createUuid(), docx->title, std::nullopt, BookFormat::docx, now(),
        BookPages::totalPages(docx->wordCount, BookFormat::docx), 0, QFileInfo(*copy).fileName(), hash);
    LoadedBook entry = appendImported(book, docx->text, docx->html);
    if (coverData) writeCover(coverURL(book.id), *coverData);
    return entry;
}

QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importPDF(QString source,
    std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData)
{
    auto copy = copyIntoLibrary(source);
    if (!copy) co_return std::unexpected(copy.error());
    CopyGuard guard { *copy };

    QPointer<SessionCoordinator> self(this);
    // The future is a named local: g++ 12 destroys temporaries inside a co_await expression twice.
    QFuture<std::optional<PDFTextExtractor::PDFReading>> pending
        = PDFTextExtractor::readInBackground(*copy, pdfCoverBox);
    const std::optional<PDFTextExtractor::PDFReading> reading = co_await pending;
    // The library may have changed, or the coordinator gone, while the text was read.
    if (!self) co_return std::unexpected(ImportError::from(LibraryImportError::unreadable()));
    if (!reading) co_return std::unexpected(ImportError::from(LibraryImportError::unreadable()));
    qint64 words = 0;
    QStringList texts;
    for (const PDFPageText& page : reading->pages) {
        words += page.wordCount();
        texts.append(page.fullText);
    }
    if (reading->pages.isEmpty() || words < 10)
        co_return std::unexpected(ImportError::from(LibraryImportError::scannedPDF()));
    QString text = texts.join(QStringLiteral("\n\n"));
    if (text.trimmed().isEmpty())
        co_return std::unexpected(ImportError::from(LibraryImportError::unreadable()));

    const QString bookTitle = trimmedOrNone(title).value_or(QFileInfo(source).completeBaseName());
    const std::optional<QString> bookAuthor = trimmedOrNone(author);
    const std::optional<QString> hash = contentHashOf(*copy);
    if (auto unique = ensureNotDuplicate(bookTitle, bookAuthor, BookFormat::pdf, hash); !unique)
        co_return std::unexpected(ImportError::from(unique.error()));

    guard.keep = true;
    Book book(QUuid::createUuid(), bookTitle, bookAuthor, BookFormat::pdf, now(),
        BookPages::totalPagesForPdf(reading->pages.size(), BookFormat::pdf), 0, QFileInfo(*copy).fileName(),
        hash);
    LoadedBook entry = appendImported(book, std::move(text), QString());

    std::optional<QByteArray> cover = coverData;
    if (!cover && !reading->firstPage.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (reading->firstPage.save(&buffer, "PNG")) cover = png;
    }
    if (cover) writeCover(coverURL(book.id), *cover);
    co_return entry;
}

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
