/*
 * Presents the session coordinator to the library screens through the LibraryCoordinating
 * interface. The constructor relays four coordinator change signals as the interface's own, and
 * each query or command passes straight through to the coordinator. Results carrying a LoadedBook
 * are reduced to its Book, including those of the two import coroutines, which wait for the
 * coordinator's import and then convert what it returns.
 */
#include "app/scene/CoordinatorLibrary.h"

#include "app/coordinator/SessionCoordinator.h"

namespace {

// An error passes through unchanged; a success keeps only the Book part of the loaded entry.
std::expected<Book, ImportError> bookOf(const std::expected<LoadedBook, ImportError>& result)
{
    if (!result) return std::unexpected(result.error());
    return result->book;
}

} // namespace

// Signal-to-signal connections, so the library screens hear of coordinator changes without knowing
// the coordinator.
CoordinatorLibrary::CoordinatorLibrary(SessionCoordinator& coordinator, QObject* parent)
    : LibraryCoordinating(parent)
    , m_coordinator(coordinator)
{
    connect(&coordinator, &SessionCoordinator::profileNameChanged, this,
        &LibraryCoordinating::profileNameChanged);
    connect(&coordinator, &SessionCoordinator::booksChanged, this, &LibraryCoordinating::booksChanged);
    connect(&coordinator, &SessionCoordinator::missedBannerChanged, this,
        &LibraryCoordinating::missedBannerChanged);
    connect(&coordinator, &SessionCoordinator::libraryNoticeChanged, this,
        &LibraryCoordinating::libraryNoticeChanged);
}

QString CoordinatorLibrary::profileName() const
{
    return m_coordinator.profileName();
}

std::optional<QString> CoordinatorLibrary::missedBanner() const
{
    return m_coordinator.missedBanner();
}

std::optional<QString> CoordinatorLibrary::libraryNotice() const
{
    return m_coordinator.libraryNotice();
}

void CoordinatorLibrary::setLibraryNotice(const std::optional<QString>& notice)
{
    m_coordinator.setLibraryNotice(notice);
}

// The list keeps the coordinator's order, so an index taken from it means the same book when
// handed back to fireBook, markCompleted, resetProgress or removeBook.
QList<Book> CoordinatorLibrary::books() const
{
    QList<Book> books;
    books.reserve(m_coordinator.books().size());
    for (const LoadedBook& entry : m_coordinator.books())
        books.append(entry.book);
    return books;
}

QString CoordinatorLibrary::libraryDir() const
{
    return m_coordinator.libraryDir();
}

void CoordinatorLibrary::fireBook(qint64 index, const QDateTime& now)
{
    m_coordinator.fireBook(index, now);
}

void CoordinatorLibrary::markCompleted(qint64 index)
{
    m_coordinator.markCompleted(index);
}

void CoordinatorLibrary::resetProgress(qint64 index)
{
    m_coordinator.resetProgress(index);
}

void CoordinatorLibrary::removeBook(qint64 index)
{
    m_coordinator.removeBook(index);
}

void CoordinatorLibrary::cancelImports()
{
    m_coordinator.cancelImports();
}

// The parameters are taken by value so that they live in the coroutine frame across the
// suspension.
QCoro::Task<std::expected<Book, ImportError>> CoordinatorLibrary::importBook(QString source,
    std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData)
{
    QCoro::Task<std::expected<LoadedBook, ImportError>> importing
        = m_coordinator.importBook(source, std::move(title), std::move(author), std::move(coverData));
    const auto result = co_await std::move(importing);
    co_return bookOf(result);
}

QCoro::Task<std::expected<Book, ImportError>> CoordinatorLibrary::importArticle(
    QString typed, ArticleFetching& fetcher)
{
    QCoro::Task<std::expected<LoadedBook, ImportError>> importing
        = m_coordinator.importArticle(std::move(typed), fetcher);
    const auto result = co_await std::move(importing);
    co_return bookOf(result);
}
