#pragma once
// One blocking session's state, from the blur wipe to an accepted Done. Never stored.
#include "core/model/ReadingGoal.h"

#include <QDateTime>
#include <optional>

// The phases in the only order a session moves through them.
enum class BlockerPhase { blurring, intro, reading, done };

struct BlockerSession {
    BlockerSession(BlockerPhase phase, ReadingGoal goal, qint64 slicePageCount, qint64 furthestPage = 0,
        bool doneTapped = false, std::optional<QDateTime> startedAt = std::nullopt,
        bool postponeUsed = false);

    BlockerPhase phase;
    ReadingGoal goal;
    qint64 slicePageCount;
    // 0-based, relative to the page the session started at.
    qint64 furthestPage;
    bool doneTapped;
    std::optional<QDateTime> startedAt;
    bool postponeUsed;

    void blurFinished(const QDateTime& now);
    void startReading(const QDateTime& now);
    void didVisitPage(qint64 page);

    bool pagesReached() const;
    bool timeReached(const QDateTime& now) const;
    bool isDoneEnabled(const QDateTime& now) const;
    bool doneEnabled() const { return isDoneEnabled(QDateTime::currentDateTimeUtc()); }
    bool tapDone(const QDateTime& now);

    qint64 pagesVisited() const;
    bool canPostpone() const { return phase != BlockerPhase::done && !postponeUsed; }
    std::optional<double> elapsedSeconds(const QDateTime& now) const;
    std::optional<double> elapsedSeconds() const { return elapsedSeconds(QDateTime::currentDateTimeUtc()); }
};
