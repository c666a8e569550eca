#pragma once
// The single source of truth on the GUI thread: the library, schedule, goal, reading record and
// read-aloud settings, the scheduler, and the session in progress. Every change of stored state
// is saved whole at once.
#include "app/coordinator/LiveSession.h"
#include "app/coordinator/LoadedBook.h"
#include "app/coordinator/ReminderScheduling.h"
#include "app/coordinator/StateWriter.h"
#include "core/model/Calendar.h"
#include "core/model/DailySchedule.h"
#include "core/model/FileStamp.h"
#include "core/model/ImportError.h"
#include "core/model/LibraryGuard.h"
#include "core/model/LibraryStore.h"
#include "core/model/OnboardingState.h"
#include "core/model/SessionRecord.h"
#include "core/web/ArticleFetching.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <variant>

class SessionCoordinator : public QObject {
    Q_OBJECT
public:
    // What the coordinator needs of the world; tests replace any of it.
    struct Environment {
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<Calendar()> calendar = [] { return Calendar::current(); };
        // The user defaults; the coordinator does not own them.
        QSettings* defaults = nullptr;
        ReminderScheduling* reminder = nullptr;
        // Makes each session's read-aloud controller; by default one on the routing engine.
        std::function<std::unique_ptr<ReadAloudController>()> makeReadAloud;
        // Emits a signal without arguments after the system wakes from sleep.
        QObject* wakeSource = nullptr;
        const char* wakeSignal = nullptr;
        // Off in tests, which drive tick() themselves.
        bool startScheduler = true;
        // The scheduler's repeating tick.
        std::chrono::milliseconds tickInterval = std::chrono::seconds(10);
        // While a session runs, the time and pages it has read so far are saved this often, so an
        // end of the process that leaves no time to save loses no more than this of it.
        std::chrono::milliseconds sessionKeepInterval = std::chrono::minutes(1);
        // How a saved state reaches the disk, on the writer thread; the store's own save when empty.
        StateWriter::Write writeState;
        // While the last save failed it is tried again after this delay, then after twice as
        // long each time, up to a minute.
        std::chrono::milliseconds retryDelay = std::chrono::seconds(2);
        // Reads the state file on a worker thread: until `loaded` the coordinator holds the
        // defaults, saves nothing and its scheduler does not run.
        bool loadInBackground = false;
        // The state file and its folder are watched while the app runs: when another program
        // changes, replaces or removes the file, the library is written again this long after.
        // While it goes on changing it, each write-back waits twice as long as the one before, up
        // to `longestWriteBackDelay`. None: not watched, and only a quit writes it again.
        std::optional<std::chrono::milliseconds> writeBackDelay = std::chrono::milliseconds(500);
        std::chrono::milliseconds longestWriteBackDelay = std::chrono::minutes(1);
        // A line the library shows from start-up on, before any other: how the last run ended.
        std::optional<QString> startNotice;
    };

    enum class FireActionError { noActiveSession };

    struct Header {
        double fraction = 0;
        QString counter;
        QString goalTitle;
        qint64 slice = 1;
    };

    SessionCoordinator(LibraryStore store, Environment environment, QObject* parent = nullptr);
    ~SessionCoordinator() override;

    // Hands a snapshot of the whole state to the writer thread. A failed save keeps the last good
    // file and says so in the library notice until a save succeeds; it is tried again on a
    // growing delay, by the next change and at quit.
    void persist();
    // Hands over a change not handed over yet, then blocks until the last state is written,
    // trying a failed one once more; whether the state in memory is now on disk. With nothing new,
    // the last save written and the file still the one the app last wrote or read, it writes
    // nothing. Quitting and tear-down go through here.
    StateWriter::Result finishSaving();
    // The process ends: the imports in progress stop and leave nothing, and the state is written
    // as finishSaving() does. Every quit passes here.
    void endOfProcess();
    // A session whose goal is met counts as done when the app ends before Done, as Done would
    // have counted it. Every way the app ends passes here.
    void completeMetGoal();
    // A library waiting to be offered back, neither restored nor set aside since: written beside
    // the state file by an earlier run that could not write it in place, found at start-up, or
    // one another program put in the state file's place, kept aside before the app wrote its own, or
    // the one a Restore replaced, from the start after it.
    const std::optional<QString>& savedBeside() const { return m_savedBeside; }
    // What that library holds; nothing when it cannot be read.
    const std::optional<LibrarySummary>& savedBesideSummary() const { return m_savedBesideSummary; }
    // What the library shown now holds, to set beside it.
    LibrarySummary currentSummary() const;
    // Makes that library the one shown and saved, in place of the one shown now, which is kept
    // aside under a dated name first and offered back from the next start on; its file goes once
    // the library is written in place. Where the library shown now cannot be kept (it is not
    // saved in its place, or its folder takes no new name), nothing changes and the notice says
    // why and where each library is.
    std::expected<void, StoreError> restoreSavedBeside();
    // Whether the library offered is still there to restore; when it is gone it is offered no
    // more, and the next one waiting is.
    bool offerStillThere();
    // Keeps the library loaded, and moves that file out of the way of later starts; where it is.
    std::expected<QString, StoreError> setSavedBesideAside();
    // What a quit loses now that the last save failed: every change since the last good save, or
    // the whole library when the state file is no longer the one the app last wrote or read.
    QString whatQuittingLoses() const;
    // Whether the state file holds the library the app last wrote or read.
    bool libraryOnDisk() const;
    // Whether a save is being written or waits to be.
    bool isSaving() const { return m_writer && !m_writer->isIdle(); }
    // Whether the stored state has been read (or found missing or unreadable).
    bool isLoaded() const { return m_writer != nullptr; }
    // Start-up's removal of what unfinished imports left behind, which runs in the background
    // once the state is in; finished before that and when there was nothing to remove.
    QFuture<void> libraryCleanUp() const { return m_cleanUp; }

    // Scheduler.
    void tick(const QDateTime& now);

    // Sessions.
    // The library's notice when a session is asked for and every book is finished.
    static const QString everyBookFinished;
    void fireTest();
    void fireBook(qint64 index, const QDateTime& now);
    // `readOn`: the page from which the session's reading goes on without skipping a word; when
    // given, the bookmark moves there, never back, whatever the pages visited.
    void completeActive(
        std::optional<double> elapsed, qint64 pagesVisited, std::optional<qint64> readOn = std::nullopt);
    std::expected<void, std::variant<FireActionError, PostponeError>> postponeActive(
        const QDateTime& to, const QDateTime& now);
    // Whether postponeActive would accept the time, without changing anything: the screen keeps the
    // pages read only for a postpone that will go through, so a refused one counts nothing twice.
    std::expected<void, std::variant<FireActionError, PostponeError>> checkPostpone(
        const QDateTime& to, const QDateTime& now) const;
    void preservePartialProgress(const ActiveFiring& firing, qint64 furthestRelPage);
    // Moves the firing's bookmark to `readOn` (the page its reading goes on from), never back.
    void keepReadOnPage(const ActiveFiring& firing, qint64 readOn);
    qint64 switchableBooks() const;
    void switchToNextBook();
    Header header(const ActiveFiring& firing) const;

    // Settings.
    void applyOnboarding(const OnboardingState& answers, const QDateTime& now);
    void setFrequency(ReadingFrequency frequency, const QDateTime& now);
    void setFirstTime(qint64 hour, qint64 minute, const QDateTime& now);
    void setSecondTime(qint64 hour, qint64 minute, const QDateTime& now);
    void setNextTime(const QDateTime& date, const QDateTime& now);
    void clearNextOverride(const QDateTime& now);
    void setGoal(const ReadingGoal& goal, const QDateTime& now);
    void settingsChanged(const QDateTime& now);
    void setProfileName(const QString& name);

    // Library operations and listening positions.
    std::optional<QString> fileURL(const Book& book) const;
    QString coverURL(const QUuid& id) const;
    std::optional<QByteArray> coverData(const Book& book) const;
    void removeBook(qint64 index);
    void resetProgress(qint64 index);
    void markCompleted(qint64 index);
    void saveAudioOffset(qint64 offset, const QUuid& id);
    qint64 audioOffset(const QUuid& id) const;
    void clearAudioOffset(const QUuid& id);
    void setSpeechRate(double rate);
    void setSpeechVoice(const std::optional<QString>& identifier);

    // File import: the file is copied into the library folder, read, checked against the
    // library, appended and saved; then its cover and (EPUB) unpacked folder are written.
    QCoro::Task<std::expected<LoadedBook, ImportError>> importBook(const QString& source,
        std::optional<QString> title = std::nullopt, std::optional<QString> author = std::nullopt,
        std::optional<QByteArray> coverData = std::nullopt);
    // Copying, reading and unpacking run off the GUI thread; the duplicate check and the append
    // run on it, against the library as it is then.
    QCoro::Task<std::expected<LoadedBook, ImportError>> importEPUB(QString source,
        std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData);
    QCoro::Task<std::expected<LoadedBook, ImportError>> importDOCX(
        QString source, std::optional<QByteArray> coverData);
    QCoro::Task<std::expected<LoadedBook, ImportError>> importPDF(QString source,
        std::optional<QString> title, std::optional<QString> author, std::optional<QByteArray> coverData);
    std::expected<void, LibraryImportError> ensureNotDuplicate(const QString& title,
        const std::optional<QString>& author, BookFormat format, const std::optional<QString>& hash) const;
    // Stops every file import in progress: each ends soon with a cancellation and leaves nothing
    // behind. Quitting and tear-down do it too.
    void cancelImports();
    // Saves a web article from a typed link; refuses one the library holds before and after
    // fetching it.
    QCoro::Task<std::expected<LoadedBook, ImportError>> importArticle(
        QString typed, ArticleFetching& fetcher);

    // The library copy of a book being imported: its name, and where its bytes go until it is kept.
    struct Reservation {
        QString copy;
        QString partial;
    };
    // Lets an import's names go.
    void release(const Reservation& names);

    // The unpacked EPUB folder, rebuilt from the library file when it is missing.
    std::optional<QString> ensureEpubBundle(const Book& book) const;

    // The library folder: "Library" in the store's folder, created on every read.
    QString libraryDir() const;
    QString epubBundleDir(const QUuid& id) const;
    QString uniqueDestination(const QString& fileName) const;

    // Observed state.
    const LibraryStore& store() const { return m_store; }
    bool onboarded() const { return m_onboarded; }
    void setOnboarded(bool onboarded);
    const QString& profileName() const { return m_profileName; }
    const QList<LoadedBook>& books() const { return m_books; }
    const std::optional<ActiveFiring>& active() const { return m_active; }
    // Clearing it also drops the live session.
    void setActive(std::optional<ActiveFiring> active);
    LiveSession* liveSession() const { return m_liveSession; }
    const DailySchedule& schedule() const { return m_schedule; }
    void setSchedule(const DailySchedule& schedule);
    const ReadingGoal& goal() const { return m_goal; }
    const QList<QDateTime>& completedDays() const { return m_completedDays; }
    double totalSeconds() const { return m_totalSeconds; }
    const std::optional<QString>& missedBanner() const { return m_missedBanner; }
    // A failed save's notice stands above any other until a save succeeds.
    std::optional<QString> libraryNotice() const
    {
        return m_saveFailureNotice ? m_saveFailureNotice : m_libraryNotice;
    }
    // Clearing it while the last save failed tries that save again instead.
    void setLibraryNotice(const std::optional<QString>& notice);
    const QMap<QString, qint64>& audioOffsets() const { return m_audioOffsets; }
    double speechRate() const { return m_speechRate; }
    const std::optional<QString>& speechVoiceID() const { return m_speechVoiceID; }

    std::unique_ptr<ReadAloudController> makeReadAloud() const;

Q_SIGNALS:
    // The stored state read in the background is in.
    void loaded();
    void onboardedChanged();
    void profileNameChanged();
    void booksChanged();
    void activeChanged();
    void liveSessionChanged();
    void scheduleChanged();
    void goalChanged();
    void completedDaysChanged();
    void totalSecondsChanged();
    void missedBannerChanged();
    void libraryNoticeChanged();
    void audioOffsetsChanged();
    void speechRateChanged();
    void speechVoiceIDChanged();
    // A session was asked for (Read now or the schedule) and every book is finished.
    void nothingToRead();
    // Another library is waiting to be offered, or none is any more.
    void savedBesideChanged();

private Q_SLOTS:
    void onWake();

private:
    struct StartUpLoad {
        LibraryStore store;
        std::expected<std::optional<PersistedState>, StoreError> result;
        // The file as it was just before it was read.
        std::optional<FileStamp> stamp;
        // A state an earlier run wrote beside the file, and what it holds.
        std::optional<QString> beside;
        std::optional<LibrarySummary> besideSummary;
        // Counts made by an older rule were made again, to be saved.
        bool recounted = false;
    };
    void finishStartUp(StartUpLoad load);
    // Takes every stored field of a state read whole.
    void adopt(PersistedState& state);
    // Watches the state file as it now stands, and its folder.
    void watchStateFile();
    // Writes the library again when the state file is no longer the one the app last wrote or
    // read; a save in progress is let finish first.
    void checkStateFile();
    // Hands the state to the writer, which writes it only when the file no longer holds it.
    void writeBack();
    void handOver(bool writeBack);
    // Tells the user of the libraries the writer kept aside, and offers the first.
    void tellFound();
    void offer(std::optional<QString> path, std::optional<LibrarySummary> summary);
    // Once an offer is answered: offers the next library waiting, if any, once it is read; or
    // `first`, when anything of it can be restored.
    void offerNext(std::optional<QString> first = std::nullopt);
    // Moves a state file that could not be read out of the way and tells the user where it is;
    // that name, when it was kept under one.
    std::optional<QString> keepUnreadableAside();
    // What to tell the user about what was loaded but cannot be shown; nothing when all can.
    std::optional<QString> keptNotice() const;
    // Tells the user of texts a save found lost.
    void tellLostTexts();

    QDateTime now() const { return m_env.clock(); }
    Calendar calendar() const { return m_env.calendar(); }
    bool isBookIndex(qint64 index) const { return index >= 0 && index < m_books.size(); }
    // The book's copy in the library folder, only when its stored name is a plain file name.
    std::optional<QString> libraryFilePath(const Book& book) const;
    // The content hash of a file's bytes; none when it cannot be read whole.
    static std::optional<QString> contentHashOf(const QString& path);

    void setLiveSession(LiveSession* session);
    // What the running session has read and not yet counted in the library: where the bookmark
    // goes to keep its pages and the seconds it has lasted. Every save holds it, as if the
    // session had been put off then.
    struct SessionSoFar {
        qint64 bookIndex = -1;
        qint64 bookmark = 0;
        double seconds = 0;
    };
    std::optional<SessionSoFar> sessionSoFar() const;
    // Whether the session has read more than the last save holds.
    bool sessionMoved() const;
    // What the running session adds to the library, as the record kept beside the state file
    // says it; none without a session.
    std::optional<SessionRecord> sessionRecord();
    // Each keeping interval: what the session added since the last save or record goes to disk,
    // in a record beside the state file rather than the whole library.
    void keepSessionGoing();
    QString sessionRecordPath() const { return SessionRecord::pathBeside(m_store.stateURL()); }
    // Counts what the running session has read in the library, for a session that ends other
    // than by Done; nothing is counted twice.
    void keepSessionSoFar();
    void startSession(qint64 index, const QDateTime& now);
    void fire(const QDateTime& now);
    // Takes back the every-book-finished notice once there is a book to read again.
    void dropFinishedNotice();
    void arm(const QDateTime& now);
    void scheduleReminder();
    void finishScheduleChange(const QDateTime& now);
    void writeDefault(const QString& key, const QVariant& value);
    void removeAudioOffset(const QUuid& id);

    // Claims a free name in the library folder for a picked file, and a hidden one to fill first.
    std::expected<Reservation, ImportError> reserveCopy(const QString& source);
    // Gives the filled copy its name.
    static bool keepCopy(const Reservation& names);
    // Off the GUI thread: the picked file, once its first bytes show it is a `format` file, into
    // the claimed name; their content hash.
    static std::expected<std::optional<QString>, ImportError> fillCopy(
        const QString& source, BookFormat format, const QString& copy);
    void savedWith(const StateWriter::Result& result);
    std::expected<void, LibraryImportError> ensureArticleIsNew(const QUrl& url) const;
    LoadedBook& appendImported(Book book, QString text, QString html);

    // Start-up repair: drops books already in the library twice; returns how many, and whether
    // the library changed at all (a content hash filled in counts).
    struct Repair {
        qint64 removed = 0;
        bool changed = false;
    };
    Repair dedupeExistingBooks();
    // Start-up: removes what an unfinished import left in the library folder, never a file that
    // any library file, read or not, may name.
    void removeOrphans(bool readWhole);
    // How the hidden folder a copy is filled in is named in the library folder.
    static QString partialCopyPrefix();
    // When `info` is the file that holds a copy's name while it is filled in, the name of that
    // hidden folder, which it holds: so no file of the user's is taken for one.
    static std::optional<QString> placeholderMark(const QFileInfo& info);
    // Whether `name` is one an import gives the hidden folder it fills a copy in.
    static bool isPartialCopyFolderName(const QString& name);
    // Quit: removes what the imports still running hold, as they will not finish.
    void removeUnfinishedCopies();

    LibraryStore m_store;
    Environment m_env;
    bool m_onboarded = false;
    QString m_profileName;
    QList<LoadedBook> m_books;
    std::optional<ActiveFiring> m_active;
    LiveSession* m_liveSession = nullptr;
    // What the live session read is in the library already: it was completed or has ended.
    bool m_sessionCounted = false;
    QTimer m_keepSession;
    std::optional<SessionSoFar> m_savedSoFar;
    // What the last save or session record holds of the running session.
    std::optional<SessionRecord> m_recorded;
    // A session was fired since the last save: its record carries the firing until one.
    bool m_firingUnsaved = false;
    DailySchedule m_schedule;
    ReadingGoal m_goal = ReadingGoal::defaultGoal();
    QList<QDateTime> m_completedDays;
    double m_totalSeconds = 0;
    std::optional<QString> m_missedBanner;
    std::optional<QString> m_libraryNotice;
    QMap<QString, qint64> m_audioOffsets;
    double m_speechRate = 1.0;
    std::optional<QString> m_speechVoiceID;
    // What the stored state holds that this version cannot read, written back with every save;
    // a setting until the user sets it.
    QList<KeptEntry> m_keptBooks;
    QMap<QString, QByteArray> m_keptSettings;
    // Books whose text was lost, once the user has been told.
    QSet<QUuid> m_toldLost;
    QTimer m_timer;
    // A change of stored state has been announced since the last persist().
    bool m_unsaved = false;
    std::optional<QString> m_saveFailureNotice;
    QTimer m_retry;
    std::chrono::milliseconds m_retryDelay;
    std::unique_ptr<StateWriter> m_writer;
    std::shared_ptr<LibraryGuard> m_onDisk = std::make_shared<LibraryGuard>();
    // The libraries offered in this run and answered, and those its Restores kept: each is offered
    // at most once a run, so answering offers comes to an end.
    QSet<QString> m_answered;
    std::optional<QString> m_savedBeside;
    std::optional<LibrarySummary> m_savedBesideSummary;
    QFileSystemWatcher* m_stateWatch = nullptr;
    // The folder watched, by which it is known: another one at its path is watched anew.
    std::optional<FileStamp> m_watchedFolder;
    QTimer m_stateCheck;
    // The wait before the next write-back, and since when the file was last written back.
    std::chrono::milliseconds m_writeBackDelay {};
    QElapsedTimer m_sinceWriteBack;
    // The state file changed while a save was being written.
    bool m_checkAfterSave = false;
    // Raised to stop the file imports running now.
    using ImportStop = std::shared_ptr<std::atomic<bool>>;
    ImportStop m_importStop = std::make_shared<std::atomic<bool>>(false);
    // Cancels the downloads of the article imports running now.
    net::Cancellation m_articleCancel;
    QFuture<void> m_cleanUp = QtFuture::makeReadyFuture();
    // The library folder's names that imports in progress hold.
    QSet<QString> m_claimed;
};
