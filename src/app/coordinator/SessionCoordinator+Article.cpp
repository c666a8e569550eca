/*
 * Imports a web article as a library book. The typed address is parsed and cleaned, checked
 * against the articles already in the library, fetched, and taken apart on a worker thread; the
 * book is then added with its text, HTML and an optional cover image. The coroutine is suspended
 * while the page is fetched, while it is taken apart and while the image is fetched. After each of
 * these waits it checks that the coordinator still exists and that no stop was asked for.
 * Duplicate checks run before the fetch and again after it, because the library can change while
 * the coroutine waits.
 */
#include "app/coordinator/SessionCoordinator.h"

#include "core/ReadingStop.h"
#include "core/model/BookPages.h"
#include "core/web/ArticleExtractor.h"
#include "core/web/ArticleURL.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

// Compares canonical keys, so two spellings of one address count as the same article. Books with
// no source URL, or whose stored URL does not parse strictly or is relative, are skipped and never
// count as duplicates. The error carries the title of the first book that matches.
std::expected<void, LibraryImportError> SessionCoordinator::ensureArticleIsNew(const QUrl& url) const
{
    const QString key = ArticleURL::canonicalKey(url);
    for (const LoadedBook& entry : m_books) {
        if (!entry.book.sourceURL) continue;
        const QUrl theirs(*entry.book.sourceURL, QUrl::StrictMode);
        if (!theirs.isValid() || theirs.isRelative()) continue;
        if (ArticleURL::canonicalKey(theirs) == key)
            return std::unexpected(LibraryImportError::duplicate(entry.book.title));
    }
    return {};
}

// `fetcher` is held by reference across every wait, so it must outlive the returned task. `typed`
// is taken by value so that it lives in the coroutine frame.
QCoro::Task<std::expected<LoadedBook, ImportError>> SessionCoordinator::importArticle(
    QString typed, ArticleFetching& fetcher)
{
    const auto parsed = ArticleURL::parse(typed);
    if (!parsed) co_return std::unexpected(ImportError::other(ArticleFetchError::invalidURL().message()));
    // The cleaned address is checked before any network traffic, so a known article fails without
    // a fetch.
    const QUrl address = ArticleURL::cleaned(*parsed);
    if (auto fresh = ensureArticleIsNew(address); !fresh)
        co_return std::unexpected(ImportError::from(fresh.error()));

    // Each resume tests this pointer, which is null once the coordinator is destroyed, before
    // touching any member.
    QPointer<SessionCoordinator> self(this);
    // Stop ends an article's import as it ends a file's.
    const ImportStop stop = m_importStop;
    // Copies are taken because cancelImports sets the current flag and cancellation and then
    // replaces the members. This import keeps the ones it started with, and so still sees the
    // stop.
    const net::Cancellation cancel = m_articleCancel;
    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetching = fetcher.fetchPage(address, cancel);
    auto page = co_await std::move(fetching);
    // A stop or a destroyed coordinator wins over whatever the fetch returned, and is reported
    // with an empty message.
    if (!self || *stop) co_return std::unexpected(ImportError::cancellation(QString()));
    if (!page) {
        const ArticleFetchError& error = page.error();
        // A fetch error that reports itself as cancelled becomes a cancellation rather than a
        // failure.
        co_return std::unexpected(error.isCancelled() ? ImportError::cancellation(error.message())
                                                      : ImportError::other(error.message()));
    }
    // The address after any redirects is the one that is stored and checked for duplicates from
    // here on.
    const QUrl finalAddress = ArticleURL::cleaned(page->url);
    // A large page takes a few hundred milliseconds to take apart; keep the interface live.
    // The future is a named local: g++ 12 destroys temporaries inside a co_await expression twice.
    QFuture<std::expected<ArticleSnapshot, ArticleError>> extraction
        = QtConcurrent::run([html = page->html, finalAddress, stop] {
              // The import's stop flag is handed to ReadingStop for the length of the extraction
              // on the worker thread.
              const ReadingStop::Scope reading(stop.get());
              return ArticleExtractor::extract(html, finalAddress);
          });
    const auto snapshot = co_await extraction;
    if (!self || *stop) co_return std::unexpected(ImportError::cancellation(QString()));
    if (!snapshot) co_return std::unexpected(ImportError::other(snapshot.error().message()));
    // The library may have changed while the page was fetched.
    if (auto fresh = ensureArticleIsNew(finalAddress); !fresh)
        co_return std::unexpected(ImportError::from(fresh.error()));
    // Articles from different addresses can be the same piece. The site name is compared in the
    // author's place.
    for (const LoadedBook& entry : m_books) {
        if (BookIdentity::isSameTitle(snapshot->title, snapshot->siteName, BookFormat::article,
                entry.book.title, entry.book.author, entry.book.format))
            co_return std::unexpected(ImportError::from(LibraryImportError::duplicate(entry.book.title)));
    }

    // A missing or failed image leaves the article without a cover; it does not fail the import.
    std::optional<QByteArray> image;
    if (snapshot->imageURL) {
        QCoro::Task<std::optional<QByteArray>> imageFetch = fetcher.fetchImage(*snapshot->imageURL, cancel);
        image = co_await std::move(imageFetch);
        if (!self || *stop) co_return std::unexpected(ImportError::cancellation(QString()));
        // Checked again after the second wait.
        if (auto fresh = ensureArticleIsNew(finalAddress); !fresh)
            co_return std::unexpected(ImportError::from(fresh.error()));
    }

    // The bookmark starts at page 0. An article has no library file or content hash. The URL is
    // stored fully encoded, so ensureArticleIsNew can parse it back in strict mode.
    Book book(QUuid::createUuid(), snapshot->title, snapshot->siteName, BookFormat::article, now(),
        BookPages::totalPages(snapshot->wordCount, BookFormat::article), 0, std::nullopt, std::nullopt,
        finalAddress.toString(QUrl::FullyEncoded));
    // The entry is added and saved before the cover is written. An empty image, or a cover file
    // that cannot be opened, just leaves the book without a cover.
    LoadedBook entry = appendImported(book, snapshot->text, snapshot->html);
    if (image && !image->isEmpty()) {
        QFile cover(coverURL(book.id));
        if (cover.open(QIODevice::WriteOnly)) cover.write(*image);
    }
    co_return entry;
}
