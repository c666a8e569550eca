/*
 * Gives books their stored form and their comparisons. Format names map both ways, the constructor
 * cleans and clamps what it is given, and toJson and fromJson write and read the fields by name,
 * with fromJson filling in the optional ones. Page arithmetic advances the bookmark and sizes a
 * session's slice without overflow. BookIdentity normalizes titles and authors so that duplicates
 * are found by format, normalized title and normalized author, and it hashes content with SHA-256.
 */
#include "core/model/Book.h"

#include "core/model/ReadingGoal.h"

#include <QCryptographicHash>
#include <QStringList>
#include <algorithm>

namespace BookFormats {

QString toString(BookFormat format)
{
    switch (format) {
    case BookFormat::epub:
        return QStringLiteral("epub");
    case BookFormat::pdf:
        return QStringLiteral("pdf");
    case BookFormat::docx:
        return QStringLiteral("docx");
    case BookFormat::article:
        return QStringLiteral("article");
    }
    // Reached only for a value outside the four enumerators; the empty string it returns matches
    // no format in fromString.
    return {};
}

std::optional<BookFormat> fromString(const QString& name)
{
    for (BookFormat f : { BookFormat::epub, BookFormat::pdf, BookFormat::docx, BookFormat::article })
        if (toString(f) == name) return f;
    return std::nullopt;
}

} // namespace BookFormats

namespace {

// Titles and authors come from metadata, page headings and stored files; a line break or a run
// of spaces in one would garble every place that shows it on a line.
QString oneLine(QString text)
{
    return std::move(text).simplified();
}

} // namespace

// currentPage is clamped against the member totalPages, already raised to at least 1, not against
// the parameter; this holds because totalPages is declared before currentPage.
Book::Book(QUuid id, QString title, std::optional<QString> author, BookFormat format, QDateTime dateAdded,
    qint64 totalPages, qint64 currentPage, std::optional<QString> fileName,
    std::optional<QString> contentHash, std::optional<QString> sourceURL)
    : id(id)
    , title(oneLine(std::move(title)))
    , author(author ? std::optional(oneLine(std::move(*author))) : std::nullopt)
    , format(format)
    , dateAdded(std::move(dateAdded))
    , totalPages(std::max<qint64>(totalPages, 1))
    , currentPage(std::clamp<qint64>(currentPage, 0, this->totalPages))
    , fileName(std::move(fileName))
    , contentHash(std::move(contentHash))
    , sourceURL(std::move(sourceURL))
{
}

qint64 Book::pagesRemaining() const
{
    return std::max<qint64>(0, totalPages - currentPage);
}

void Book::advance(qint64 by)
{
    // Counts below 1 do nothing. For example, at page 95 of 100, advancing by 10 meets the 5 pages
    // remaining and sets page 100, the finished state.
    if (by < 1) return;
    // Compared against what remains so that a huge count cannot overflow.
    currentPage = by >= pagesRemaining() ? std::max(currentPage, totalPages) : currentPage + by;
}

qint64 Book::slicePageCount(const ReadingGoal& goal, const Book& book)
{
    // A finished book has 0 pages remaining, so its slice is 0 pages; a pages goal of 25 on a book
    // with 12 pages left gives 12.
    const qint64 remaining = book.pagesRemaining();
    if (goal.kind() == ReadingGoal::Kind::pages) return std::min(remaining, goal.amount());
    return std::min<qint64>(remaining, 10);
}

QJsonObject Book::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::uuidString(id));
    o.insert(QStringLiteral("title"), title);
    if (author) o.insert(QStringLiteral("author"), *author);
    o.insert(QStringLiteral("format"), BookFormats::toString(format));
    o.insert(QStringLiteral("dateAdded"), Json::toReferenceSeconds(dateAdded));
    o.insert(QStringLiteral("totalPages"), totalPages);
    o.insert(QStringLiteral("currentPage"), currentPage);
    if (fileName) o.insert(QStringLiteral("fileName"), *fileName);
    if (contentHash) o.insert(QStringLiteral("contentHash"), *contentHash);
    if (sourceURL) o.insert(QStringLiteral("sourceURL"), *sourceURL);
    return o;
}

Decoded<Book> Book::fromJson(const QJsonObject& object, const QDateTime& now)
{
    // Fields are checked in order, and the first bad one's error is returned. Only title and
    // format must be present; a missing id gets a new random one, a missing dateAdded gets now,
    // and missing page counts default to 1 and 0 before the constructor clamps them.
    auto id = Json::optionalUuid(object, QStringLiteral("id"));
    if (!id) return std::unexpected(id.error());
    auto title
        = Json::required(Json::optionalString(object, QStringLiteral("title")), QStringLiteral("title"));
    if (!title) return std::unexpected(title.error());
    auto author = Json::optionalString(object, QStringLiteral("author"));
    if (!author) return std::unexpected(author.error());
    auto formatName
        = Json::required(Json::optionalString(object, QStringLiteral("format")), QStringLiteral("format"));
    if (!formatName) return std::unexpected(formatName.error());
    auto format = BookFormats::fromString(*formatName);
    // A name outside the four stored ones is rejected rather than given a default.
    if (!format)
        return std::unexpected(DecodeError { QStringLiteral("format"), QStringLiteral("unknown format") });
    auto dateAdded = Json::optionalDate(object, QStringLiteral("dateAdded"));
    if (!dateAdded) return std::unexpected(dateAdded.error());
    auto totalPages = Json::optionalInteger(object, QStringLiteral("totalPages"));
    if (!totalPages) return std::unexpected(totalPages.error());
    auto currentPage = Json::optionalInteger(object, QStringLiteral("currentPage"));
    if (!currentPage) return std::unexpected(currentPage.error());
    auto fileName = Json::optionalString(object, QStringLiteral("fileName"));
    if (!fileName) return std::unexpected(fileName.error());
    auto contentHash = Json::optionalString(object, QStringLiteral("contentHash"));
    if (!contentHash) return std::unexpected(contentHash.error());
    auto sourceURL = Json::optionalString(object, QStringLiteral("sourceURL"));
    if (!sourceURL) return std::unexpected(sourceURL.error());

    return Book(id->value_or(QUuid::createUuid()), *title, *author, *format, dateAdded->value_or(now),
        totalPages->value_or(1), currentPage->value_or(0), *fileName, *contentHash, *sourceURL);
}

double bookProgress(const Book& book)
{
    return bookProgress(book.currentPage, book.totalPages);
}

double bookProgress(qint64 currentPage, qint64 totalPages)
{
    // A non-positive total gives 0 rather than dividing by it; otherwise the ratio is held in
    // 0...1, so page 150 of 100 reads as 1.
    if (totalPages <= 0) return 0.0;
    return std::clamp(double(currentPage) / double(totalPages), 0.0, 1.0);
}

namespace BookIdentity {

QString normalize(const QString& text)
{
    // Canonically equivalent spellings of an accent compare equal after composition.
    const QString lowered = text.toLower().normalized(QString::NormalizationForm_C);
    // Splits on any Unicode white space and rejoins with single spaces, so "  The  Hobbit\n"
    // becomes "the hobbit".
    QStringList words;
    QString word;
    for (QChar c : lowered) {
        if (c.isSpace()) {
            if (!word.isEmpty()) words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty()) words.append(word);
    return words.join(QLatin1Char(' '));
}

std::optional<QString> normalizedAuthor(const std::optional<QString>& author)
{
    if (!author) return std::nullopt;
    QString n = normalize(*author);
    // An author that is only white space counts as none, so it matches a book with no author.
    if (n.isEmpty()) return std::nullopt;
    return n;
}

bool isUntitled(const QString& title)
{
    const QString n = normalize(title);
    return n.isEmpty() || n == QLatin1String("untitled");
}

bool isSameTitle(const QString& title, const std::optional<QString>& author, BookFormat format,
    const QString& as, const std::optional<QString>& otherAuthor, BookFormat otherFormat)
{
    if (format != otherFormat) return false;
    // An untitled or blank title never matches, not even another untitled one, so such books are
    // never the same title here.
    if (isUntitled(title) || isUntitled(as)) return false;
    if (normalize(title) != normalize(as)) return false;
    return normalizedAuthor(author) == normalizedAuthor(otherAuthor);
}

QString sha256Hex(const QByteArray& data)
{
    // Lowercase hex of the 32-byte digest, 64 characters.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace BookIdentity
