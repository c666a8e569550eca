#pragma once
// The listening side of a session screen: wires the session's read-aloud controller to the
// coordinator and the live session (every page the voice reaches counts as read, every stop
// stores the spoken position), starts playback where the user last listened or at the bookmark,
// whichever is further, and says what the read-aloud bar and the rail's listening group show.
#include "app/coordinator/LoadedBook.h"
#include "features/readaloud/ReadAloudBar.h"
#include "ui/HoverRail.h"

#include <QObject>
#include <QPointer>
#include <functional>

class LiveSession;
class SessionCoordinator;

class SessionListening : public QObject {
    Q_OBJECT
public:
    // The firing's library entry as it is now; null once the library no longer has it.
    using BookLookup = std::function<const LoadedBook*()>;

    SessionListening(SessionCoordinator& coordinator, LiveSession& live, BookLookup book, qint64 bookTotal,
        QObject* parent = nullptr);

    // The book has a character that is not white space.
    bool canSpeak() const;
    // Sets the controller's page and stop callbacks; again on every showing of the screen.
    void configureSpeech();
    // Playback starts once the book's text is cut into chunks on a worker: for a long book that
    // takes longer than a frame.
    void startSpeaking();
    // From a start until its chunks arrive.
    bool isStarting() const { return m_starting != 0; }
    // Characters into the book's cleaned text where playback starts.
    qint64 resumeOffset(const LoadedBook& entry) const;
    // Start when stopped, pause when playing, resume when paused.
    void toggleSpeech();
    void stopSpeaking();
    // The next speed step, kept as the application's speech rate.
    void cycleSpeechRate();
    // Moves the stored listening position to the start of the bookmark page.
    void alignAudioToBookmark();

    QString listenPosition() const;
    // The rail's first group; its actions hold this object weakly.
    QList<RailItem> listenGroup();
    ReadAloudBar::Values barValues() const;
    // Points the bar's buttons at this session's listening actions.
    void connectBar(ReadAloudBar& bar);

private:
    // The book's text, read back once per book rather than at every refresh of the controls.
    const QString& textOf(const LoadedBook& entry) const;

    QPointer<SessionCoordinator> m_coordinator;
    QPointer<LiveSession> m_live;
    BookLookup m_book;
    qint64 m_bookTotal;
    // The start under way, 0 for none; a stop or a new screen drops its chunks.
    quint64 m_starting = 0;
    quint64 m_starts = 0;
    mutable QUuid m_textBook;
    mutable QString m_text;
};
