#pragma once
// What the Settings tab needs of the session coordinator: the values it shows and the operations
// its controls call, each of which saves the state itself. The app adapts its coordinator to it;
// tests may fake it.
#include "core/model/Calendar.h"
#include "core/model/DailySchedule.h"
#include "core/model/ReadingGoal.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <optional>

class SettingsCoordinating : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The moment and calendar every control and summary of the tab works with.
    virtual QDateTime now() const = 0;
    virtual Calendar calendar() const = 0;

    virtual QString profileName() const = 0;
    // Stored as typed, untrimmed.
    virtual void setProfileName(const QString& name) = 0;

    virtual DailySchedule schedule() const = 0;
    virtual void setFirstTime(qint64 hour, qint64 minute, const QDateTime& now) = 0;
    virtual void setSecondTime(qint64 hour, qint64 minute, const QDateTime& now) = 0;
    virtual void setNextTime(const QDateTime& date, const QDateTime& now) = 0;
    virtual void clearNextOverride(const QDateTime& now) = 0;
    virtual void setFrequency(ReadingFrequency frequency, const QDateTime& now) = 0;

    virtual ReadingGoal goal() const = 0;
    // Ignores a goal whose amount is not one of its kind's presets.
    virtual void setGoal(const ReadingGoal& goal, const QDateTime& now) = 0;
    virtual QList<QDateTime> completedDays() const = 0;
    virtual double totalSeconds() const = 0;

    virtual double speechRate() const = 0;
    // Kept within 0.7 to 1.3.
    virtual void setSpeechRate(double rate) = 0;
    virtual std::optional<QString> speechVoiceID() const = 0;
    // An empty identifier is stored as none, the automatic choice.
    virtual void setSpeechVoice(const std::optional<QString>& identifier) = 0;

Q_SIGNALS:
    void profileNameChanged();
    void scheduleChanged();
    void goalChanged();
    void completedDaysChanged();
    void totalSecondsChanged();
    void speechRateChanged();
    void speechVoiceIDChanged();
};
