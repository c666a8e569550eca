#include "app/coordinator/SessionCoordinator.h"

#include "core/model/Durable.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QLocale>
#include <QtConcurrent>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString onboardedKey = QStringLiteral("tomelio.onboarded");
const QString firstNameKey = QStringLiteral("tomelio.firstName");
} // namespace

SessionCoordinator::SessionCoordinator(LibraryStore store, Environment environment, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_env(std::move(environment))
{
    if (m_env.defaults) {
        m_onboarded = m_env.defaults->value(onboardedKey, false).toBool();
        m_profileName = m_env.defaults->value(firstNameKey, QString()).toString();
    }

    m_retryDelay = m_env.retryDelay;
    m_keepSession.setInterval(m_env.sessionKeepInterval);
    connect(&m_keepSession, &QTimer::timeout, this, &SessionCoordinator::keepSessionGoing);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SessionCoordinator::persist);
    // Every change of stored state is announced by one of these; most are saved at once, and the
    // few that wait for the next save (a session's start, say) are saved at quit at the latest.
    for (const auto changed : { &SessionCoordinator::booksChanged, &SessionCoordinator::scheduleChanged,
             &SessionCoordinator::goalChanged, &SessionCoordinator::completedDaysChanged,
             &SessionCoordinator::totalSecondsChanged, &SessionCoordinator::audioOffsetsChanged,
             &SessionCoordinator::speechRateChanged, &SessionCoordinator::speechVoiceIDChanged })
        connect(this, changed, this, [this] { m_unsaved = true; });
    connect(this, &SessionCoordinator::booksChanged, this, &SessionCoordinator::dropFinishedNotice);
    // Every way out of the event loop passes here, whoever asked for it: a quit writes only what
    // is not on disk yet, as a large library takes seconds to write.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SessionCoordinator::endOfProcess);

    if (!m_env.loadInBackground) {
        auto stamp = FileStamp::of(m_store.stateURL());
        auto result = m_store.load();
        auto beside = m_store.savedBeside();
        auto summary = beside ? LibrarySummary::of(*beside) : std::nullopt;
        finishStartUp(
            StartUpLoad { m_store, std::move(result), stamp, std::move(beside), std::move(summary) });
        return;
    }
    // The watcher goes with the coordinator, so a load that ends after it reaches nothing.
    auto* watcher = new QFutureWatcher<StartUpLoad>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        finishStartUp(watcher->result());
        watcher->deleteLater();
    });
    // On a thread of its own: a large library takes seconds to read, and the GUI thread waits for
    // the global pool whenever Qt spreads a drawing over it.
    static QThreadPool loading;
    watcher->setFuture(QtConcurrent::run(&loading, [store = m_store]() mutable {
        // Taken first: a file changed while it is read then differs from it.
        auto stamp = FileStamp::of(store.stateURL());
        auto result = store.load();
        auto beside = store.savedBeside();
        auto summary = beside ? LibrarySummary::of(*beside) : std::nullopt;
        return StartUpLoad { std::move(store), std::move(result), stamp, std::move(beside),
            std::move(summary) };
    }));
}

void SessionCoordinator::keepUnreadableAside()
{
    // Moved now rather than by the first save, so the user learns where it is before anything
    // could be lost; a file that cannot be moved stays where it is and is never written over.
    const auto moved = m_store.moveUnreadableAside();
    if (moved) m_onDisk->expectNone();
    const QString keptAt = moved && *moved ? **moved : m_store.stateURL();
    const QString notice = QStringLiteral("Your library file could not be read, so Tomelio started with "
                                          "an empty library. The file was kept as %1.");
    m_libraryNotice = notice.arg(keptAt);
}

std::optional<QString> SessionCoordinator::keptNotice() const
{
    QStringList parts;
    const qsizetype books = m_keptBooks.size();
    if (books == 1 && !m_keptBooks[0].title.isEmpty())
        parts.append(QStringLiteral("This version of Tomelio can't read the book “%1”, so it isn't shown; "
                                    "it stays in your library file unchanged.")
                         .arg(m_keptBooks[0].title));
    else if (books == 1)
        parts.append(
            QStringLiteral("This version of Tomelio can't read one book of your library, so it isn't "
                           "shown; it stays in your library file unchanged."));
    else if (books > 1)
        parts.append(QStringLiteral("This version of Tomelio can't read %1 books of your library, so they "
                                    "aren't shown; they stay in your library file unchanged.")
                         .arg(books));
    const std::pair<QString, QString> names[] = {
        { QStringLiteral("schedule"), QStringLiteral("reading schedule") },
        { QStringLiteral("goal"), QStringLiteral("reading goal") },
        { QStringLiteral("speechRate"), QStringLiteral("read-aloud speed") },
        { QStringLiteral("speechVoiceID"), QStringLiteral("read-aloud voice") },
    };
    for (const auto& [key, name] : names)
        if (m_keptSettings.contains(key))
            parts.append(QStringLiteral("This version of Tomelio can't read your saved %1, so it uses the "
                                        "default until you change it; the saved one is kept.")
                             .arg(name));
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

void SessionCoordinator::tellLostTexts()
{
    QStringList titles;
    for (const LoadedBook& entry : std::as_const(m_books)) {
        if (!entry.text.isLost() && !entry.html.isLost()) continue;
        if (m_toldLost.contains(entry.id())) continue;
        m_toldLost.insert(entry.id());
        titles.append(QStringLiteral("“%1”").arg(entry.book.title));
    }
    if (titles.isEmpty()) return;
    m_libraryNotice = titles.size() == 1
        ? QStringLiteral("The text of %1 could not be read back, so that book now has no text.")
              .arg(titles[0])
        : QStringLiteral("The texts of %1 could not be read back, so those books now have no text.")
              .arg(titles.join(QStringLiteral(", ")));
    Q_EMIT libraryNoticeChanged();
}

void SessionCoordinator::finishStartUp(StartUpLoad load)
{
    // The store remembers an unreadable file, to move it aside before anything is saved; the
    // writer's copy is taken after that for this reason.
    m_store = std::move(load.store);
    const bool readWhole = load.result && *load.result;
    // A session the last run kept beside the file and did not save counts.
    const bool folded = readWhole && m_store.digest()
        && SessionRecord::foldBeside(**load.result, m_store.stateURL(), *m_store.digest());
    if (readWhole) adopt(**load.result);
    // Whatever changed while the file was read has been replaced by what it holds.
    m_unsaved = false;
    if (!load.result) keepUnreadableAside();
    if (readWhole) m_onDisk->record(load.stamp, m_store.digest());
    if (load.result && !*load.result) m_onDisk->expectNone();
    // Each file written is noted as the app's own, for the check at quit and the watch; a file
    // that is not is kept before anything is written over it.
    StateWriter::WriteOrWriteBack write = [custom = m_env.writeState, store = m_store, onDisk = m_onDisk](
                                              const PersistedState& state, bool writeBack) mutable {
        const QString path = store.stateURL();
        // The file holds what was last written: a write-back has nothing to do.
        if (writeBack && onDisk->holdsOwn(path)) return StateWriter::Result {};
        if (auto kept = onDisk->keepWhatIsNotOurs(store); !kept)
            return custom ? StateWriter::Result(std::unexpected(kept.error()))
                          : store.saveBeside(state, kept.error());
        StateWriter::Result result = custom ? custom(state) : store.save(state);
        if (!result) return result;
        // Another program may have replaced the file already: what was written is known by its
        // bytes, and the file by them at the next look.
        if (custom) {
            const auto bytes = StateCodec::encode(state);
            onDisk->record(std::nullopt, bytes ? FileDigest::ofBytes(*bytes) : FileDigest::of(path));
            (void)onDisk->holdsOwn(path);
        } else
            onDisk->record(store.savedStamp(), store.digest());
        return result;
    };
    // The texts' copy made by the load goes to disk between saves rather than alongside them.
    m_writer = std::make_unique<StateWriter>(
        std::move(write), [store = m_store]() mutable { return store.flushTexts(); });
    m_writer->onFinished = [this](const StateWriter::Result& result) { savedWith(result); };
    // A session record that could not be written: the whole state holds what it would have.
    m_writer->onNoted = [this](bool written) {
        if (!written) persist();
    };
    if (m_env.writeBackDelay) {
        // A change seen starts the check once; whatever else changes meanwhile is checked with it.
        m_stateCheck.setSingleShot(true);
        m_writeBackDelay = *m_env.writeBackDelay;
        connect(&m_stateCheck, &QTimer::timeout, this, &SessionCoordinator::checkStateFile);
        m_stateWatch = new QFileSystemWatcher(this);
        auto changed = [this] {
            if (m_stateCheck.isActive()) return;
            // Settled since the last write-back: the next one need not wait long.
            if (m_sinceWriteBack.isValid() && m_sinceWriteBack.elapsed() > 2 * m_writeBackDelay.count())
                m_writeBackDelay = *m_env.writeBackDelay;
            m_stateCheck.start(m_writeBackDelay);
        };
        connect(m_stateWatch, &QFileSystemWatcher::fileChanged, this, changed);
        connect(m_stateWatch, &QFileSystemWatcher::directoryChanged, this, changed);
        watchStateFile();
    }

    const Repair repair = dedupeExistingBooks();
    if (repair.removed == 1)
        m_libraryNotice = QStringLiteral("Removed 1 duplicate copy already in your library.");
    else if (repair.removed > 1)
        m_libraryNotice
            = QStringLiteral("Removed %1 duplicate copies already in your library.").arg(repair.removed);
    if (const auto kept = keptNotice())
        m_libraryNotice = m_libraryNotice ? *m_libraryNotice + QLatin1Char(' ') + *kept : *kept;
    m_savedBeside = load.beside;
    m_savedBesideSummary = load.besideSummary;
    if (m_savedBeside && LibraryStore::isFoundLibrary(*m_savedBeside)) {
        const QString found = QStringLiteral("While Tomelio last ran, another program put a library in "
                                             "place of yours; Tomelio kept it as %1.")
                                  .arg(*m_savedBeside);
        m_libraryNotice = m_libraryNotice ? found + QLatin1Char(' ') + *m_libraryNotice : found;
    } else if (m_savedBeside) {
        const QString beside = QStringLiteral("When Tomelio last ran, it could not write your library in "
                                              "its place, so it saved it as %1.")
                                   .arg(*m_savedBeside);
        m_libraryNotice = m_libraryNotice ? beside + QLatin1Char(' ') + *m_libraryNotice : beside;
    }
    if (const auto& start = m_env.startNotice)
        m_libraryNotice = m_libraryNotice ? *start + QLatin1Char(' ') + *m_libraryNotice : *start;
    removeOrphans(readWhole);
    if (repair.changed || folded || (load.result && !*load.result)) persist();

    if (m_env.loadInBackground) Q_EMIT loaded();
    if (!m_env.startScheduler) return;
    // Every tick source holds the coordinator only as a context object, so none outlives it.
    m_timer.setInterval(m_env.tickInterval);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(now()); });
    m_timer.start();
    QTimer::singleShot(0, this, [this] { tick(now()); });
    if (m_env.wakeSource && m_env.wakeSignal)
        connect(m_env.wakeSource, m_env.wakeSignal, this, SLOT(onWake()));
}

void SessionCoordinator::endOfProcess()
{
    completeMetGoal();
    // An import would only hold the quit up; it is not saved half done, and what it holds goes
    // now, as it will not get to clean up after itself.
    cancelImports();
    removeUnfinishedCopies();
    (void)finishSaving();
}

void SessionCoordinator::adopt(PersistedState& state)
{
    m_books.clear();
    m_books.reserve(state.books.size());
    for (PersistedBook& entry : state.books)
        m_books.append(LoadedBook { std::move(entry.book), std::move(entry.text), std::move(entry.html) });
    m_completedDays = std::move(state.completedDays);
    m_totalSeconds = state.totalSeconds;
    m_schedule = std::move(state.schedule);
    m_goal = state.goal;
    m_audioOffsets = std::move(state.audioOffsets);
    m_speechRate = state.speechRate;
    m_speechVoiceID = std::move(state.speechVoiceID);
    m_keptBooks = std::move(state.keptBooks);
    m_keptSettings = std::move(state.keptSettings);
}

std::expected<void, StoreError> SessionCoordinator::restoreSavedBeside()
{
    if (!m_savedBeside || !m_writer) return {};
    auto loaded = m_store.loadBeside(*m_savedBeside);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) {
        m_savedBeside.reset();
        return {};
    }
    // The library shown now is not written over: it is kept aside, as it is on disk once its
    // last change is.
    (void)finishSaving();
    const std::optional<QString> kept = m_store.keepCurrentAside();
    // A session in progress belongs to the library it was started in.
    setActive(std::nullopt);
    adopt(**loaded);
    m_store.replacesBeside(*m_savedBeside);
    offer(std::nullopt, std::nullopt);
    offerNext();
    m_libraryNotice = keptNotice();
    if (kept) {
        const QString before = QStringLiteral("The library shown before was kept as %1.").arg(*kept);
        m_libraryNotice = m_libraryNotice ? before + QLatin1Char(' ') + *m_libraryNotice : before;
    }
    for (const auto changed : { &SessionCoordinator::booksChanged, &SessionCoordinator::scheduleChanged,
             &SessionCoordinator::goalChanged, &SessionCoordinator::completedDaysChanged,
             &SessionCoordinator::totalSecondsChanged, &SessionCoordinator::audioOffsetsChanged,
             &SessionCoordinator::speechRateChanged, &SessionCoordinator::speechVoiceIDChanged,
             &SessionCoordinator::libraryNoticeChanged })
        Q_EMIT(this->*changed)();
    persist();
    return {};
}

std::expected<QString, StoreError> SessionCoordinator::setSavedBesideAside()
{
    if (!m_savedBeside) return std::unexpected(StoreError { StoreError::Kind::read, {} });
    const bool found = LibraryStore::isFoundLibrary(*m_savedBeside);
    auto moved = m_store.setBesideAside(*m_savedBeside);
    if (!moved) return moved;
    offer(std::nullopt, std::nullopt);
    offerNext();
    m_libraryNotice
        = (found ? QStringLiteral("The library another program put in place of yours was kept as %1.")
                 : QStringLiteral("The library Tomelio saved last time was kept as %1."))
              .arg(*moved);
    Q_EMIT libraryNoticeChanged();
    return moved;
}

LibrarySummary SessionCoordinator::currentSummary() const
{
    LibrarySummary summary;
    summary.books = m_books.size() + m_keptBooks.size();
    summary.holdsAnything = summary.books > 0 || !m_completedDays.isEmpty();
    const QFileInfo file(m_store.stateURL());
    summary.saved = file.isFile() ? file.lastModified() : QDateTime::currentDateTime();
    return summary;
}

void SessionCoordinator::offer(std::optional<QString> path, std::optional<LibrarySummary> summary)
{
    m_savedBeside = std::move(path);
    m_savedBesideSummary = std::move(summary);
    Q_EMIT savedBesideChanged();
}

void SessionCoordinator::offerNext()
{
    const std::optional<QString> next = m_store.savedBeside();
    if (!next) return;
    auto* watcher = new QFutureWatcher<std::optional<LibrarySummary>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path = *next] {
        if (!m_savedBeside && QFileInfo::exists(path)) offer(path, watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([path = *next] { return LibrarySummary::of(path); }));
}

void SessionCoordinator::tellFound()
{
    QList<FoundLibrary> found;
    {
        std::scoped_lock locked(m_onDisk->lock);
        found.swap(m_onDisk->found);
    }
    for (const FoundLibrary& f : std::as_const(found)) {
        const QString books = f.summary.bookCount();
        const QString held = f.summary.whole ? books : QStringLiteral("cut short, with %1 whole").arg(books);
        m_libraryNotice = QStringLiteral("Another program put a library in place of yours (%1, saved %2). "
                                         "Tomelio kept it as %3 and wrote your library back.")
                              .arg(held, QLocale().toString(f.summary.saved, QLocale::ShortFormat), f.path);
        // One offer at a time; a later one is found at the next start.
        if (f.summary.whole && !m_savedBeside) offer(f.path, f.summary);
    }
    if (!found.isEmpty()) Q_EMIT libraryNoticeChanged();
}

QString SessionCoordinator::whatQuittingLoses() const
{
    if (!libraryOnDisk())
        return QStringLiteral("Quitting now loses your whole library: the books, their progress and your "
                              "reading record.");
    return QStringLiteral("Quitting now loses the changes made since the last successful save.");
}

bool SessionCoordinator::libraryOnDisk() const
{
    // The library file another program changed, or none at all: the next start finds none of it.
    return !m_onDisk->replaced(m_store.stateURL()) && QFileInfo(m_store.stateURL()).isFile();
}

SessionCoordinator::~SessionCoordinator()
{
    cancelImports();
    removeUnfinishedCopies();
    finishSaving();
}

void SessionCoordinator::onWake()
{
    tick(now());
}

void SessionCoordinator::persist()
{
    // Until the stored state is in, a save would put the defaults in its place.
    if (!m_writer) return;
    handOver(false);
}

void SessionCoordinator::writeBack()
{
    if (!m_writer) return;
    m_sinceWriteBack.start();
    handOver(true);
}

void SessionCoordinator::handOver(bool writeBack)
{
    m_unsaved = false;
    PersistedState state;
    state.books.reserve(m_books.size());
    for (const LoadedBook& entry : m_books)
        state.books.append(PersistedBook { entry.book, entry.text, entry.html });
    state.completedDays = m_completedDays;
    state.totalSeconds = m_totalSeconds;
    state.schedule = m_schedule;
    state.goal = m_goal;
    state.audioOffsets = m_audioOffsets;
    state.speechRate = m_speechRate;
    state.speechVoiceID = m_speechVoiceID;
    state.keptBooks = m_keptBooks;
    state.keptSettings = m_keptSettings;
    // A write-back may find the file as it was written and write nothing.
    if (!writeBack) {
        m_firingUnsaved = false;
        m_recorded = sessionRecord();
    }
    m_savedSoFar = sessionSoFar();
    if (m_savedSoFar) {
        if (m_savedSoFar->bookIndex >= 0)
            state.books[m_savedSoFar->bookIndex].book.currentPage = m_savedSoFar->bookmark;
        state.totalSeconds += m_savedSoFar->seconds;
    }
    m_writer->save(std::move(state), writeBack);
    if (writeBack) return;
    // The session's record adds to the file this replaces: once this is in place, it goes.
    m_writer->note([path = sessionRecordPath()](const std::optional<StateWriter::Result>& last) {
        if (last && *last && QFile::remove(path)) Durable::syncFolder(QFileInfo(path).absolutePath());
        return true;
    });
}

bool SessionCoordinator::sessionMoved() const
{
    // A session that has not started reading, or sits still, has nothing new.
    const auto soFar = sessionSoFar();
    return soFar
        && (!m_savedSoFar || soFar->bookmark != m_savedSoFar->bookmark
            || soFar->seconds != m_savedSoFar->seconds);
}

StateWriter::Result SessionCoordinator::finishSaving()
{
    if (!m_writer) return {};
    if (m_unsaved || m_firingUnsaved || sessionMoved()) persist();
    auto last = m_writer->waitForIdle();
    if (last && !*last) {
        persist();
        last = m_writer->waitForIdle();
    }
    // Another program may have emptied, cut short, removed or replaced the file since, while the
    // app holds every book: with nothing left to save, the next start would find less.
    if (last.value_or(StateWriter::Result {}) && m_onDisk->replaced(m_store.stateURL())) {
        writeBack();
        last = m_writer->waitForIdle();
    }
    return last.value_or(StateWriter::Result {});
}

void SessionCoordinator::watchStateFile()
{
    if (!m_stateWatch) return;
    // A file watch follows the file it was set on, not the name: after a rename over it, or a
    // save, the name holds another.
    if (const QStringList files = m_stateWatch->files(); !files.isEmpty()) m_stateWatch->removePaths(files);
    const QString path = m_store.stateURL();
    if (QFileInfo::exists(path)) m_stateWatch->addPath(path);
    // So does a folder's: one moved away, and another put at its path, is watched anew. Its own
    // folder shows the folder moved, removed or put back.
    const QString base = QDir::cleanPath(m_store.baseURL());
    const std::optional<FileStamp> folder = FileStamp::of(base);
    const bool same = folder && m_watchedFolder && folder->isSameFile(*m_watchedFolder);
    if (!same || !m_stateWatch->directories().contains(base)) {
        if (m_stateWatch->directories().contains(base)) m_stateWatch->removePath(base);
        m_watchedFolder.reset();
        if (folder && QFileInfo(base).isDir() && m_stateWatch->addPath(base)) m_watchedFolder = folder;
    }
    const QString parent = QFileInfo(base).path();
    if (!m_stateWatch->directories().contains(parent) && QFileInfo(parent).isDir())
        m_stateWatch->addPath(parent);
}

void SessionCoordinator::checkStateFile()
{
    // The save being written changes the file too; its outcome decides.
    if (!m_writer->isIdle()) {
        m_checkAfterSave = true;
        return;
    }
    m_checkAfterSave = false;
    watchStateFile();
    // While saves fail they are tried again on their own delay.
    if (m_saveFailureNotice) return;
    if (!m_onDisk->replaced(m_store.stateURL())) return;
    writeBack();
    // Another program that keeps changing the file is let finish before the next one.
    m_writeBackDelay = std::min(2 * m_writeBackDelay, m_env.longestWriteBackDelay);
}

void SessionCoordinator::StateOnDisk::record(std::optional<FileStamp> seen, std::optional<FileDigest> held)
{
    std::scoped_lock locked(lock);
    known = true;
    stamp = seen;
    digest = held;
}

void SessionCoordinator::StateOnDisk::expectNone()
{
    record(std::nullopt, std::nullopt);
}

bool SessionCoordinator::StateOnDisk::replaced(const QString& path)
{
    std::scoped_lock locked(lock);
    if (!known) return false;
    const std::optional<FileStamp> now = FileStamp::of(path);
    if (!digest) return now.has_value();
    return !stamp || !now || *now != *stamp;
}

bool SessionCoordinator::StateOnDisk::holdsOwn(const QString& path)
{
    std::scoped_lock locked(lock);
    if (!known) return false;
    const std::optional<FileStamp> seen = FileStamp::of(path);
    if (!digest || !seen) return !digest && !seen;
    if (stamp && *seen == *stamp) return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Taken before the bytes are read, of the file read: a change meanwhile shows at the next look.
    const std::optional<FileStamp> now = FileStamp::ofDescriptor(fd);
    const bool own = now && FileDigest::ofDescriptor(fd) == digest;
    ::close(fd);
    if (own) stamp = now;
    return own;
}

std::expected<void, StoreError> SessionCoordinator::StateOnDisk::keepWhatIsNotOurs(LibraryStore& store)
{
    const QString path = store.stateURL();
    if (holdsOwn(path)) return {};
    {
        std::scoped_lock locked(lock);
        // An unreadable file is the store's to keep.
        if (!known) return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QDateTime saved = QFileInfo(file).lastModified();
    const QByteArray bytes = file.readAll();
    file.close();
    const FileDigest held = FileDigest::ofBytes(bytes);
    const LibrarySummary summary = LibrarySummary::of(bytes, saved);
    std::scoped_lock locked(lock);
    // Damage that holds nothing is repaired; a library already kept is not kept twice.
    if (!summary.holdsAnything || lastKept == held) return {};
    auto moved = store.keepFoundAside(summary.whole);
    if (!moved) return std::unexpected(moved.error());
    lastKept = held;
    found.append(FoundLibrary { *moved, summary });
    return {};
}

void SessionCoordinator::savedWith(const StateWriter::Result& result)
{
    tellFound();
    if (result) {
        // Imported texts the file now holds are read back from there when they are needed.
        for (const LoadedBook& entry : std::as_const(m_books)) {
            entry.text.dropHeld();
            entry.html.dropHeld();
        }
        tellLostTexts();
        // A newer state still on its way decides: the notice goes once the latest is on disk.
        if (!m_writer->isIdle()) return;
        m_retry.stop();
        m_retryDelay = m_env.retryDelay;
        if (m_saveFailureNotice) {
            m_saveFailureNotice.reset();
            Q_EMIT libraryNoticeChanged();
        }
        if (m_checkAfterSave)
            checkStateFile();
        else
            watchStateFile();
        return;
    }
    // Written nowhere: say what is not on disk, not only why.
    const QString notice = result.error().savedAs.isEmpty()
        ? QStringLiteral("Your library could not be saved anywhere: %1. %2 Tomelio keeps trying.")
              .arg(result.error().message(),
                  libraryOnDisk() ? QStringLiteral("Your changes since the last save are not on disk yet.")
                                  : QStringLiteral("Nothing of your library is on disk now."))
        : QStringLiteral("Your library could not be saved in its place (%1), so it was saved as %2. "
                         "Tomelio offers it back when it next starts.")
              .arg(result.error().message(), result.error().savedAs);
    if (m_saveFailureNotice != notice) {
        m_saveFailureNotice = notice;
        Q_EMIT libraryNoticeChanged();
    }
    if (m_retry.isActive()) return;
    m_retry.start(m_retryDelay);
    m_retryDelay = std::min<std::chrono::milliseconds>(2 * m_retryDelay, std::chrono::minutes(1));
}

std::unique_ptr<ReadAloudController> SessionCoordinator::makeReadAloud() const
{
    if (m_env.makeReadAloud) return m_env.makeReadAloud();
    return std::make_unique<ReadAloudController>();
}

void SessionCoordinator::writeDefault(const QString& key, const QVariant& value)
{
    if (!m_env.defaults) return;
    m_env.defaults->setValue(key, value);
    // Written through at once: the watchdog may end the process without any clean-up.
    m_env.defaults->sync();
}

void SessionCoordinator::setOnboarded(bool onboarded)
{
    m_onboarded = onboarded;
    Q_EMIT onboardedChanged();
    writeDefault(onboardedKey, m_onboarded);
}

void SessionCoordinator::setProfileName(const QString& name)
{
    m_profileName = name;
    Q_EMIT profileNameChanged();
    writeDefault(firstNameKey, m_profileName);
}

void SessionCoordinator::setSchedule(const DailySchedule& schedule)
{
    m_schedule = schedule;
    m_keptSettings.remove(QStringLiteral("schedule"));
    Q_EMIT scheduleChanged();
}

void SessionCoordinator::setLibraryNotice(const std::optional<QString>& notice)
{
    m_libraryNotice = notice;
    if (!notice && m_saveFailureNotice) persist();
    Q_EMIT libraryNoticeChanged();
}

void SessionCoordinator::setActive(std::optional<ActiveFiring> active)
{
    // However the session ends, or is replaced, what it read stays read.
    keepSessionSoFar();
    m_active = std::move(active);
    Q_EMIT activeChanged();
    if (!m_active) setLiveSession(nullptr);
}

void SessionCoordinator::setLiveSession(LiveSession* session)
{
    if (session == m_liveSession) return;
    // Views may be inside one of the old session's signals right now.
    if (m_liveSession) m_liveSession->deleteLater();
    m_liveSession = session;
    m_sessionCounted = false;
    if (m_liveSession) {
        m_liveSession->setParent(this);
        m_liveSession->clock = m_env.clock;
        m_keepSession.start();
    } else {
        m_keepSession.stop();
    }
    Q_EMIT liveSessionChanged();
}
