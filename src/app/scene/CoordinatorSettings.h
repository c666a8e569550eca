/*
 * Presents a SessionCoordinator through the SettingsCoordinating interface that the Settings tab
 * works with. It holds a reference to the coordinator and a Clock that gives the current moment
 * and calendar. now() and calendar() answer from that clock, so a caller can swap in fixed
 * functions for the live ones. The schedule, frequency and goal setters take the moment as an
 * argument and do not read the clock themselves.
 */
#pragma once
// The session coordinator as the Settings tab sees it, and the tab built over it.
#include "features/settings/SettingsCoordinating.h"

#include <functional>

class ReaderSettings;
class SessionCoordinator;

class CoordinatorSettings final : public SettingsCoordinating {
    Q_OBJECT
public:
    // Each member defaults to the live source, the current UTC moment and the current calendar. A
    // caller that replaces only one of them leaves the other live.
    struct Clock {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<Calendar()> calendar = [] { return Calendar::current(); };
    };

    // On the current moment and calendar.
    explicit CoordinatorSettings(SessionCoordinator& coordinator, QObject* parent = nullptr);
    // The clock is taken by value and kept as given.
    CoordinatorSettings(SessionCoordinator& coordinator, Clock clock, QObject* parent = nullptr);

    // A new Settings screen over the coordinator and the shared reader settings, owning its adapter.
    static QWidget* makeView(SessionCoordinator& coordinator, ReaderSettings& reader);

    QDateTime now() const override { return m_clock.now(); }
    Calendar calendar() const override { return m_clock.calendar(); }
    QString profileName() const override;
    void setProfileName(const QString& name) override;
    DailySchedule schedule() const override;
    void setFirstTime(qint64 hour, qint64 minute, const QDateTime& now) override;
    void setSecondTime(qint64 hour, qint64 minute, const QDateTime& now) override;
    void setNextTime(const QDateTime& date, const QDateTime& now) override;
    void clearNextOverride(const QDateTime& now) override;
    void setFrequency(ReadingFrequency frequency, const QDateTime& now) override;
    ReadingGoal goal() const override;
    void setGoal(const ReadingGoal& goal, const QDateTime& now) override;
    QList<QDateTime> completedDays() const override;
    double totalSeconds() const override;
    double speechRate() const override;
    void setSpeechRate(double rate) override;
    std::optional<QString> speechVoiceID() const override;
    void setSpeechVoice(const std::optional<QString>& identifier) override;

private:
    // Held by reference, so the coordinator must outlive this object.
    SessionCoordinator& m_coordinator;
    Clock m_clock;
};
