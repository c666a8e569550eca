#include "app/coordinator/SessionCoordinator.h"
#include "core/documents/EPUBParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent>

QString SessionCoordinator::libraryDir() const
{
    const QString dir = QDir(m_store.baseURL()).filePath(QStringLiteral("Library"));
    QDir().mkpath(dir);
    return dir;
}

QString SessionCoordinator::epubBundleDir(const QUuid& id) const
{
    return QDir(libraryDir()).filePath(QStringLiteral("EPUB-") + Json::uuidString(id));
}

std::optional<QString> SessionCoordinator::libraryFilePath(const Book& book) const
{
    if (!book.fileName) return std::nullopt;
    const QString& name = *book.fileName;
    // A stored name that is not a plain file name must never reach outside the library folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return std::nullopt;
    return QDir(libraryDir()).filePath(name);
}

QString SessionCoordinator::uniqueDestination(const QString& fileName) const
{
    const QDir dir(libraryDir());
    QString candidate = dir.filePath(fileName);
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    for (qint64 n = 1; QFileInfo::exists(candidate); ++n)
        candidate = dir.filePath(stem + QLatin1Char('-') + QString::number(n)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
    return candidate;
}

std::optional<QString> SessionCoordinator::contentHashOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return BookIdentity::sha256Hex(bytes);
}

namespace {

// What BookIdentity::isSameTitle compares; none for an untitled book, which matches no other.
struct TitleKey {
    BookFormat format;
    QString title;
    std::optional<QString> author;
    bool operator==(const TitleKey&) const = default;
};

std::optional<TitleKey> titleKey(const Book& book)
{
    if (BookIdentity::isUntitled(book.title)) return std::nullopt;
    return TitleKey { book.format, BookIdentity::normalize(book.title),
        BookIdentity::normalizedAuthor(book.author) };
}

} // namespace

SessionCoordinator::Repair SessionCoordinator::dedupeExistingBooks()
{
    Repair repair;
    for (LoadedBook& entry : m_books) {
        if (entry.book.contentHash) continue;
        if (const auto path = libraryFilePath(entry.book)) entry.book.contentHash = contentHashOf(*path);
        repair.changed = repair.changed || entry.book.contentHash;
    }

    // Each book's title is normalised once: comparing every pair through isSameTitle would
    // normalise a large library's titles tens of thousands of times on the GUI thread.
    QList<LoadedBook> kept;
    QList<std::optional<TitleKey>> keptKeys;
    QList<LoadedBook> duplicates;
    for (LoadedBook& entry : m_books) {
        const Book& b = entry.book;
        const std::optional<TitleKey> key = titleKey(b);
        bool duplicate = false;
        for (qsizetype i = 0; i < kept.size() && !duplicate; ++i) {
            const std::optional<QString>& theirs = kept[i].book.contentHash;
            duplicate = (b.contentHash && theirs && *b.contentHash == *theirs) || (key && key == keptKeys[i]);
        }
        if (duplicate) {
            duplicates.append(entry);
        } else {
            kept.append(entry);
            keptKeys.append(key);
        }
    }

    for (const LoadedBook& entry : duplicates) {
        QFile::remove(coverURL(entry.id()));
        QDir(epubBundleDir(entry.id())).removeRecursively();
        const bool shared = std::any_of(kept.cbegin(), kept.cend(),
            [&](const LoadedBook& k) { return k.book.fileName && k.book.fileName == entry.book.fileName; });
        if (const auto path = libraryFilePath(entry.book); path && !shared) QFile::remove(*path);
    }

    repair.removed = duplicates.size();
    repair.changed = repair.changed || repair.removed > 0;
    if (!duplicates.isEmpty()) {
        std::optional<QUuid> activeBook;
        if (m_active && isBookIndex(m_active->bookIndex)) activeBook = m_books[m_active->bookIndex].id();
        m_books = std::move(kept);
        Q_EMIT booksChanged();
        if (m_active) {
            const auto it = std::find_if(m_books.cbegin(), m_books.cend(),
                [&](const LoadedBook& b) { return activeBook && b.id() == *activeBook; });
            if (it == m_books.cend()) {
                setActive(std::nullopt);
            } else {
                m_active->bookIndex = it - m_books.cbegin();
                Q_EMIT activeChanged();
            }
        }
    }
    return repair;
}

QString SessionCoordinator::partialCopyPrefix()
{
    return QStringLiteral(".import-");
}

std::optional<QString> SessionCoordinator::placeholderMark(const QFileInfo& info)
{
    const qsizetype uuidLength = 36;
    if (!info.isFile() || info.isSymLink() || info.size() != partialCopyPrefix().size() + uuidLength)
        return std::nullopt;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString mark = QString::fromLatin1(file.readAll());
    if (!isPartialCopyFolderName(mark)) return std::nullopt;
    return mark;
}

bool SessionCoordinator::isPartialCopyFolderName(const QString& name)
{
    const QStringView uuid = QStringView(name).sliced(std::min(name.size(), partialCopyPrefix().size()));
    return name.startsWith(partialCopyPrefix()) && uuid.size() == 36 && !QUuid::fromString(uuid).isNull();
}

void SessionCoordinator::removeUnfinishedCopies()
{
    for (const QString& path : std::as_const(m_claimed)) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink() && info.fileName().startsWith(partialCopyPrefix()))
            QDir(path).removeRecursively();
        else if (placeholderMark(info))
            QFile::remove(path);
    }
}

void SessionCoordinator::removeOrphans(bool readWhole)
{
    // Only what an import left unfinished is removed, each known by its own name or by what it
    // holds; any other file may belong to a library file that was set aside or moved away, and
    // putting that file back must give the whole library back.
    QSet<QString> referenced;
    if (readWhole) {
        for (const LoadedBook& entry : m_books)
            if (const auto path = libraryFilePath(entry.book)) referenced.insert(QFileInfo(*path).fileName());
    }
    // Listed here, on the GUI thread, so that nothing an import claims later is among them; only
    // the removal runs in the background.
    const QDir dir(libraryDir());
    QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    entries.removeIf([&](const QFileInfo& info) { return m_claimed.contains(info.filePath()); });
    QMap<QString, QFileInfo> byName;
    for (const QFileInfo& info : entries)
        byName.insert(info.fileName(), info);
    QStringList orphans;
    // A copy's placeholder holds the name of the hidden folder the copy is filled in.
    QSet<QString> named;
    for (const QFileInfo& info : entries) {
        if (referenced.contains(info.fileName())) continue;
        if (const auto mark = placeholderMark(info)) {
            orphans.append(info.filePath());
            named.insert(*mark);
        }
    }
    for (const QFileInfo& info : entries) {
        const QString name = info.fileName();
        if (!info.isDir() || info.isSymLink()) continue;
        // The hidden folders books are unpacked into before being moved in place.
        if (EPUBParser::isUnpackingLeftover(info.filePath())) {
            orphans.append(info.filePath());
            continue;
        }
        // A folder a copy is filled in is the app's own when a placeholder names it, or once its
        // copy has been moved out, empty; a folder of the user's that is named alike is neither.
        if (!isPartialCopyFolderName(name)) continue;
        const QStringList inside
            = QDir(info.filePath())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        bool ours = named.contains(name) || inside.isEmpty();
        // Earlier versions held a copy's name with an empty file, known by the copy of that name
        // in such a folder, as an empty file alone may well be the user's.
        for (const QString& copy : inside) {
            const auto beside = byName.constFind(copy);
            if (beside == byName.cend() || referenced.contains(copy) || !beside->isFile()
                || beside->isSymLink() || beside->size() != 0
                || !QFileInfo(QDir(info.filePath()).filePath(copy)).isFile())
                continue;
            orphans.append(beside->filePath());
            ours = true;
        }
        if (ours) orphans.append(info.filePath());
    }
    orphans.removeDuplicates();
    if (orphans.isEmpty()) {
        m_cleanUp = QtFuture::makeReadyFuture();
        return;
    }
    m_cleanUp = QtConcurrent::run([orphans] {
        for (const QString& path : orphans) {
            const QFileInfo info(path);
            if (info.isDir() && !info.isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    });
}
