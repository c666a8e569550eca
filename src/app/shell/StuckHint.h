#pragma once
// Counts escape attempts while a session covers the screens (clicks, Escape, Ctrl with Q, W, H
// or Tab) and, at the fourth within a few seconds, shows for a while a small toast near the
// bottom of a full-screen window naming the quit shortcut. At most one toast a minute.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QEvent;

class StuckHint : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    static QString shortcut() { return QStringLiteral("Ctrl+Alt+Meta+Q"); }
    static QString message() { return QStringLiteral("Stuck? Press %1 to quit Tomelio.").arg(shortcut()); }

    explicit StuckHint(Clock clock = {}, QObject* parent = nullptr);
    ~StuckHint() override;

    int attemptsNeeded = 4;
    std::chrono::milliseconds window { 6000 };
    std::chrono::milliseconds cooldown { 60000 };
    std::chrono::milliseconds toastDuration { 9000 };

    static bool isEscapeAttempt(const QEvent* event);

    // Counts `event` if it is an escape attempt; may show the toast in `host`.
    void note(const QEvent* event, QWidget* host);
    // Shows the toast over the content of the window `host` unless there is none, one is up or
    // one was shown recently.
    void show(QWidget* host);
    void hide();

    QWidget* toast() const { return m_toast; }
    qsizetype attemptCount() const { return m_attempts.size(); }

private:
    Clock m_clock;
    QList<qint64> m_attempts; // oldest first
    std::optional<qint64> m_lastShown;
    QPointer<QWidget> m_toast;
    QTimer m_hideTimer;
};
