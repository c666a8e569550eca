/*
 * Book-level operations on the coordinator's library: where a book's file and cover live, removing
 * a book, resetting or completing its progress, each book's read-aloud offset, and the speech
 * settings. Each change emits the matching signal and then calls persist, so the state file
 * follows every edit. Audio offsets are keyed by the book's UUID string.
 */
#include "app/coordinator/SessionCoordinator.h"

#include <QDir>
#include <QFile>
#include <cmath>

std::optional<QString> SessionCoordinator::fileURL(const Book& book) const
{
    return libraryFilePath(book);
}

// The cover lives in the library folder as "cover-" followed by the book's UUID, with no
// extension.
QString SessionCoordinator::coverURL(const QUuid& id) const
{
    return QDir(libraryDir()).filePath(QStringLiteral("cover-") + Json::uuidString(id));
}

// Returns nothing when the cover file cannot be opened, which includes a book that never had a
// cover written.
std::optional<QByteArray> SessionCoordinator::coverData(const Book& book) const
{
    QFile file(coverURL(book.id));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Emits only when an entry was actually removed. It does not persist, so each caller saves.
void SessionCoordinator::removeAudioOffset(const QUuid& id)
{
    if (m_audioOffsets.remove(Json::uuidString(id)) > 0) Q_EMIT audioOffsetsChanged();
}

void SessionCoordinator::removeBook(qint64 index)
{
    if (!isBookIndex(index)) return;
    // Removing a book shifts every later index down by one, so an active firing past it is moved
    // down to stay on the same book. For example, with the active book at 3, removing 1 leaves it
    // at 2.
    if (m_active && m_active->bookIndex == index) {
        setActive(std::nullopt);
    } else if (m_active && m_active->bookIndex > index) {
        --m_active->bookIndex;
        Q_EMIT activeChanged();
    }
    // The id is read before the entry goes, because the cover, the unpacked folder and the offset
    // are all found by it.
    const QUuid id = m_books[index].id();
    removeAudioOffset(id);
    QFile::remove(coverURL(id));
    QDir(epubBundleDir(id)).removeRecursively();
    m_books.removeAt(index);
    Q_EMIT booksChanged();
    persist();
}

void SessionCoordinator::resetProgress(qint64 index)
{
    if (!isBookIndex(index)) return;
    m_books[index].book.resetProgress();
    removeAudioOffset(m_books[index].id());
    Q_EMIT booksChanged();
    persist();
}

void SessionCoordinator::markCompleted(qint64 index)
{
    if (!isBookIndex(index)) return;
    Book& book = m_books[index].book;
    // A book counts as completed when its bookmark equals its page count.
    book.currentPage = book.totalPages;
    removeAudioOffset(book.id);
    Q_EMIT booksChanged();
    if (m_active && m_active->bookIndex == index) setActive(std::nullopt);
    persist();
}

void SessionCoordinator::saveAudioOffset(qint64 offset, const QUuid& id)
{
    // Negative offsets are stored as 0; for example, -5 becomes 0.
    m_audioOffsets.insert(Json::uuidString(id), std::max<qint64>(0, offset));
    Q_EMIT audioOffsetsChanged();
    persist();
}

qint64 SessionCoordinator::audioOffset(const QUuid& id) const
{
    // Clamped on read as well, so a negative value in the map reads as 0. A book with no entry
    // also reads as 0.
    return std::max<qint64>(0, m_audioOffsets.value(Json::uuidString(id), 0));
}

void SessionCoordinator::clearAudioOffset(const QUuid& id)
{
    removeAudioOffset(id);
    persist();
}

void SessionCoordinator::setSpeechRate(double rate)
{
    // NaN would pass the clamp and make every later save fail.
    if (!std::isfinite(rate)) return;
    // For example, 2.0 becomes 1.3 and 0.5 becomes 0.7.
    m_speechRate = std::clamp(rate, 0.7, 1.3);
    m_keptSettings.remove(QStringLiteral("speechRate"));
    Q_EMIT speechRateChanged();
    persist();
}

void SessionCoordinator::setSpeechVoice(const std::optional<QString>& identifier)
{
    // An empty identifier is stored as no voice.
    m_speechVoiceID = identifier && !identifier->isEmpty() ? identifier : std::nullopt;
    m_keptSettings.remove(QStringLiteral("speechVoiceID"));
    Q_EMIT speechVoiceIDChanged();
    persist();
}
