#pragma once
// The screen of a running session on one display: the blur wipe, then the intro card, then the
// reader card with its goal-complete panel, beside the rail. It knows nothing of books or the
// coordinator: it steps the session it is bound to and renders what its owner sets.
#include "core/model/BlockerSession.h"
#include "features/session/SessionIntroView.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;

class BlockerView : public QWidget {
    Q_OBJECT
public:
    // The two-way binding to the running session; `get` answers none once it has gone.
    struct SessionBinding {
        std::function<std::optional<BlockerSession>()> get;
        std::function<void(const BlockerSession&)> set;
    };
    // Makes the wipe shown while the session blurs; it calls `onComplete` when it is over.
    using WipeFactory = std::function<QWidget*(std::function<void()> onComplete, QWidget* parent)>;

    explicit BlockerView(SessionBinding session, QWidget* parent = nullptr);

    void setIntro(const QString& title, const std::optional<IntroBook>& book, const QList<SessionStat>& stats,
        const QString& goalLine);
    void setGoalComplete(bool shown, const QString& subtitle);
    void setCardMaxWidth(qreal width);
    // A bar at the bottom of the reader (its controls) that the goal-complete panel stands above
    // rather than covers.
    void keepShown(QWidget* footer);

    // Builders for the two pieces the owner supplies; neither is asked for while blurring.
    std::function<QWidget*(QWidget* parent)> content;
    std::function<QWidget*(QWidget* parent)> rail;
    std::function<void(std::optional<double> elapsed)> onDone;
    std::function<void()> onContinueReading;
    WipeFactory makeWipe;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

    // Brings the screen to the session's phase; the owner calls it whenever the session changes.
    void refresh();
    // "Done Reading" in the goal-complete panel.
    void finishReading();

    // As small as the narrowest margins allow: a short screen narrows them (fitMargins).
    QSize minimumSizeHint() const override;

    // How long the goal-complete panel lies over the page before it goes, unless the pointer or the
    // keyboard is in it: Done stays on the rail.
    static constexpr int goalGlanceMs = 4000;

    std::optional<BlockerPhase> shownPhase() const { return m_shown; }
    QWidget* card() const { return m_card; }
    QWidget* goalPanel() const { return m_goalPanel; }

private:
    void show(BlockerPhase phase);
    void rebuildIntro();
    void dropCard();
    QWidget* makeReaderCard();
    void makeReaderCardInTurn();
    // Puts the reader card made for the reading phase in the intro's place and shows it.
    void placeReaderCard();
    void dropPendingCard();
    void placeGoalPanel();
    // Narrower margins on a short screen, so that the card and the rail keep every control on it.
    void fitMargins();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    SessionBinding m_session;
    std::optional<BlockerPhase> m_shown;
    QString m_introTitle;
    std::optional<IntroBook> m_introBook;
    QList<SessionStat> m_stats;
    QString m_goalLine;
    bool m_goalComplete = false;
    // The panel has had its glance over the page since the goal was met.
    bool m_goalGlanced = false;
    QTimer m_goalGlance;
    // Where the pointer was when the panel came: one only resting there does not keep it.
    QPoint m_goalPointer;
    bool m_goalPointerMoved = false;
    QString m_goalSubtitle;
    qreal m_cardMaxWidth = 720;

    QBoxLayout* m_row = nullptr;
    QPointer<QWidget> m_wipe;
    QPointer<QWidget> m_card;
    // What stands in the row for the card: the card, or the scroll area the intro card lies in.
    QPointer<QWidget> m_cardSlot;
    // The reader card made and not yet shown.
    QPointer<QWidget> m_pendingCard;
    QPointer<QWidget> m_rail;
    QPointer<QWidget> m_readerArea;
    QPointer<QWidget> m_reader;
    QPointer<QWidget> m_goalPanel;
    QPointer<QWidget> m_footer;
};
