#pragma once
// One library book: identity, title and author, source kind, length in pages and the bookmark.
#include "core/model/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

class ReadingGoal;

enum class BookFormat { epub, pdf, docx, article };

namespace BookFormats {
QString toString(BookFormat format);
// Exact, case-sensitive stored names only.
std::optional<BookFormat> fromString(const QString& name);
} // namespace BookFormats

inline size_t qHash(BookFormat format, size_t seed = 0)
{
    return ::qHash(int(format), seed);
}

struct Book {
    // Clamps totalPages to at least 1 and currentPage into 0...totalPages, and puts the title and
    // author on one line: white space trimmed, each run of it inside made one space.
    Book(QUuid id, QString title, std::optional<QString> author, BookFormat format, QDateTime dateAdded,
        qint64 totalPages, qint64 currentPage, std::optional<QString> fileName = std::nullopt,
        std::optional<QString> contentHash = std::nullopt, std::optional<QString> sourceURL = std::nullopt);

    QUuid id;
    QString title;
    std::optional<QString> author;
    BookFormat format;
    QDateTime dateAdded;
    qint64 totalPages;
    qint64 currentPage;
    std::optional<QString> fileName;
    std::optional<QString> contentHash;
    std::optional<QString> sourceURL;

    bool isFinished() const { return currentPage >= totalPages; }
    qint64 pagesRemaining() const;
    void advance(qint64 by);
    void resetProgress() { currentPage = 0; }
    bool operator==(const Book&) const = default;

    // Pages one session asks of this book: the goal's pages, or 10 for a time goal, never
    // more than remain.
    static qint64 slicePageCount(const ReadingGoal& goal, const Book& book);

    QJsonObject toJson() const;
    // `now` is the dateAdded of a book stored without one.
    static Decoded<Book> fromJson(
        const QJsonObject& object, const QDateTime& now = QDateTime::currentDateTimeUtc());
};

double bookProgress(const Book& book);
double bookProgress(qint64 currentPage, qint64 totalPages);

// The duplicate rules and the content hash.
namespace BookIdentity {
QString normalize(const QString& text);
std::optional<QString> normalizedAuthor(const std::optional<QString>& author);
bool isUntitled(const QString& title);
bool isSameTitle(const QString& title, const std::optional<QString>& author, BookFormat format,
    const QString& as, const std::optional<QString>& otherAuthor, BookFormat otherFormat);
QString sha256Hex(const QByteArray& data);
} // namespace BookIdentity
