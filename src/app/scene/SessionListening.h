#pragma once
// The listening side of a session screen: wires the session's read-aloud controller to the
// coordinator and the live session (every page the voice reaches counts as read, every stop
// stores the spoken position), starts playback where the user last listened or at the bookmark,
// whichever is further, or at the first sentence on screen once the reader has moved from there,
// and says what the read-aloud bar and the rail's listening group show.
#include "app/coordinator/LoadedBook.h"
#include "core/speech/SpeechChunker.h"
#include "features/readaloud/ReadAloudBar.h"
#include "features/readaloud/SpokenText.h"
#include "features/session/ReadingPlace.h"
#include "ui/HoverRail.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class LiveSession;
class SessionCoordinator;

class SessionListening : public QObject {
    Q_OBJECT
public:
    // The firing's library entry as it is now; null once the library no longer has it.
    using BookLookup = std::function<const LoadedBook*()>;

    SessionListening(SessionCoordinator& coordinator, LiveSession& live, BookLookup book, qint64 bookTotal,
        QObject* parent = nullptr);

    // The book has a character that is not white space; taken to have one until its text has been
    // read back, which happens off the GUI thread.
    bool canSpeak() const;
    // The book's text has been read back and cleaned.
    bool textIsRead() const { return m_facts.has_value(); }
    // Sets the controller's page and stop callbacks; again on every showing of the screen.
    void configureSpeech();
    // Where the reader tells what begins its screen; without it, listening after a move starts at
    // the top of the page in view.
    void setScreenStart(ScreenStartQuery query) { m_screenStart = std::move(query); }
    // Playback starts once the book's text is cleaned and its first chunks cut on a worker: for a
    // long book that takes longer than a frame. The controls show the start under way meanwhile.
    void startSpeaking();
    // From a start until its chunks arrive.
    bool isStarting() const { return m_starting != 0; }
    // Characters into the book's cleaned text where playback starts; reads the text back.
    qint64 resumeOffset(const LoadedBook& entry) const;
    // Start when stopped, pause when playing, resume when paused.
    void toggleSpeech();
    void stopSpeaking();
    // The next speed step, kept as the application's speech rate.
    void cycleSpeechRate();
    // Moves the stored listening position to the start of the bookmark page; once the book's text
    // has been read back, when it has not been yet.
    void alignAudioToBookmark();

    QString listenPosition() const;
    // The rail's first group; its actions hold this object weakly.
    QList<RailItem> listenGroup();
    ReadAloudBar::Values barValues() const;
    // Points the bar's buttons at this session's listening actions.
    void connectBar(ReadAloudBar& bar);

Q_SIGNALS:
    // The book's text has been read back: what the controls offer may have changed.
    void textRead();
    // A start began or ended.
    void startingChanged();

private:
    // What the controls and playback need of the book's text. A long book's text takes seconds
    // to read back and clean, so it is done on a worker while the intro shows, once per book for
    // every screen of the session.
    using TextFacts = SpokenText::Facts;
    // Null until the worker is done; the first call for a book starts it.
    const TextFacts* facts(const LoadedBook& entry) const;

    QPointer<SessionCoordinator> m_coordinator;
    QPointer<LiveSession> m_live;
    BookLookup m_book;
    qint64 m_bookTotal;
    void setStarting(quint64 start);
    // Cuts what is spoken first on a worker and plays it once it is back, unless a newer start
    // or a stop came meanwhile: from the first sentence on `screen`, else from the top of
    // `shown`, else where listening resumes.
    void prepareStart(quint64 start, std::optional<qint64> shown, std::optional<ScreenStart> screen);

    // The start under way, 0 for none; a stop or a new screen drops its chunks.
    quint64 m_starting = 0;
    quint64 m_starts = 0;
    // The session's, shared by its screens; kept for a position still to be aligned once the
    // session is gone.
    std::shared_ptr<SpokenText> m_spokenText;
    mutable std::optional<QUuid> m_factsBook;
    mutable std::optional<TextFacts> m_facts;
    mutable QFuture<TextFacts> m_factsRead;
    // The page the voice last reached, since it last started.
    std::optional<qint64> m_voicePage;
    // The reader's page listening last started from.
    std::optional<qint64> m_listenedFrom;
    ScreenStartQuery m_screenStart;
};
