#include "core/model/LibraryStore.h"

#include "core/AppInfo.h"
#include "core/model/LibraryGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// What a save may need beyond the file's own size: the texts imported meanwhile.
constexpr qint64 slack = qint64(4) << 20;

// Each text of the state in turn.
template <typename Work> void forEachText(const PersistedState& state, Work work)
{
    for (const PersistedBook& b : state.books) {
        work(b.text);
        work(b.html);
    }
    for (const KeptEntry& k : state.keptBooks)
        work(k.raw);
}

qsizetype lostTexts(const PersistedState& state)
{
    qsizetype lost = 0;
    forEachText(state, [&lost](const StoredText& t) { lost += t.isLost(); });
    return lost;
}

// Renames `path` to `stem` or, where that is taken, `stem-1`, `stem-2`…: QFile::rename never
// replaces an existing file, so an earlier copy is never lost. The new name, or nothing.
std::optional<QString> renameAside(const QString& path, const QString& stem)
{
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target)) continue;
        if (QFile::rename(path, target)) return target;
    }
    return std::nullopt;
}

// The bytes of a file open for writing only, read through a descriptor of its own.
std::optional<FileDigest> digestOfWritten(int writeOnly)
{
    const int fd = ::open(
        QByteArray("/proc/self/fd/" + QByteArray::number(writeOnly)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto digest = FileDigest::ofDescriptor(fd);
    ::close(fd);
    return digest;
}

} // namespace

QString StoreError::message() const
{
    switch (kind) {
    case Kind::noDataFolder:
        return QStringLiteral("No folder for user data was found.");
    case Kind::folder:
        return QStringLiteral("Could not create the data folder: ") + detail;
    case Kind::encoding:
        return QStringLiteral("Could not encode the state: ") + detail;
    case Kind::write:
        return QStringLiteral("Could not write the state file: ") + detail;
    case Kind::read:
        return QStringLiteral("Could not read the state file: ") + detail;
    case Kind::unreadable:
        return QStringLiteral("The state file is unreadable: ") + detail;
    case Kind::preserve:
        return QStringLiteral("Could not move the unreadable state file aside: ") + detail;
    }
    return detail;
}

LibrarySummary LibrarySummary::of(const QByteArray& bytes, QDateTime saved)
{
    LibrarySummary summary;
    summary.saved = std::move(saved);
    auto state = StateCodec::decode(bytes);
    if (!state) {
        // What is whole of it is what a Restore of it brings back.
        summary.whole = false;
        const std::optional<QByteArray> part = StateCodec::wholePart(bytes);
        if (!part) return summary;
        state = StateCodec::decode(*part);
        if (!state) return summary;
    }
    summary.books = state->books.size() + state->keptBooks.size();
    summary.holdsAnything = summary.books > 0 || !state->completedDays.isEmpty();
    for (const PersistedBook& b : std::as_const(state->books))
        summary.progress.append({ b.book.title, b.book.currentPage });
    summary.completedDays = state->completedDays.size();
    return summary;
}

QString LibrarySummary::bookCount() const
{
    return books == 1 ? QStringLiteral("1 book") : QStringLiteral("%1 books").arg(books);
}

namespace {

// “One”, “Two” and 3 more.
QString titles(const QStringList& names)
{
    constexpr qsizetype shown = 4;
    QStringList quoted;
    for (const QString& name : names.mid(0, shown))
        quoted.append(QStringLiteral("\u201c%1\u201d").arg(name));
    QString text = quoted.join(QStringLiteral(", "));
    if (names.size() > shown) text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

} // namespace

QStringList LibrarySummary::differencesFrom(const LibrarySummary& shown) const
{
    QStringList lines;
    QMap<QString, qint64> here;
    for (const auto& [title, page] : shown.progress)
        here.insert(title, page);
    QMap<QString, qint64> there;
    for (const auto& [title, page] : progress)
        there.insert(title, page);
    QStringList onlyThere, onlyHere, furtherThere, furtherHere;
    for (const auto& [title, page] : progress) {
        const auto at = here.constFind(title);
        if (at == here.cend())
            onlyThere.append(title);
        else if (page > *at)
            furtherThere.append(title);
        else if (page < *at)
            furtherHere.append(title);
    }
    for (const auto& [title, page] : shown.progress)
        if (!there.contains(title)) onlyHere.append(title);
    if (!onlyThere.isEmpty()) lines.append(QStringLiteral("Only in it: %1.").arg(titles(onlyThere)));
    if (!onlyHere.isEmpty()) lines.append(QStringLiteral("Only in yours: %1.").arg(titles(onlyHere)));
    if (!furtherThere.isEmpty())
        lines.append(QStringLiteral("Read further in it: %1.").arg(titles(furtherThere)));
    if (!furtherHere.isEmpty())
        lines.append(QStringLiteral("Read further in yours: %1.").arg(titles(furtherHere)));
    if (completedDays != shown.completedDays)
        lines.append(QStringLiteral("Sessions completed: %1 in it, %2 in yours.")
                         .arg(completedDays)
                         .arg(shown.completedDays));
    if (lines.isEmpty()) lines.append(QStringLiteral("The same books, progress and sessions as yours."));
    lines.append(QStringLiteral("Saved %1; yours %2.")
                     .arg(QLocale().toString(saved, QLocale::ShortFormat),
                         QLocale().toString(shown.saved, QLocale::ShortFormat)));
    return lines;
}

std::optional<LibrarySummary> LibrarySummary::of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QDateTime saved = QFileInfo(file).lastModified();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return of(bytes, saved);
}

LibraryStore::LibraryStore(QString baseURL)
    : m_baseURL(std::move(baseURL))
{
}

std::expected<LibraryStore, StoreError> LibraryStore::defaultStore()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return std::unexpected(StoreError { StoreError::Kind::noDataFolder, {} });
    return LibraryStore(QDir(data).filePath(AppInfo::name()));
}

QString LibraryStore::stateURL() const
{
    return QDir(m_baseURL).filePath(QStringLiteral("state.json"));
}

std::expected<std::optional<PersistedState>, StoreError> LibraryStore::load()
{
    return loadFrom(stateURL(), true, nullptr);
}

std::expected<std::optional<PersistedState>, StoreError> LibraryStore::loadBeside(
    const QString& path, bool* onlyPart)
{
    const bool foundUnreadable = m_foundUnreadable;
    bool part = false;
    auto loaded = loadFrom(path, false, &part);
    if (onlyPart) *onlyPart = part;
    // Only the state file itself is ever moved aside for being unreadable.
    m_foundUnreadable = foundUnreadable;
    return loaded;
}

std::expected<std::optional<PersistedState>, StoreError> LibraryStore::loadFrom(
    const QString& path, bool stateFile, bool* onlyPart)
{
    if (!QFileInfo::exists(path)) return std::optional<PersistedState>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, file.errorString() });
    }
    auto readFailed = [this](QString detail) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, std::move(detail) });
    };
    // The file is copied first into one of the app's own that no other program can reach, and
    // read from there: the books' texts are read back from that copy when they are needed, so
    // whatever is done to the state file later costs none of them. Without room for such a file
    // they are kept in memory instead.
    // The copy must leave room for a save: where it would take that, only a copy sharing the
    // file's blocks is made.
    const std::optional<qint64> free = freeSpace();
    const bool room = !free || *free >= 2 * file.size() + slack;
    std::shared_ptr<TextFile> texts = TextFile::create(m_baseURL);
    std::expected<QByteArray, QString> mapped = std::unexpected(QString());
    if (texts && texts->copyFrom(file.handle(), !room)) mapped = texts->map();
    if (!mapped) texts.reset();
    Decoded<PersistedState> state = std::unexpected(DecodeError {});
    std::optional<FileDigest> digest;
    // Of a library kept aside cut short, what is whole in it; its texts lie where they lie in the file.
    auto wholePart = [&](const QByteArray& bytes, const std::shared_ptr<const TextSource>& source) {
        if (state || !onlyPart) return;
        const std::optional<QByteArray> part = StateCodec::wholePart(bytes);
        if (!part) return;
        auto decoded = source ? StateCodec::decode(*part, source) : StateCodec::decode(*part);
        if (!decoded) return;
        state = std::move(decoded);
        *onlyPart = true;
    };
    if (texts) {
        state = StateCodec::decode(*mapped, texts);
        wholePart(*mapped, texts);
        digest = FileDigest::ofBytes(*mapped);
        TextFile::unmap(*mapped);
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return readFailed(file.errorString());
        state = StateCodec::decode(bytes);
        wholePart(bytes, nullptr);
        digest = FileDigest::ofBytes(bytes);
    }
    if (!state) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::unreadable, state.error().message() });
    }
    m_foundUnreadable = false;
    if (stateFile) m_digest = digest;
    if (texts) m_texts = std::move(texts);
    // The texts lie where they lie in the file: should their copy go bad, they are read from there.
    if (stateFile)
        forEachText(*state, [](const StoredText& t) {
            if (const StoredText::Parts p = t.parts(); p.source) t.inStateFileAt(p.start);
        });
    return std::optional<PersistedState>(std::move(*state));
}

std::expected<std::optional<QString>, StoreError> LibraryStore::moveUnreadableAside()
{
    const QString path = stateURL();
    if (!m_foundUnreadable || !QFileInfo::exists(path)) {
        m_foundUnreadable = false;
        return std::nullopt;
    }
    const QString stem = path + QStringLiteral(".unreadable-") + LibraryGuard::stamp();
    // What is no file (a folder, say) holds no library, and a file that may not be written is never
    // replaced by a save: either is moved out of the way.
    if (const QFileInfo info(path); !info.isFile() || !info.isWritable()) {
        const std::optional<QString> target = renameAside(path, stem);
        if (!target) return std::unexpected(StoreError { StoreError::Kind::preserve, path });
        syncFolderOf(path);
        m_foundUnreadable = false;
        return *target;
    }
    // A file is kept by a second name, so it is there until a save replaces it whole.
    const auto kept = LibraryGuard::keepCopy(path, stem, [this](const QString& at) { syncFolderOf(at); });
    if (!kept)
        return std::unexpected(
            StoreError { StoreError::Kind::preserve, path + QStringLiteral(": ") + kept.error() });
    m_foundUnreadable = false;
    return *kept;
}

bool LibraryStore::flushTexts()
{
    return m_texts && m_texts->flushSome(qsizetype(8) << 20);
}

std::optional<qint64> LibraryStore::freeSpace() const
{
    if (m_freeSpace) return m_freeSpace(m_baseURL);
    struct statvfs fs { };
    if (::statvfs(QFile::encodeName(m_baseURL).constData(), &fs) != 0) return std::nullopt;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

void LibraryStore::syncFolderOf(const QString& path) const
{
    const QString folder = QFileInfo(path).absolutePath();
    if (m_syncFolder)
        (void)m_syncFolder(folder);
    else
        (void)fsyncFolder(folder);
}

bool LibraryStore::fsyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QStringList LibraryStore::besideURLs() const
{
    const QFileInfo base(QDir::cleanPath(m_baseURL));
    return { QDir(base.filePath()).filePath(QStringLiteral("state.json.saved")),
        QDir(base.path()).filePath(base.fileName() + QStringLiteral("-state.json.saved")) };
}

QString LibraryStore::besideTarget(const QString& path) const
{
    // Only a library waiting there is in the way; whatever else stands there fails the write.
    auto free = [this](const QString& at) { return !QFileInfo(at).isFile() || m_wroteBeside->contains(at); };
    if (free(path)) return path;
    for (int n = 2;; ++n)
        if (const QString at = path + QLatin1Char('.') + QString::number(n); free(at)) return at;
}

std::expected<QString, StoreError> LibraryStore::setBesideAside(const QString& path)
{
    const std::optional<QString> target = renameAside(path, path + QLatin1Char('-') + LibraryGuard::stamp());
    if (!target) return std::unexpected(StoreError { StoreError::Kind::preserve, path });
    syncFolderOf(path);
    m_wroteBeside->removeAll(path);
    return *target;
}

std::expected<void, StoreError> LibraryStore::write(const QString& path, const StateCodec::Layout& layout,
    const std::shared_ptr<const TextSource>& stateFile, bool* noSpace, bool inPlace)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    // Each piece goes straight to its place in the new file from the thread that encoded it.
    std::atomic<int> failure = 0;
    QString unreadable;
    const bool written = layout.write(
        [fd = file.handle(), &failure](qsizetype at, QByteArrayView bytes) {
            const int error = writeAt(fd, at, bytes);
            if (error != 0) failure = error;
            return error == 0;
        },
        &unreadable, m_texts, stateFile);
    if (!written) {
        file.cancelWriting();
        if (!unreadable.isEmpty()) return std::unexpected(StoreError { StoreError::Kind::read, unreadable });
        *noSpace = failure == ENOSPC || failure == EDQUOT;
        return std::unexpected(StoreError { StoreError::Kind::write, qt_error_string(failure) });
    }
    // Which file this is, to know it again once it is in place, and what it holds: another
    // program may remove or replace it the moment it is there, and a library missing then is
    // still known by its bytes.
    const std::optional<FileStamp> own = FileStamp::ofDescriptor(file.handle());
    const std::optional<FileDigest> held = inPlace ? digestOfWritten(int(file.handle())) : std::nullopt;
    if (!file.commit()) {
        *noSpace = file.error() == QFileDevice::ResourceError;
        return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    }
    // The new name is not on disk until its folder is.
    syncFolderOf(path);
    if (!inPlace) return {};
    // Another program may change the file the moment it is in place; then it is not the app's.
    m_savedStamp.reset();
    m_digest = held;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        m_savedStamp = FileStamp::ofDescriptor(fd);
        const bool ours
            = own && m_savedStamp && m_savedStamp->isSameFile(*own) && m_savedStamp->size == layout.size();
        if (!ours) m_savedStamp.reset();
        if (ours && !m_digest) m_digest = FileDigest::ofDescriptor(fd);
        ::close(fd);
    }
    // The texts are found at their places in the state file only: a copy beside it is not read
    // back from.
    layout.written();
    return {};
}

std::expected<void, StoreError> LibraryStore::save(const PersistedState& state)
{
    m_savedStamp.reset();
    auto inPlace = saveInPlace(state);
    if (inPlace) {
        // What was written beside the file meanwhile is older than what now stands in place.
        for (const QString& path : std::as_const(*m_wroteBeside))
            if (QFile::remove(path)) syncFolderOf(path);
        m_wroteBeside->clear();
        for (const QString& path : std::exchange(*m_partsReplaced, {}))
            (void)setBesideAside(path);
        return {};
    }
    using Kind = StoreError::Kind;
    const Kind kind = inPlace.error().kind;
    if (kind != Kind::folder && kind != Kind::write && kind != Kind::preserve) return inPlace;
    return saveBeside(state, inPlace.error());
}

std::expected<void, StoreError> LibraryStore::saveBeside(const PersistedState& state, StoreError why)
{
    // Never left only in memory: the whole state goes beside the file, where a start finds it.
    auto layout = StateCodec::layout(state);
    if (!layout) return std::unexpected(why);
    const std::shared_ptr<const TextSource> stateFile = TextSource::file(stateURL());
    for (const QString& url : besideURLs()) {
        const QString path = besideTarget(url);
        bool noSpace = false;
        if (!write(path, *layout, stateFile, &noSpace, false)) continue;
        if (!m_wroteBeside->contains(path)) m_wroteBeside->append(path);
        why.savedAs = path;
        break;
    }
    return std::unexpected(why);
}

std::expected<void, StoreError> LibraryStore::saveInPlace(const PersistedState& state)
{
    if (!QFileInfo(m_baseURL).isDir()) {
        if (!QDir().mkpath(m_baseURL))
            return std::unexpected(StoreError { StoreError::Kind::folder, m_baseURL });
        syncFolderOf(QDir::cleanPath(m_baseURL));
    }
    auto layout = StateCodec::layout(state);
    if (!layout) return std::unexpected(StoreError { StoreError::Kind::encoding, layout.error() });
    if (auto moved = moveUnreadableAside(); !moved) return std::unexpected(moved.error());
    // Texts imported since are kept in the app's own file as they are written out.
    if (!m_texts) m_texts = TextFile::create(m_baseURL);
    // The file as it is before this save: a text whose bytes changed in the app's copy is read
    // back from there.
    const std::shared_ptr<const TextSource> stateFile = TextSource::file(stateURL());
    // The copy never takes the room a save needs: without that room, its texts go to memory.
    auto copyOnDisk = [this] { return m_texts && m_texts->diskBytes() > 0; };
    if (copyOnDisk()) {
        const std::optional<qint64> free = freeSpace();
        if (free && *free < layout->size() + layout->heldBytes() + slack) (void)m_texts->moveToMemory();
    }
    qsizetype lost = lostTexts(state);
    for (;;) {
        bool noSpace = false;
        auto written = write(stateURL(), *layout, stateFile, &noSpace, true);
        if (written) return {};
        // A text lost on the way is written empty, and everything else with it.
        const qsizetype lostNow = lostTexts(state);
        const bool retry = lostNow > lost || (noSpace && copyOnDisk() && m_texts->moveToMemory());
        if (!retry) return written;
        lost = lostNow;
        layout = StateCodec::layout(state);
        if (!layout) return std::unexpected(StoreError { StoreError::Kind::encoding, layout.error() });
    }
}
