#include "app/scene/SessionListening.h"

#include "app/coordinator/SessionCoordinator.h"
#include "core/ProcessMemory.h"
#include "core/documents/PlainText.h"
#include "core/speech/SpeechChunker.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace {

const QString noTextReason = QStringLiteral("No readable text in this book.");

qint64 cleanedLength(const QString& text)
{
    return PlainText::characterCount(SpeechChunker::clean(text));
}

// Threads of their own for reading texts back: the GUI thread waits for the global pool whenever
// Qt spreads a drawing over it, and a long book's text takes seconds.
QThreadPool& textPool()
{
    static ProcessMemory::TrackedPool pool;
    return pool;
}

} // namespace

SessionListening::SessionListening(
    SessionCoordinator& coordinator, LiveSession& live, BookLookup book, qint64 bookTotal, QObject* parent)
    : QObject(parent)
    , m_coordinator(&coordinator)
    , m_live(&live)
    , m_book(std::move(book))
    , m_bookTotal(std::max<qint64>(bookTotal, 1))
    , m_spokenText(live.spokenText())
{
    // Read while the intro shows, so the controls know by the time they are shown.
    if (const LoadedBook* entry = m_book ? m_book() : nullptr) facts(*entry);
}

const SessionListening::TextFacts* SessionListening::facts(const LoadedBook& entry) const
{
    if (m_factsBook != entry.id()) {
        m_factsBook = entry.id();
        m_facts.reset();
        m_factsRead = {};
        if (entry.text.isEmpty()) {
            m_facts = TextFacts {};
        } else {
            // Passed on even once this is gone, for a position still to be aligned.
            m_factsRead = m_spokenText->of(entry.id(), entry.text, textPool())
                              .then(QCoreApplication::instance(),
                                  [self = QPointer(const_cast<SessionListening*>(this)), book = entry.id()](
                                      const TextFacts& facts) {
                                      if (self && self->m_factsBook == book) {
                                          self->m_facts = facts;
                                          Q_EMIT self->textRead();
                                      }
                                      return facts;
                                  });
        }
    }
    return m_facts ? &*m_facts : nullptr;
}

bool SessionListening::canSpeak() const
{
    const LoadedBook* entry = m_book();
    if (!entry) return false;
    if (const TextFacts* read = facts(*entry)) return read->speakable;
    // Until it is read back, a stored text is taken to hold something to read, as nearly all do.
    return true;
}

void SessionListening::configureSpeech()
{
    if (!m_live || !m_coordinator) return;
    ReadAloudController& controller = m_live->readAloud();
    // Both hold their targets weakly: the controller must never keep them alive.
    // The voice reads every page between two of its reports.
    controller.onProgress = [self = QPointer(this)](qint64 page) {
        if (!self || !self->m_live) return;
        self->m_live->trackAbsolutePage(page, self->m_voicePage.value_or(page));
        self->m_voicePage = page;
    };
    controller.onStopped = [coordinator = m_coordinator](const QUuid& id, qint64 offset) {
        if (coordinator) coordinator->saveAudioOffset(offset, id);
    };
}

namespace {

qint64 furtherOf(qint64 length, qint64 bookmarkPage, qint64 totalPages, qint64 saved)
{
    const qint64 bookmark = length >= 1 ? SpeechChunker::offsetFor(bookmarkPage, length, totalPages) : 0;
    return std::clamp<qint64>(std::max(bookmark, saved), 0, length);
}

} // namespace

qint64 SessionListening::resumeOffset(const LoadedBook& entry) const
{
    const qint64 saved = m_coordinator ? m_coordinator->audioOffset(entry.id()) : 0;
    return furtherOf(
        cleanedLength(entry.text.toString()), entry.book.currentPage, entry.book.totalPages, saved);
}

void SessionListening::setStarting(quint64 start)
{
    if (std::exchange(m_starting, start) != start) Q_EMIT startingChanged();
}

void SessionListening::startSpeaking()
{
    const LoadedBook* entry = m_book();
    if (!entry || !m_live || !m_coordinator || isStarting()) return;
    const quint64 start = ++m_starts;
    setStarting(start);
    // Once the reader has left the place listening would resume at, listening starts at what is
    // in front of it instead.
    std::optional<qint64> shown = m_live->shownPage();
    if (shown == m_listenedFrom)
        shown.reset();
    else
        m_listenedFrom = shown;
    if (!shown || !m_screenStart) return prepareStart(start, shown, std::nullopt);
    m_screenStart([self = QPointer(this), start, shown](std::optional<ScreenStart> screen) {
        if (self && start == self->m_starting) self->prepareStart(start, shown, std::move(screen));
    });
}

void SessionListening::prepareStart(
    quint64 start, std::optional<qint64> shown, std::optional<ScreenStart> screen)
{
    const LoadedBook* entry = m_book();
    if (!entry || !m_live || !m_coordinator) return setStarting(0);
    ReadAloudController& controller = m_live->readAloud();
    controller.setRate(m_coordinator->speechRate());
    controller.setVoice(m_coordinator->speechVoiceID());
    auto* watcher = new QFutureWatcher<ReadAloudController::Prepared>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
        [this, watcher, start, book = entry->id(), pages = entry->book.totalPages] {
            watcher->deleteLater();
            if (start != m_starting) return;
            // Played before the controls are told: they go from starting to playing at once.
            // With nothing left after the offset nothing starts, and the controls keep offering
            // to start.
            m_starting = 0;
            if (m_live && m_live->readAloud().play(watcher->result(), book, pages))
                m_voicePage = m_live->readAloud().currentPage();
            Q_EMIT startingChanged();
        });
    const auto prepare = [page = entry->book.currentPage, pages = entry->book.totalPages,
                             saved = m_coordinator->audioOffset(entry->id()), shown,
                             screen = std::move(screen)](const TextFacts& facts) {
        ProcessMemory::reachThisThread();
        auto text = facts.cleaned ? facts.cleaned : std::make_shared<const SpeechChunker::Text>();
        const qint64 length = text->length();
        qint64 from = furtherOf(length, page, pages, saved);
        if (screen) {
            // The place the pages give the screen, made exact by where its text stands near it:
            // the first sentence that starts at or after the first line wholly on screen.
            const auto near = qint64(screen->share * double(length));
            from = std::clamp<qint64>(text->find(screen->text, near).value_or(near), 0, length);
        } else if (shown && length >= 1) {
            from = std::clamp<qint64>(SpeechChunker::offsetFor(*shown, length, pages), 0, length);
        }
        return ReadAloudController::prepare(text, from);
    };
    // Only what is spoken first is cut here; the text was cleaned while the intro showed, and a
    // Play before that is done waits for it.
    if (const TextFacts* read = facts(*entry))
        watcher->setFuture(QtConcurrent::run(&textPool(), prepare, *read));
    else
        watcher->setFuture(m_factsRead.then(&textPool(), prepare));
}

void SessionListening::toggleSpeech()
{
    if (!m_live) return;
    ReadAloudController& controller = m_live->readAloud();
    switch (controller.state().playback) {
    case ReadAloudState::Playback::stopped:
        startSpeaking();
        break;
    case ReadAloudState::Playback::playing:
        controller.pause();
        break;
    case ReadAloudState::Playback::paused:
        controller.resume();
        break;
    }
}

void SessionListening::stopSpeaking()
{
    setStarting(0);
    if (m_live) m_live->readAloud().stop();
}

void SessionListening::cycleSpeechRate()
{
    if (!m_live) return;
    m_live->readAloud().cycleRate();
    if (m_coordinator) m_coordinator->setSpeechRate(m_live->readAloud().state().rate);
}

void SessionListening::alignAudioToBookmark()
{
    const LoadedBook* entry = m_book();
    if (!entry || !m_coordinator) return;
    const auto save = [coordinator = m_coordinator, book = entry->id(), page = entry->book.currentPage,
                          pages = entry->book.totalPages](const TextFacts& facts) {
        if (!coordinator || facts.cleanedLength() <= 0) return;
        coordinator->saveAudioOffset(SpeechChunker::offsetFor(page, facts.cleanedLength(), pages), book);
    };
    if (const TextFacts* read = facts(*entry)) return save(*read);
    // The screen may be gone by then; the coordinator stays.
    m_factsRead = m_factsRead.then(m_coordinator.data(), [save](const TextFacts& facts) {
        save(facts);
        return facts;
    });
}

QString SessionListening::listenPosition() const
{
    if (!m_live) return {};
    const ReadAloudController& controller = m_live->readAloud();
    const qint64 page = std::min(controller.currentPage() + 1, m_bookTotal);
    switch (controller.state().playback) {
    case ReadAloudState::Playback::stopped:
        if (isStarting()) return ReadAloudBar::startingName + u'\u2026';
        if (!canSpeak()) return QStringLiteral("No readable text");
        switch (controller.notice()) {
        case ReadAloudController::Notice::noSoundOutput:
            return QStringLiteral("No sound output \u00B7 Listening starts when one is connected");
        case ReadAloudController::Notice::endOfBook:
            return QStringLiteral("Read to the end of the book");
        case ReadAloudController::Notice::none:
            break;
        }
        return QStringLiteral("Listen to this section");
    case ReadAloudState::Playback::playing:
        return QStringLiteral("Listening \u00B7 Page %1 of %2").arg(page).arg(m_bookTotal);
    case ReadAloudState::Playback::paused:
        return QStringLiteral("Paused \u00B7 Page %1 of %2").arg(page).arg(m_bookTotal);
    }
    return {};
}

QList<RailItem> SessionListening::listenGroup()
{
    if (!m_live) return {};
    const QPointer<SessionListening> self(this);
    const auto toggle = [self] {
        if (self) self->toggleSpeech();
    };
    const ReadAloudState& state = m_live->readAloud().state();
    if (state.playback == ReadAloudState::Playback::stopped && isStarting())
        return { RailItem { QStringLiteral("listen"), QStringLiteral("ellipsis"), ReadAloudBar::startingName,
            false, std::nullopt, toggle } };
    if (state.playback == ReadAloudState::Playback::stopped)
        return { RailItem { QStringLiteral("listen"), QStringLiteral("speaker.wave.2"),
            QStringLiteral("Read aloud"), !canSpeak(), noTextReason, toggle } };
    const bool playing = state.isPlaying();
    // Named for assistive technology as the read-aloud bar names the same controls.
    RailItem playPause { QStringLiteral("listen"),
        playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
        playing ? QStringLiteral("Pause read-aloud") : QStringLiteral("Resume read-aloud"), false,
        std::nullopt, toggle };
    if (playing) playPause.accessibleName = ReadAloudBar::pauseName;
    return {
        playPause,
        RailItem { QStringLiteral("listen-stop"), QStringLiteral("stop.fill"), QStringLiteral("Stop"), false,
            std::nullopt,
            [live = m_live] {
                if (live) live->readAloud().stop();
            },
            ReadAloudBar::stopName },
        RailItem { QStringLiteral("listen-rate"), QStringLiteral("speedometer"),
            QStringLiteral("Rate ") + state.rateLabel(), false, std::nullopt,
            [self] {
                if (self) self->cycleSpeechRate();
            },
            ReadAloudBar::rateName(state.rateLabel()) },
    };
}

ReadAloudBar::Values SessionListening::barValues() const
{
    if (!m_live) return {};
    const ReadAloudState& state = m_live->readAloud().state();
    const bool speakable = canSpeak();
    return { state.isPlaying(), state.playback == ReadAloudState::Playback::paused, speakable,
        speakable ? std::nullopt : std::optional<QString>(noTextReason), state.rateLabel(), listenPosition(),
        isStarting() };
}

void SessionListening::connectBar(ReadAloudBar& bar)
{
    const QPointer<SessionListening> self(this);
    bar.onPlayPause = [self] {
        if (self) self->toggleSpeech();
    };
    bar.onStop = [self] {
        if (self) self->stopSpeaking();
    };
    bar.onCycleRate = [self] {
        if (self) self->cycleSpeechRate();
    };
}
