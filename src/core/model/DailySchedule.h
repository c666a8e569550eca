#pragma once
// The reading schedule and the scheduler's memory between ticks: when the next session fires,
// whether a due one was missed, and the one postpone a day.
#include "core/model/Calendar.h"
#include "core/model/ReadingGoal.h"

#include <expected>
#include <functional>

// A daily window in minutes after the start of the day; the end is exclusive.
struct ReadingWindow {
    qint64 startMinutes = 0;
    qint64 endMinutes = 0;

    bool isValid() const;
    bool operator==(const ReadingWindow&) const = default;

    QJsonObject toJson() const;
    static Decoded<ReadingWindow> fromJson(const QJsonObject& object);
};

// The rule behind a fire instant.
enum class FireSource { override, window, exact };

// One scheduler step's verdict.
class FireDecision {
public:
    static FireDecision fire(bool missed) { return FireDecision(true, missed); }
    static FireDecision wait() { return FireDecision(false, false); }

    bool isFire() const { return m_fire; }
    bool isWait() const { return !m_fire; }
    bool missed() const { return m_missed; }
    bool operator==(const FireDecision&) const = default;

private:
    FireDecision(bool fire, bool missed)
        : m_fire(fire)
        , m_missed(fire && missed)
    {
    }
    bool m_fire;
    bool m_missed;
};

enum class PostponeError { alreadyUsed, notSameDay, notInFuture };

struct NextFire {
    QDateTime date;
    FireSource source;
};

struct DailySchedule {
    // Given the lowest and highest allowed minute (both inclusive), returns the one to use.
    using MinutePicker = std::function<qint64(qint64 lower, qint64 upper)>;
    static MinutePicker randomPick();
    static MinutePicker lowerBoundPick();

    static constexpr double graceSeconds = 60.0;

    qint64 exactHour = 8;
    qint64 exactMinute = 0;
    std::optional<ReadingWindow> window;
    std::optional<QDateTime> nextOverride;
    bool postponeUsed = false;
    std::optional<QDateTime> lastFireDay;
    ReadingFrequency frequency = ReadingFrequency::daily;
    std::optional<qint64> secondHour;
    std::optional<qint64> secondMinute;
    std::optional<QDateTime> anchorDay;
    std::optional<QDateTime> pendingFire;
    bool operator==(const DailySchedule&) const = default;

    std::optional<NextFire> nextFire(const QDateTime& after, const Calendar& calendar,
        const MinutePicker& pickWindowMinute = randomPick()) const;
    bool isEligibleDay(
        const QDateTime& day, qint64 interval, const QDateTime& now, const Calendar& calendar) const;

    FireDecision step(const QDateTime& now, const Calendar& calendar);
    static FireDecision fireDecision(const QDateTime& nextDate, const QDateTime& now, double graceSeconds);
    static bool isMissed(const QDateTime& fireDate, const QDateTime& now, double graceSeconds);
    bool canPostpone() const { return !postponeUsed; }
    std::expected<void, PostponeError> postpone(
        const QDateTime& to, const QDateTime& firingDay, const QDateTime& now, const Calendar& calendar);
    void resetPostponeIfNewDay(const QDateTime& now, const Calendar& calendar);

    QJsonObject toJson() const;
    static Decoded<DailySchedule> fromJson(const QJsonObject& object);

private:
    std::optional<NextFire> dailyFire(
        const QDateTime& after, const Calendar& calendar, const MinutePicker& pickWindowMinute) const;
    std::optional<NextFire> pairFire(const QDateTime& after, const Calendar& calendar) const;
    std::optional<NextFire> intervalFire(qint64 days, const QDateTime& after, const Calendar& calendar,
        const MinutePicker& pickWindowMinute) const;
    bool hasValidWindow() const { return window && window->isValid(); }
};
