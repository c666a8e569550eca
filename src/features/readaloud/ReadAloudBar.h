#pragma once
// The strip of listening controls under the session's reader: play or pause, and while listening
// is under way stop and the speech rate, beside a line that tells where listening stands. It holds
// no model: the owner passes fresh values whenever the read-aloud state changes.
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

class ReadAloudBar : public QWidget {
    Q_OBJECT
public:
    struct Values {
        bool isPlaying = false;
        bool isPaused = false;
        bool canPlay = true;
        // Shown as the play button's help text when present.
        std::optional<QString> playDisabledReason;
        QString rateLabel;
        QString positionText;
        // Play was pressed and playback has not begun yet.
        bool isStarting = false;

        bool operator==(const Values&) const = default;
    };

    // A plain button showing a symbol or a text, on a filled circle when it has a fill.
    class Button : public QAbstractButton {
    public:
        Button(QSize size, QWidget* parent);
        QString symbol() const { return m_symbol; }
        QColor fill() const { return m_fill; }
        void setLook(
            const QString& symbol, int symbolSize, const QColor& foreground, const QColor& fill = {});
        QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QSize m_size;
        QString m_symbol;
        int m_symbolSize = 0;
        QColor m_foreground;
        QColor m_fill;
    };

    explicit ReadAloudBar(QWidget* parent = nullptr);

    // What assistive technology calls the bar's controls; the session's other listening controls
    // take the same names.
    static inline const QString pauseName = QStringLiteral("Pause reading aloud");
    static inline const QString stopName = QStringLiteral("Stop reading aloud");
    static inline const QString startingName = QStringLiteral("Getting ready to read aloud");
    static QString rateName(const QString& rateLabel) { return QStringLiteral("Speech rate ") + rateLabel; }

    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    std::function<void()> onPlayPause;
    std::function<void()> onStop;
    std::function<void()> onCycleRate;

    Button* playButton() const { return m_play; }
    Button* stopButton() const { return m_stop; }
    Button* rateButton() const { return m_rate; }
    // The position line as drawn: cut off with an ellipsis when it does not fit. Its whole text is
    // its tooltip and its accessible name.
    QString shownPositionText() const;
    QWidget* positionLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class PositionLine;
    void refresh();

    Values m_values;
    Button* m_play = nullptr;
    Button* m_stop = nullptr;
    Button* m_rate = nullptr;
    PositionLine* m_line = nullptr;
};
