#pragma once
// What the library screens need of the session coordinator: the books and the lines shown above
// them, the card actions, and the importers. The app adapts its coordinator to it; tests fake it.
#include "core/model/Book.h"
#include "core/model/ImportError.h"
#include "core/web/ArticleFetching.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <expected>
#include <optional>
#include <qcoro/qcorotask.h>

class LibraryCoordinating : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString profileName() const = 0;
    virtual std::optional<QString> missedBanner() const = 0;
    virtual std::optional<QString> libraryNotice() const = 0;
    virtual void setLibraryNotice(const std::optional<QString>& notice) = 0;
    virtual QList<Book> books() const = 0;
    // The library folder, where the cover files lie.
    virtual QString libraryDir() const = 0;

    virtual void fireBook(qint64 index, const QDateTime& now) = 0;
    virtual void markCompleted(qint64 index) = 0;
    virtual void resetProgress(qint64 index) = 0;
    virtual void removeBook(qint64 index) = 0;

    // Imports a file with the importer for its extension.
    virtual QCoro::Task<std::expected<Book, ImportError>> importBook(QString source,
        std::optional<QString> title = std::nullopt, std::optional<QString> author = std::nullopt,
        std::optional<QByteArray> coverData = std::nullopt)
        = 0;
    // Stops the file imports in progress; each then ends with a cancellation.
    virtual void cancelImports() { }
    virtual QCoro::Task<std::expected<Book, ImportError>> importArticle(
        QString typed, ArticleFetching& fetcher)
        = 0;

Q_SIGNALS:
    void profileNameChanged();
    void booksChanged();
    void missedBannerChanged();
    void libraryNoticeChanged();
};
