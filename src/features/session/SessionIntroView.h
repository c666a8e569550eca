#pragma once
// The card between the blur wipe and the reader: a greeting, the book about to be read, three
// statistics, the session's goal, a dotted rule and "Start reading".
#include <QByteArray>
#include <QList>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

struct IntroBook {
    QUuid id;
    QString title;
    std::optional<QString> author;
    std::optional<QByteArray> coverData;
    QString counter;
    double fraction = 0;

    bool operator==(const IntroBook&) const = default;
    // "n% read", n the nearest whole percent, halves away from zero.
    QString progressLabel() const;
};

struct SessionStat {
    QString icon;
    QString subtitle;
    QString value;

    bool operator==(const SessionStat&) const = default;
    // Tiles with the same icon and label count as the same tile.
    QString identity() const { return icon + subtitle; }
};

// A horizontal dashed line through the middle of its height.
class DottedLine : public QWidget {
    Q_OBJECT
public:
    explicit DottedLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class IntroBodyScroll;

class SessionIntroView : public QWidget {
    Q_OBJECT
public:
    // The card's greatest width, its padding included.
    static constexpr int maxWidth = 560;

    SessionIntroView(const QString& title, const std::optional<IntroBook>& book,
        const QList<SessionStat>& stats, const QString& goalLine, std::function<void()> onStart,
        QWidget* parent = nullptr);

    // Called on every press of "Start reading".
    std::function<void()> onStart;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* bookCard(const IntroBook& book, QWidget* parent);

    IntroBodyScroll* m_body = nullptr;
};

// The scrolling part of the intro card: as tall as its content wants at its width, and able to
// shrink to nothing on a short screen.
class IntroBodyScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit IntroBodyScroll(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
