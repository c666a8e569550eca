#include "app/coordinator/SessionCoordinator.h"

#include "app/coordinator/PageRecount.h"
#include "core/model/Durable.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QLocale>
#include <QtConcurrent>

namespace {
const QString onboardedKey = QStringLiteral("tomelio.onboarded");
const QString firstNameKey = QStringLiteral("tomelio.firstName");

// A library counted by an older rule is counted again as it is loaded, before anything shows it.
bool recountOlder(const LibraryStore& store, std::expected<std::optional<PersistedState>, StoreError>& result)
{
    if (!result || !*result) return false;
    return PageRecount::bringUpToDate(**result, QDir(store.baseURL()).filePath(QStringLiteral("Library")));
}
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
        const bool recounted = recountOlder(m_store, result);
        auto beside = LibraryGuard::nextWaiting(m_store, {});
        auto summary = beside ? LibrarySummary::of(*beside) : std::nullopt;
        finishStartUp(StartUpLoad {
            m_store, std::move(result), stamp, std::move(beside), std::move(summary), recounted });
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
        const bool recounted = recountOlder(store, result);
        auto beside = LibraryGuard::nextWaiting(store, {});
        auto summary = beside ? LibrarySummary::of(*beside) : std::nullopt;
        return StartUpLoad { std::move(store), std::move(result), stamp, std::move(beside),
            std::move(summary), recounted };
    }));
}

std::optional<QString> SessionCoordinator::keepUnreadableAside()
{
    // Kept now rather than by the first save, so the user learns where it is before anything
    // could be lost; a file that cannot be kept stays where it is and is never written over.
    // Once kept, the empty library takes its place whole.
    const std::optional<FileDigest> unreadable = FileDigest::of(m_store.stateURL());
    const auto moved = m_store.moveUnreadableAside();
    if (moved) {
        m_onDisk->expectNone();
        if (unreadable) m_onDisk->alreadyKept(*unreadable);
        m_unsaved = true;
    }
    const QString keptAt = moved && *moved ? **moved : m_store.stateURL();
    const QString notice = QStringLiteral("Your library file could not be read, so Tomelio started with "
                                          "an empty library. The file was kept as %1.");
    m_libraryNotice = notice.arg(keptAt);
    return moved ? *moved : std::nullopt;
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
    const std::optional<QString> unreadable = load.result ? std::nullopt : keepUnreadableAside();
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
    // The file just kept for being unreadable is offered at once when anything of it is whole.
    if (unreadable && !m_savedBeside) offerNext(unreadable);
    const auto kind = m_savedBeside ? LibraryGuard::kindOf(*m_savedBeside) : std::nullopt;
    if (kind == LibraryGuard::Kind::kept) {
        const QString kept
            = QStringLiteral("Tomelio kept the library you had before a Restore as %1.").arg(*m_savedBeside);
        m_libraryNotice = m_libraryNotice ? kept + QLatin1Char(' ') + *m_libraryNotice : kept;
    } else if (kind == LibraryGuard::Kind::found || kind == LibraryGuard::Kind::partial) {
        const QString found = (kind == LibraryGuard::Kind::found
                ? QStringLiteral("While Tomelio last ran, another program put a library in place of yours; "
                                 "Tomelio kept it as %1.")
                : QStringLiteral("While Tomelio last ran, another program left a library cut short in place "
                                 "of yours; Tomelio kept it as %1."))
                                  .arg(*m_savedBeside);
        m_libraryNotice = m_libraryNotice ? found + QLatin1Char(' ') + *m_libraryNotice : found;
    } else if (kind == LibraryGuard::Kind::unreadable) {
        const QString unreadable
            = QStringLiteral("Tomelio kept a library file it could not read as %1.").arg(*m_savedBeside);
        m_libraryNotice = m_libraryNotice ? unreadable + QLatin1Char(' ') + *m_libraryNotice : unreadable;
    } else if (m_savedBeside) {
        const QString beside = QStringLiteral("When Tomelio last ran, it could not write your library in "
                                              "its place, so it saved it as %1.")
                                   .arg(*m_savedBeside);
        m_libraryNotice = m_libraryNotice ? beside + QLatin1Char(' ') + *m_libraryNotice : beside;
    }
    if (const auto& start = m_env.startNotice)
        m_libraryNotice = m_libraryNotice ? *start + QLatin1Char(' ') + *m_libraryNotice : *start;
    removeOrphans(readWhole);
    if (repair.changed || load.recounted || folded || m_unsaved || (load.result && !*load.result)) persist();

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
    const QString path = *m_savedBeside;
    m_answered.insert(path);
    // Nothing changes: the notice says why, and where both libraries are.
    auto notRestored = [&](const QString& why) {
        offer(std::nullopt, std::nullopt);
        offerNext();
        m_libraryNotice = QStringLiteral("Tomelio did not restore the library kept as %1: %2").arg(path, why);
        Q_EMIT libraryNoticeChanged();
    };
    if (!offerStillThere()) {
        m_libraryNotice = QStringLiteral("The library kept as %1 is no longer there, so there is nothing to "
                                         "restore; your library is unchanged.")
                              .arg(path);
        Q_EMIT libraryNoticeChanged();
        return std::unexpected(StoreError { StoreError::Kind::read, path });
    }
    bool onlyPart = false;
    auto loaded = m_store.loadBeside(path, &onlyPart);
    (void)recountOlder(m_store, loaded);
    if (!loaded || !*loaded) {
        const StoreError error = loaded ? StoreError { StoreError::Kind::read, path } : loaded.error();
        notRestored(error.message() + QStringLiteral(" Your library is unchanged."));
        return std::unexpected(error);
    }
    // The library shown now is kept before another takes its place, as it is on disk once its
    // last change is: in its place, where a second name can be given to it.
    const StateWriter::Result saved = finishSaving();
    auto kept = saved ? LibraryGuard::keepInPlace(m_store)
                      : std::expected<std::optional<QString>, StoreError>(std::unexpected(saved.error()));
    // What was kept must be the library shown: another program may have put its own in place since.
    if (kept && (*kept ? !m_onDisk->holdsOwn(**kept) : currentSummary().holdsAnything))
        kept = std::unexpected(StoreError { StoreError::Kind::preserve,
            QStringLiteral("another program changed %1 meanwhile").arg(m_store.stateURL()) });
    if (!kept) {
        const QString why = saved ? kept.error().detail : saved.error().message();
        const QString where = saved ? m_store.stateURL() : saved.error().savedAs;
        notRestored(QStringLiteral("the library shown now could not be kept aside first (%1). Your library "
                                   "stays as it is%2, and the other stays as %3; Tomelio offers it again "
                                   "when it next starts.")
                        .arg(why, where.isEmpty() ? QString() : QStringLiteral(", in %1").arg(where), path));
        return std::unexpected(kept.error());
    }
    // Offered back from the next start on, not in a round of offers it would never end.
    if (*kept) m_answered.insert(**kept);
    // A session in progress belongs to the library it was started in.
    setActive(std::nullopt);
    adopt(**loaded);
    if (onlyPart)
        m_store.replacesPartOf(path);
    else
        m_store.replacesBeside(path);
    offer(std::nullopt, std::nullopt);
    offerNext();
    m_libraryNotice = keptNotice();
    if (*kept) {
        const QString before
            = QStringLiteral("The library shown before was kept as %1; Tomelio offers it back "
                             "when it next starts, so this Restore can be undone.")
                  .arg(**kept);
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

bool SessionCoordinator::offerStillThere()
{
    if (!m_savedBeside) return false;
    if (QFileInfo(*m_savedBeside).isFile()) return true;
    m_answered.insert(*m_savedBeside);
    offer(std::nullopt, std::nullopt);
    offerNext();
    return false;
}

std::expected<QString, StoreError> SessionCoordinator::setSavedBesideAside()
{
    if (!m_savedBeside) return std::unexpected(StoreError { StoreError::Kind::read, {} });
    const auto kind = LibraryGuard::kindOf(*m_savedBeside);
    m_answered.insert(*m_savedBeside);
    auto moved = m_store.setBesideAside(*m_savedBeside);
    if (!moved) return moved;
    offer(std::nullopt, std::nullopt);
    offerNext();
    m_libraryNotice = (kind == LibraryGuard::Kind::found
            ? QStringLiteral("The library another program put in place of yours was kept as %1.")
            : kind == LibraryGuard::Kind::partial
            ? QStringLiteral("The library another program left cut short in place of yours was kept as %1.")
            : kind == LibraryGuard::Kind::unreadable
            ? QStringLiteral("The library file Tomelio could not read was kept as %1.")
            : kind == LibraryGuard::Kind::kept
            ? QStringLiteral("The library you had before a Restore was kept as %1.")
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
    for (const LoadedBook& entry : m_books)
        summary.progress.append({ entry.book.title, entry.book.currentPage });
    summary.completedDays = m_completedDays.size();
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

void SessionCoordinator::offerNext(std::optional<QString> first)
{
    using Next = std::optional<std::pair<QString, std::optional<LibrarySummary>>>;
    auto* watcher = new QFutureWatcher<Next>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Next next = watcher->result();
        watcher->deleteLater();
        if (!next || m_savedBeside || m_answered.contains(next->first)) return;
        if (QFileInfo::exists(next->first)) offer(next->first, next->second);
    });
    // Reads the files it compares, off the GUI thread.
    watcher->setFuture(QtConcurrent::run([store = m_store, answered = m_answered, first]() -> Next {
        // It holds the same bytes as the file in place until the next save replaces that.
        if (first)
            if (auto summary = LibrarySummary::of(*first); summary && summary->holdsAnything)
                return std::pair { *first, std::move(summary) };
        const std::optional<QString> path = LibraryGuard::nextWaiting(store, answered);
        if (!path) return std::nullopt;
        return std::pair { *path, LibrarySummary::of(*path) };
    }));
}

void SessionCoordinator::tellFound()
{
    const QList<LibraryGuard::Found> found = m_onDisk->takeFound();
    for (const LibraryGuard::Found& f : found) {
        const QString books = f.summary.bookCount();
        const QString held = f.summary.whole ? books : QStringLiteral("cut short, with %1 whole").arg(books);
        m_libraryNotice = QStringLiteral("Another program put a library in place of yours (%1, saved %2). "
                                         "Tomelio kept it as %3 and wrote your library back.")
                              .arg(held, QLocale().toString(f.summary.saved, QLocale::ShortFormat), f.path);
    }
    // The newest is offered; the copies before it from the same writer may be gone already.
    if (!found.isEmpty() && !offerStillThere() && !m_savedBeside)
        offer(found.back().path, found.back().summary);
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
