#pragma once
// A library seam the tests script: books in memory, every call recorded, imports answered from
// a queue (or held until released).
#include "common/TestSupport.h"
#include "features/library/LibraryCoordinating.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

class FakeLibrary final : public LibraryCoordinating {
    Q_OBJECT
public:
    QString name;
    std::optional<QString> banner;
    std::optional<QString> notice;
    // As the coordinator's failed save: its notice stands above `notice`, and clearing the notice
    // tries the save again (counted) and leaves it.
    std::optional<QString> saveFailure;
    int saveRetries = 0;
    QList<Book> list;
    QString folder;
    QStringList calls;
    // Answers of the next imports, in order; an empty queue adds a book named after the file.
    QList<std::expected<Book, ImportError>> importAnswers;
    struct ImportCall {
        QString source;
        std::optional<QString> title;
        std::optional<QString> author;
        std::optional<QByteArray> cover;
    };
    QList<ImportCall> imports;
    QStringList articleLinks;
    // While set, imports wait for release() before they answer.
    bool hold = false;

    static Book book(const QString& title, qint64 total, qint64 current = 0,
        BookFormat format = BookFormat::epub, std::optional<QString> sourceURL = std::nullopt)
    {
        return Book(QUuid::createUuid(), title, std::nullopt, format, QDateTime::currentDateTimeUtc(), total,
            current, std::nullopt, std::nullopt, sourceURL);
    }

    void release() { Q_EMIT released(); }

    QString profileName() const override { return name; }
    std::optional<QString> missedBanner() const override { return banner; }
    std::optional<QString> libraryNotice() const override { return saveFailure ? saveFailure : notice; }
    void setLibraryNotice(const std::optional<QString>& value) override
    {
        notice = value;
        if (!value && saveFailure) ++saveRetries;
        Q_EMIT libraryNoticeChanged();
    }
    QList<Book> books() const override { return list; }
    QString libraryDir() const override { return folder; }

    // Every call is recorded; like the coordinator, a call for a missing book changes nothing.
    void fireBook(qint64 index, const QDateTime&) override { record(QStringLiteral("fire"), index); }
    void markCompleted(qint64 index) override
    {
        record(QStringLiteral("complete"), index);
        if (!isBookIndex(index)) return;
        list[index].currentPage = list[index].totalPages;
        Q_EMIT booksChanged();
    }
    void resetProgress(qint64 index) override
    {
        record(QStringLiteral("reset"), index);
        if (!isBookIndex(index)) return;
        list[index].resetProgress();
        Q_EMIT booksChanged();
    }
    void removeBook(qint64 index) override
    {
        record(QStringLiteral("remove"), index);
        if (!isBookIndex(index)) return;
        list.removeAt(index);
        Q_EMIT booksChanged();
    }

    // Like the coordinator's, an import never answers inside the call.
    QCoro::Task<std::expected<Book, ImportError>> importBook(QString source, std::optional<QString> title,
        std::optional<QString> author, std::optional<QByteArray> cover) override
    {
        imports.append({ source, title, author, cover });
        QCoro::Task<> waiting = later();
        co_await std::move(waiting);
        co_return answer(source);
    }
    QCoro::Task<std::expected<Book, ImportError>> importArticle(QString typed, ArticleFetching&) override
    {
        articleLinks.append(typed);
        QCoro::Task<> waiting = later();
        co_await std::move(waiting);
        co_return answer(typed);
    }

Q_SIGNALS:
    void released();

private:
    bool isBookIndex(qint64 index) const { return index >= 0 && index < list.size(); }
    // A later turn of the event loop, or the release while held.
    QCoro::Task<> later()
    {
        if (hold) {
            co_await qCoro(this, &FakeLibrary::released);
        } else {
            QCoro::Task<> turn = testsupport::nextTurn();
            co_await std::move(turn);
        }
    }
    void record(const QString& what, qint64 index)
    {
        calls.append(what + QLatin1Char(' ') + QString::number(index));
    }
    std::expected<Book, ImportError> answer(const QString& source)
    {
        std::expected<Book, ImportError> result
            = importAnswers.isEmpty() ? book(source, 3) : importAnswers.takeFirst();
        if (result) {
            list.append(*result);
            Q_EMIT booksChanged();
        }
        return result;
    }
};
