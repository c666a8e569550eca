#pragma once
// The read-aloud model of one running session: speaks a book from a character offset, turns the
// engine's reports into the furthest character spoken and the page it lies on, pauses, resumes
// and stops, restarts speech when the speed or the voice changes, and tells its owner each new
// page and each end of playback. When no sound output can be opened it says so, and starts
// again by itself once one appears.
#include "core/speech/ReadAloudState.h"
#include "core/speech/SpeechChunker.h"
#include "speech/SpeechEngine.h"

#include <QObject>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class ReadAloudController : public QObject, private SpeechEngineDelegate {
    Q_OBJECT
public:
    // With no engine the controller makes the routing engine the application speaks with.
    explicit ReadAloudController(std::unique_ptr<SpeechEngine> engine = nullptr, QObject* parent = nullptr);
    ~ReadAloudController() override;

    // Why playback is stopped, for the owner to tell the user.
    enum class Notice { none, noSoundOutput, endOfBook };

    const ReadAloudState& state() const { return m_state; }
    Notice notice() const { return m_notice; }
    // The 0-based book page of the furthest character spoken.
    qint64 currentPage() const { return m_currentPage; }

    // The engine is handed this many chunks at a time, and more while it still has `chunksAhead`
    // of them to speak: only what is spoken first has to be cut before playback starts.
    static constexpr qsizetype chunksAtOnce = 32;
    static constexpr qsizetype chunksAhead = 24;

    // What playing a book's text from an offset takes: the text cleaned for speech and its first
    // chunks, from the first sentence at or after the offset. Cleaning a long book takes longer
    // than a frame, so this is made on a worker thread.
    struct Prepared {
        std::shared_ptr<const SpeechChunker::Text> text;
        qint64 fromOffset = 0;
        SpeechChunker::Text::Cut first;
    };
    static Prepared prepare(std::shared_ptr<const SpeechChunker::Text> text, qint64 fromOffset);
    static Prepared prepare(const QString& fullText, qint64 fromOffset);

    // Speaks the book from the first sentence that starts at or after the offset (characters of
    // its cleaned text). False, with nothing changed, when no such sentence is left.
    bool play(const QString& fullText, const QUuid& bookID, qint64 fromOffset, qint64 totalPages);
    bool play(const Prepared& prepared, const QUuid& bookID, qint64 totalPages);
    void pause();
    void resume();
    void stop();
    void setRate(double rate);
    void cycleRate();
    void setVoice(const std::optional<QString>& identifier);
    void handleInterruption() { pause(); }

    // Asks whether a sound output can be opened now; the answer comes later, on the GUI thread.
    // Asked while the output is gone, at growing intervals while the answer is no; playback goes
    // on at the word where it stopped once it is yes.
    std::function<void(std::function<void(bool available)> answer)> soundOutputAvailable;

    // A new page reached by the voice.
    std::function<void(qint64 page)> onProgress;
    // Every end of playback: the book and the offset recorded for it.
    std::function<void(const QUuid& bookID, qint64 offset)> onStopped;
    std::function<void(bool cancelled)> onFinishedAll;

Q_SIGNALS:
    // The playback state or the notice changed.
    void stateChanged();
    void currentPageChanged();

private:
    // Milliseconds between looks for a sound output, growing while retries find none.
    static constexpr int firstRetry = 1000;
    static constexpr int lastRetry = 8000;

    void engineDidSpeakRange(SpeechEngine& engine, SpeechRange range, const SpeechChunk& chunk,
        qsizetype chunkIndex, qsizetype absoluteOffset) override;
    void engineDidFinishChunk(
        SpeechEngine& engine, const SpeechChunk& chunk, qsizetype chunkIndex, bool cancelled) override;
    void engineDidFinishAll(SpeechEngine& engine, bool cancelled) override;
    void engineFoundNoSoundOutput(SpeechEngine& engine) override;

    template <typename Change> void changeState(Change&& change);
    void speak(const SpeechChunker::Text::Cut& cut, std::shared_ptr<const SpeechChunker::Text> text,
        const QUuid& bookID, qint64 fromOffset, qint64 totalPages);
    // Starts a run of the engine on the chunks, and cuts more for it as it goes.
    void runChunks(const SpeechChunker::Text::Cut& cut);
    void topUp(qsizetype finishedChunk);
    void foldFurthest();
    qint64 furthestPage() const;
    void setCurrentPage(qint64 page);
    // Moves to the page of the furthest character and tells the owner when it changed.
    void updatePage();
    void finishStopped();
    void restartIfActive();
    void setNotice(Notice notice);
    void retryWhenSoundAppears();
    void soundOutputAnswered(bool available);
    // Stopped by a lost output, with nothing the user did since.
    bool waitingForSound() const;

    ReadAloudState m_state;
    qint64 m_currentPage = 0;
    std::unique_ptr<SpeechEngine> m_engine;
    qint64 m_totalChars = 0;
    qint64 m_totalPages = 1;
    qint64 m_lastAbsolute = 0;
    std::shared_ptr<const SpeechChunker::Text> m_text;
    // Of the live run: the chunks handed to the engine, and where the sentence after the last of
    // them starts (-1 when they end the text).
    qsizetype m_given = 0;
    qint64 m_next = -1;
    Notice m_notice = Notice::none;
    QTimer m_soundPoll;
    bool m_retrying = false; // from a retry until sound comes out or the user acts
    bool m_resumePaused = false;
    quint64 m_soundQuestion = 0; // answers to an older question are dropped
};
