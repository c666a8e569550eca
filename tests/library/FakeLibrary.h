#pragma once
// A library seam the tests script: books in memory, every call recorded, imports answered from
// a queue (or held until released).
#include "features/library/LibraryCoordinating.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

class FakeLibrary final : public LibraryCoordinating {
    Q_OBJECT
public:
    QString name;
    std::optional<QString> banner;
    std::optional<QString> notice;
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
    std::optional<QString> libraryNotice() const override { return notice; }
    void setLibraryNotice(const std::optional<QString>& value) override
    {
        notice = value;
        Q_EMIT libraryNoticeChanged();
    }
    QList<Book> books() const override { return list; }
    QString libraryDir() const override { return folder; }

    void fireBook(qint64 index, const QDateTime&) override { record(QStringLiteral("fire"), index); }
    void markCompleted(qint64 index) override { record(QStringLiteral("complete"), index); }
    void resetProgress(qint64 index) override { record(QStringLiteral("reset"), index); }
    void removeBook(qint64 index) override
    {
        record(QStringLiteral("remove"), index);
        if (index >= 0 && index < list.size()) list.removeAt(index);
        Q_EMIT booksChanged();
    }

    QCoro::Task<std::expected<Book, ImportError>> importBook(QString source, std::optional<QString> title,
        std::optional<QString> author, std::optional<QByteArray> cover) override
    {
        imports.append({ source, title, author, cover });
        if (hold) co_await qCoro(this, &FakeLibrary::released);
        co_return answer(source);
    }
    QCoro::Task<std::expected<Book, ImportError>> importArticle(QString typed, ArticleFetching&) override
    {
        articleLinks.append(typed);
        if (hold) co_await qCoro(this, &FakeLibrary::released);
        co_return answer(typed);
    }

Q_SIGNALS:
    void released();

private:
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
