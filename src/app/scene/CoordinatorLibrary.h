/*
 * The session coordinator seen through the library screens' LibraryCoordinating interface, holding
 * no state of its own.
 */
#pragma once
// The session coordinator as the library screens see it.
#include "features/library/LibraryCoordinating.h"

class SessionCoordinator;

class CoordinatorLibrary final : public LibraryCoordinating {
    Q_OBJECT
public:
    explicit CoordinatorLibrary(SessionCoordinator& coordinator, QObject* parent = nullptr);

    QString profileName() const override;
    std::optional<QString> missedBanner() const override;
    std::optional<QString> libraryNotice() const override;
    void setLibraryNotice(const std::optional<QString>& notice) override;
    QList<Book> books() const override;
    QString libraryDir() const override;

    void fireBook(qint64 index, const QDateTime& now) override;
    void markCompleted(qint64 index) override;
    void resetProgress(qint64 index) override;
    void cancelImports() override;
    void removeBook(qint64 index) override;

    QCoro::Task<std::expected<Book, ImportError>> importBook(QString source, std::optional<QString> title,
        std::optional<QString> author, std::optional<QByteArray> coverData) override;
    QCoro::Task<std::expected<Book, ImportError>> importArticle(
        QString typed, ArticleFetching& fetcher) override;

private:
    // A reference, not an owner: the coordinator must outlive this adapter.
    SessionCoordinator& m_coordinator;
};
