#include "features/readaloud/ReadAloudController.h"

#include "core/speech/SpeechChunker.h"
#include "speech/PulseAudioOutput.h"
#include "speech/RoutingSpeechEngine.h"

#include <QPointer>

ReadAloudController::ReadAloudController(std::unique_ptr<SpeechEngine> engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine ? std::move(engine) : std::make_unique<RoutingSpeechEngine>())
{
    soundOutputAvailable
        = [this](std::function<void(bool)> answer) { PulseAudioOutput::probe(this, std::move(answer)); };
    m_soundPoll.setSingleShot(true);
    m_soundPoll.setInterval(firstRetry);
    connect(&m_soundPoll, &QTimer::timeout, this, &ReadAloudController::retryWhenSoundAppears);
}

ReadAloudController::~ReadAloudController() = default;

template <typename Change> void ReadAloudController::changeState(Change&& change)
{
    const ReadAloudState before = m_state;
    change(m_state);
    if (m_state != before) Q_EMIT stateChanged();
}

void ReadAloudController::foldFurthest()
{
    changeState([this](ReadAloudState& state) { state.advance(m_lastAbsolute); });
}

qint64 ReadAloudController::furthestPage() const
{
    return SpeechChunker::pageFor(m_lastAbsolute, m_totalChars, m_totalPages);
}

void ReadAloudController::setCurrentPage(qint64 page)
{
    if (page == m_currentPage) return;
    m_currentPage = page;
    Q_EMIT currentPageChanged();
}

void ReadAloudController::updatePage()
{
    const qint64 page = furthestPage();
    if (page == m_currentPage) return;
    setCurrentPage(page);
    if (onProgress) onProgress(page);
}

namespace {

// Speech starts at the first sentence from `offset`. Where the sentence holding the place runs on
// for longer than a chunk before the next one (a text without full stops, say), at the word there
// instead, rather than skip all that or find nothing left; the tail of a short last sentence is
// still taken as read.
SpeechChunker::Text::Cut chunksToSpeak(const SpeechChunker::Text& text, qint64 offset)
{
    constexpr qint64 target = SpeechChunker::targetChunkLength;
    constexpr qsizetype enough = ReadAloudController::chunksAtOnce;
    SpeechChunker::Text::Cut cut = text.chunks(offset, target, enough);
    const qint64 skipTo = cut.chunks.isEmpty() ? text.length() : cut.chunks.first().startOffset;
    if (skipTo - offset > target) {
        SpeechChunker::Text::Cut fromWord = text.chunksFromWord(offset, target, enough);
        if (!fromWord.chunks.isEmpty()) return fromWord;
    }
    return cut;
}

} // namespace

ReadAloudController::Prepared ReadAloudController::prepare(
    std::shared_ptr<const SpeechChunker::Text> text, qint64 fromOffset)
{
    Prepared prepared;
    prepared.first = chunksToSpeak(*text, fromOffset);
    prepared.text = std::move(text);
    prepared.fromOffset = fromOffset;
    return prepared;
}

ReadAloudController::Prepared ReadAloudController::prepare(const QString& fullText, qint64 fromOffset)
{
    return prepare(std::make_shared<const SpeechChunker::Text>(fullText), fromOffset);
}

bool ReadAloudController::play(
    const QString& fullText, const QUuid& bookID, qint64 fromOffset, qint64 totalPages)
{
    return play(prepare(fullText, fromOffset), bookID, totalPages);
}

bool ReadAloudController::play(const Prepared& prepared, const QUuid& bookID, qint64 totalPages)
{
    if (prepared.first.chunks.isEmpty()) {
        // Nothing is left after the offset: the book was read to its end (or holds no words).
        if (!m_state.isActive() && prepared.text && prepared.text->length() > 0) setNotice(Notice::endOfBook);
        return false;
    }
    m_retrying = false;
    speak(prepared.first, prepared.text, bookID, prepared.fromOffset, totalPages);
    return true;
}

void ReadAloudController::speak(const SpeechChunker::Text::Cut& cut,
    std::shared_ptr<const SpeechChunker::Text> text, const QUuid& bookID, qint64 fromOffset,
    qint64 totalPages)
{
    m_soundPoll.stop();
    ++m_soundQuestion;
    setNotice(Notice::none);
    // Set before speaking: a report may arrive before speak() returns.
    m_engine->setDelegate(this);
    m_text = std::move(text);
    m_totalChars = m_text->length();
    m_totalPages = std::max<qint64>(totalPages, 1);
    m_lastAbsolute = std::clamp<qint64>(fromOffset, 0, m_totalChars);
    // The starting page is where the user already is: no progress report for it.
    setCurrentPage(furthestPage());
    changeState([&](ReadAloudState& state) { state.start(bookID, m_lastAbsolute); });
    // A run still live is replaced without a report, so it makes no stop of its own.
    runChunks(cut);
}

void ReadAloudController::runChunks(const SpeechChunker::Text::Cut& cut)
{
    m_given = cut.chunks.size();
    m_next = cut.next;
    m_engine->speak(cut.chunks, m_state.rate, m_state.voiceIdentifier);
}

void ReadAloudController::topUp(qsizetype finishedChunk)
{
    if (m_next < 0 || !m_text || m_given - (finishedChunk + 1) > chunksAhead) return;
    const SpeechChunker::Text::Cut more
        = m_text->chunks(m_next, SpeechChunker::targetChunkLength, chunksAtOnce);
    m_next = more.next;
    if (more.chunks.isEmpty()) return;
    m_given += more.chunks.size();
    m_engine->append(more.chunks);
}

void ReadAloudController::pause()
{
    if (m_state.playback != ReadAloudState::Playback::playing) return;
    changeState([this](ReadAloudState& state) {
        state.advance(m_lastAbsolute);
        state.pause();
    });
    m_engine->pause();
}

void ReadAloudController::resume()
{
    if (m_state.playback != ReadAloudState::Playback::paused) return;
    m_retrying = false;
    changeState([](ReadAloudState& state) { state.resume(); });
    m_engine->resume();
}

void ReadAloudController::stop()
{
    if (!m_state.isActive()) return;
    m_engine->stop();
    finishStopped();
}

void ReadAloudController::finishStopped()
{
    foldFurthest();
    const std::optional<QUuid> book = m_state.bookID;
    const qint64 offset = m_state.offset;
    changeState([](ReadAloudState& state) { state.stop(); });
    if (book && onStopped) onStopped(*book, offset);
}

void ReadAloudController::setRate(double rate)
{
    changeState([rate](ReadAloudState& state) { state.setRate(rate); });
    restartIfActive();
}

void ReadAloudController::cycleRate()
{
    changeState([](ReadAloudState& state) { state.cycleRate(); });
    restartIfActive();
}

void ReadAloudController::setVoice(const std::optional<QString>& identifier)
{
    changeState([&identifier](ReadAloudState& state) { state.setVoice(identifier); });
    restartIfActive();
}

void ReadAloudController::restartIfActive()
{
    if (!m_state.isActive()) return;
    const bool paused = m_state.playback == ReadAloudState::Playback::paused;
    if (!m_text || m_lastAbsolute >= m_totalChars) return;
    // Speech starts again at the first sentence from the furthest character (or the word there);
    // with none left the run under way goes on at its old settings.
    const SpeechChunker::Text::Cut cut = chunksToSpeak(*m_text, m_lastAbsolute);
    if (cut.chunks.isEmpty()) return;
    runChunks(cut);
    if (paused) m_engine->pause();
}

void ReadAloudController::setNotice(Notice notice)
{
    if (notice == m_notice) return;
    m_notice = notice;
    Q_EMIT stateChanged();
}

void ReadAloudController::engineFoundNoSoundOutput(SpeechEngine&)
{
    // The place is the word that was playing; the cancelled reports that follow stop playback
    // and store it.
    foldFurthest();
    // A retry that found no output again waits longer each time, and keeps the playback the
    // sound went away in.
    const bool retryFailed = std::exchange(m_retrying, false);
    if (!retryFailed) m_resumePaused = m_state.playback == ReadAloudState::Playback::paused;
    m_soundPoll.setInterval(retryFailed ? std::min(m_soundPoll.interval() * 2, lastRetry) : firstRetry);
    setNotice(Notice::noSoundOutput);
    m_soundPoll.start();
}

bool ReadAloudController::waitingForSound() const
{
    return m_notice == Notice::noSoundOutput && !m_state.isActive() && m_state.bookID;
}

void ReadAloudController::retryWhenSoundAppears()
{
    if (!waitingForSound()) return;
    const quint64 question = ++m_soundQuestion;
    soundOutputAvailable([this, self = QPointer<ReadAloudController>(this), question](bool available) {
        if (self && question == m_soundQuestion) soundOutputAnswered(available);
    });
}

void ReadAloudController::soundOutputAnswered(bool available)
{
    // The user played or stopped meanwhile.
    if (!waitingForSound()) return;
    if (!available) {
        m_soundPoll.setInterval(std::min(m_soundPoll.interval() * 2, lastRetry));
        m_soundPoll.start();
        return;
    }
    // Listening goes on at the word where the sound went, held again when it was paused.
    const SpeechChunker::Text::Cut cut = m_text
        ? m_text->chunksFromWord(m_state.offset, SpeechChunker::targetChunkLength, chunksAtOnce)
        : SpeechChunker::Text::Cut();
    if (cut.chunks.isEmpty()) {
        setNotice(Notice::none);
        return;
    }
    const bool paused = m_resumePaused;
    m_retrying = true;
    speak(cut, m_text, *m_state.bookID, m_state.offset, m_totalPages);
    if (paused) pause();
}

void ReadAloudController::engineDidSpeakRange(
    SpeechEngine&, SpeechRange, const SpeechChunk&, qsizetype, qsizetype absoluteOffset)
{
    m_retrying = false; // sound is coming out
    m_lastAbsolute = std::max<qint64>(m_lastAbsolute, absoluteOffset);
    if (furthestPage() == m_currentPage) return;
    foldFurthest();
    updatePage();
}

void ReadAloudController::engineDidFinishChunk(
    SpeechEngine&, const SpeechChunk& chunk, qsizetype chunkIndex, bool cancelled)
{
    if (cancelled) {
        // Playback already ended tells nobody twice.
        if (!m_state.isActive()) return;
        finishStopped();
        if (onFinishedAll) onFinishedAll(true);
        return;
    }
    m_lastAbsolute = std::max<qint64>(m_lastAbsolute, chunk.endOffset);
    foldFurthest();
    updatePage();
    if (m_state.isActive()) topUp(chunkIndex);
}

void ReadAloudController::engineDidFinishAll(SpeechEngine&, bool cancelled)
{
    // A cancelled chunk has just ended playback and told the owner.
    if (!m_state.isActive()) return;
    if (!cancelled) {
        m_lastAbsolute = m_totalChars;
        foldFurthest();
        updatePage();
        setNotice(Notice::endOfBook);
    }
    // A failed run reports the offset recorded so far.
    const std::optional<QUuid> book = m_state.bookID;
    const qint64 offset = m_state.offset;
    changeState([](ReadAloudState& state) { state.stop(); });
    if (book && onStopped) onStopped(*book, offset);
    if (onFinishedAll) onFinishedAll(cancelled);
}
