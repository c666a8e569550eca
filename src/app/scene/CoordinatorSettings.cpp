/*
 * Presents the session coordinator to the settings screen through the SettingsCoordinating
 * interface. The constructor relays seven coordinator change signals as the interface's own, and
 * every getter and setter passes straight through, with any given now time unchanged. makeView
 * builds an adapter together with a SettingsView that uses it, then hands the adapter's lifetime
 * over to that view.
 */
#include "app/scene/CoordinatorSettings.h"

#include "app/coordinator/SessionCoordinator.h"
#include "features/settings/SettingsView.h"
#include "speech/NaturalVoiceLibrary.h"

// Delegates with a default-constructed Clock.
CoordinatorSettings::CoordinatorSettings(SessionCoordinator& coordinator, QObject* parent)
    : CoordinatorSettings(coordinator, Clock {}, parent)
{
}

CoordinatorSettings::CoordinatorSettings(SessionCoordinator& coordinator, Clock clock, QObject* parent)
    : SettingsCoordinating(parent)
    , m_coordinator(coordinator)
    , m_clock(std::move(clock))
{
    using C = SessionCoordinator;
    using S = SettingsCoordinating;
    // Each coordinator signal is forwarded as the interface signal of the same name, so the
    // settings view refreshes on coordinator changes.
    connect(&coordinator, &C::profileNameChanged, this, &S::profileNameChanged);
    connect(&coordinator, &C::scheduleChanged, this, &S::scheduleChanged);
    connect(&coordinator, &C::goalChanged, this, &S::goalChanged);
    connect(&coordinator, &C::completedDaysChanged, this, &S::completedDaysChanged);
    connect(&coordinator, &C::totalSecondsChanged, this, &S::totalSecondsChanged);
    connect(&coordinator, &C::speechRateChanged, this, &S::speechRateChanged);
    connect(&coordinator, &C::speechVoiceIDChanged, this, &S::speechVoiceIDChanged);
}

QWidget* CoordinatorSettings::makeView(SessionCoordinator& coordinator, ReaderSettings& reader)
{
    // Made without a parent, since the view that will own it does not exist yet.
    auto* adapter = new CoordinatorSettings(coordinator);
    // The view is given the adapter, the shared reader settings and the shared natural voice
    // library.
    auto* view = new SettingsView(*adapter, reader, NaturalVoiceLibrary::shared());
    // Made after the view's own children, so it goes after them.
    adapter->setParent(view);
    return view;
}

QString CoordinatorSettings::profileName() const
{
    return m_coordinator.profileName();
}

void CoordinatorSettings::setProfileName(const QString& name)
{
    m_coordinator.setProfileName(name);
}

DailySchedule CoordinatorSettings::schedule() const
{
    return m_coordinator.schedule();
}

void CoordinatorSettings::setFirstTime(qint64 hour, qint64 minute, const QDateTime& now)
{
    m_coordinator.setFirstTime(hour, minute, now);
}

void CoordinatorSettings::setSecondTime(qint64 hour, qint64 minute, const QDateTime& now)
{
    m_coordinator.setSecondTime(hour, minute, now);
}

// The date and now pass through unchanged, so the coordinator alone decides whether the time is
// accepted.
void CoordinatorSettings::setNextTime(const QDateTime& date, const QDateTime& now)
{
    m_coordinator.setNextTime(date, now);
}

void CoordinatorSettings::clearNextOverride(const QDateTime& now)
{
    m_coordinator.clearNextOverride(now);
}

void CoordinatorSettings::setFrequency(ReadingFrequency frequency, const QDateTime& now)
{
    m_coordinator.setFrequency(frequency, now);
}

ReadingGoal CoordinatorSettings::goal() const
{
    return m_coordinator.goal();
}

void CoordinatorSettings::setGoal(const ReadingGoal& goal, const QDateTime& now)
{
    m_coordinator.setGoal(goal, now);
}

QList<QDateTime> CoordinatorSettings::completedDays() const
{
    return m_coordinator.completedDays();
}

double CoordinatorSettings::totalSeconds() const
{
    return m_coordinator.totalSeconds();
}

double CoordinatorSettings::speechRate() const
{
    return m_coordinator.speechRate();
}

void CoordinatorSettings::setSpeechRate(double rate)
{
    m_coordinator.setSpeechRate(rate);
}

std::optional<QString> CoordinatorSettings::speechVoiceID() const
{
    return m_coordinator.speechVoiceID();
}

void CoordinatorSettings::setSpeechVoice(const std::optional<QString>& identifier)
{
    m_coordinator.setSpeechVoice(identifier);
}
