#include "core/model/DailySchedule.h"

#include <QRandomGenerator>

bool ReadingWindow::isValid() const
{
    return startMinutes >= 0 && startMinutes <= 1439 && endMinutes >= 0 && endMinutes <= 1439
        && startMinutes < endMinutes;
}

QJsonObject ReadingWindow::toJson() const
{
    return QJsonObject { { QStringLiteral("startMinutes"), startMinutes },
        { QStringLiteral("endMinutes"), endMinutes } };
}

Decoded<ReadingWindow> ReadingWindow::fromJson(const QJsonObject& object)
{
    auto start = Json::required(
        Json::optionalInteger(object, QStringLiteral("startMinutes")), QStringLiteral("window.startMinutes"));
    if (!start) return std::unexpected(start.error());
    auto end = Json::required(
        Json::optionalInteger(object, QStringLiteral("endMinutes")), QStringLiteral("window.endMinutes"));
    if (!end) return std::unexpected(end.error());
    return ReadingWindow { *start, *end };
}

DailySchedule::MinutePicker DailySchedule::randomPick()
{
    return [](qint64 lower, qint64 upper) {
        if (upper <= lower) return lower;
        return lower + qint64(QRandomGenerator::global()->bounded(quint64(upper - lower) + 1));
    };
}

DailySchedule::MinutePicker DailySchedule::lowerBoundPick()
{
    return [](qint64 lower, qint64) { return lower; };
}

std::optional<NextFire> DailySchedule::nextFire(
    const QDateTime& after, const Calendar& calendar, const MinutePicker& pickWindowMinute) const
{
    if (nextOverride && *nextOverride > after) return NextFire { *nextOverride, FireSource::override };
    switch (frequency) {
    case ReadingFrequency::daily:
        return dailyFire(after, calendar, pickWindowMinute);
    case ReadingFrequency::twiceDaily:
        return pairFire(after, calendar);
    case ReadingFrequency::every3Days:
        return intervalFire(3, after, calendar, pickWindowMinute);
    case ReadingFrequency::weekly:
        return intervalFire(7, after, calendar, pickWindowMinute);
    }
    return std::nullopt;
}

std::optional<NextFire> DailySchedule::dailyFire(
    const QDateTime& after, const Calendar& calendar, const MinutePicker& pickWindowMinute) const
{
    if (hasValidWindow()) {
        const qint64 m = pickWindowMinute(window->startMinutes, window->endMinutes - 1);
        if (auto start = calendar.startOfDay(after)) {
            auto c = calendar.addMinutes(*start, m);
            if (c && *c > after) return NextFire { *c, FireSource::window };
        }
        if (auto n = calendar.addDays(after, 1)) {
            const qint64 m2 = pickWindowMinute(window->startMinutes, window->endMinutes - 1);
            if (auto start = calendar.startOfDay(*n)) {
                if (auto c2 = calendar.addMinutes(*start, m2)) return NextFire { *c2, FireSource::window };
            }
        }
    }
    if (auto d1 = calendar.timeOfDay(exactHour, exactMinute, after); d1 && *d1 > after)
        return NextFire { *d1, FireSource::exact };
    if (auto n = calendar.addDays(after, 1)) {
        if (auto d2 = calendar.timeOfDay(exactHour, exactMinute, *n))
            return NextFire { *d2, FireSource::exact };
    }
    return std::nullopt;
}

std::optional<NextFire> DailySchedule::pairFire(const QDateTime& after, const Calendar& calendar) const
{
    if (!secondHour || !secondMinute) return dailyFire(after, calendar, lowerBoundPick());
    std::optional<QDateTime> best;
    for (qint64 offset : { 0, 1 }) {
        const auto day = calendar.addDays(after, offset);
        if (!day) continue;
        for (auto candidate : { calendar.timeOfDay(exactHour, exactMinute, *day),
                 calendar.timeOfDay(*secondHour, *secondMinute, *day) }) {
            if (candidate && *candidate > after && (!best || *candidate < *best)) best = candidate;
        }
    }
    if (!best) return std::nullopt;
    return NextFire { *best, FireSource::exact };
}

std::optional<NextFire> DailySchedule::intervalFire(
    qint64 days, const QDateTime& after, const Calendar& calendar, const MinutePicker& pickWindowMinute) const
{
    std::optional<QDateTime> day = after;
    for (qint64 i = 0; i <= days; ++i) {
        if (isEligibleDay(*day, days, after, calendar)) {
            if (hasValidWindow()) {
                const qint64 m = pickWindowMinute(window->startMinutes, window->endMinutes - 1);
                if (auto start = calendar.startOfDay(*day)) {
                    auto c = calendar.addMinutes(*start, m);
                    if (c && *c > after) return NextFire { *c, FireSource::window };
                }
            } else {
                auto e = calendar.timeOfDay(exactHour, exactMinute, *day);
                if (e && *e > after) return NextFire { *e, FireSource::exact };
            }
        }
        day = calendar.addDays(*day, 1);
        if (!day) return std::nullopt;
    }
    return std::nullopt;
}

bool DailySchedule::isEligibleDay(
    const QDateTime& day, qint64 interval, const QDateTime& now, const Calendar& calendar) const
{
    if (interval < 2) return true;
    const auto s = calendar.startOfDay(day);
    if (!s) return false;
    if (!anchorDay) {
        const auto today = calendar.startOfDay(now);
        return today && calendar.isSameDay(*s, *today);
    }
    const auto anchorStart = calendar.startOfDay(*anchorDay);
    if (!anchorStart) return false;
    const auto k = calendar.daysBetween(*anchorStart, *s);
    return k && *k >= 0 && *k % interval == 0;
}

FireDecision DailySchedule::step(const QDateTime& now, const Calendar& calendar)
{
    if (!pendingFire) {
        if (auto next = nextFire(now, calendar)) pendingFire = next->date;
    }
    if (!pendingFire) return FireDecision::wait();
    const FireDecision decision = fireDecision(*pendingFire, now, graceSeconds);
    if (decision.isFire()) {
        pendingFire.reset();
        if (nextOverride && *nextOverride <= now) nextOverride.reset();
    }
    return decision;
}

FireDecision DailySchedule::fireDecision(const QDateTime& nextDate, const QDateTime& now, double graceSeconds)
{
    if (isMissed(nextDate, now, graceSeconds)) return FireDecision::fire(true);
    if (nextDate <= now) return FireDecision::fire(false);
    return FireDecision::wait();
}

bool DailySchedule::isMissed(const QDateTime& fireDate, const QDateTime& now, double graceSeconds)
{
    return double(fireDate.msecsTo(now)) / 1000.0 > graceSeconds;
}

std::expected<void, PostponeError> DailySchedule::postpone(
    const QDateTime& to, const QDateTime& firingDay, const QDateTime& now, const Calendar& calendar)
{
    if (postponeUsed) return std::unexpected(PostponeError::alreadyUsed);
    if (!calendar.isSameDay(to, firingDay)) return std::unexpected(PostponeError::notSameDay);
    if (!(to > now)) return std::unexpected(PostponeError::notInFuture);
    nextOverride = to;
    postponeUsed = true;
    return {};
}

void DailySchedule::resetPostponeIfNewDay(const QDateTime& now, const Calendar& calendar)
{
    const auto today = calendar.startOfDay(now);
    if (!today) return;
    if (lastFireDay && calendar.isSameDay(*lastFireDay, *today)) return;
    postponeUsed = false;
    lastFireDay = *today;
    if (nextOverride && *nextOverride <= now) nextOverride.reset();
}

QJsonObject DailySchedule::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("exactHour"), exactHour);
    o.insert(QStringLiteral("exactMinute"), exactMinute);
    if (window) o.insert(QStringLiteral("window"), window->toJson());
    if (nextOverride) o.insert(QStringLiteral("nextOverride"), Json::toReferenceSeconds(*nextOverride));
    o.insert(QStringLiteral("postponeUsed"), postponeUsed);
    if (lastFireDay) o.insert(QStringLiteral("lastFireDay"), Json::toReferenceSeconds(*lastFireDay));
    o.insert(QStringLiteral("frequency"), ReadingFrequencies::toString(frequency));
    if (secondHour) o.insert(QStringLiteral("secondHour"), *secondHour);
    if (secondMinute) o.insert(QStringLiteral("secondMinute"), *secondMinute);
    if (anchorDay) o.insert(QStringLiteral("anchorDay"), Json::toReferenceSeconds(*anchorDay));
    if (pendingFire) o.insert(QStringLiteral("pendingFire"), Json::toReferenceSeconds(*pendingFire));
    return o;
}

Decoded<DailySchedule> DailySchedule::fromJson(const QJsonObject& object)
{
    DailySchedule s;
    auto hour = Json::optionalInteger(object, QStringLiteral("exactHour"));
    if (!hour) return std::unexpected(hour.error());
    s.exactHour = hour->value_or(8);
    auto minute = Json::optionalInteger(object, QStringLiteral("exactMinute"));
    if (!minute) return std::unexpected(minute.error());
    s.exactMinute = minute->value_or(0);
    auto window = Json::optionalObject(object, QStringLiteral("window"));
    if (!window) return std::unexpected(window.error());
    if (*window) {
        auto w = ReadingWindow::fromJson(**window);
        if (!w) return std::unexpected(w.error());
        s.window = *w;
    }
    for (auto [key, field] : { std::pair { QStringLiteral("nextOverride"), &s.nextOverride },
             std::pair { QStringLiteral("lastFireDay"), &s.lastFireDay },
             std::pair { QStringLiteral("anchorDay"), &s.anchorDay },
             std::pair { QStringLiteral("pendingFire"), &s.pendingFire } }) {
        auto d = Json::optionalDate(object, key);
        if (!d) return std::unexpected(d.error());
        *field = *d;
    }
    auto used = Json::optionalBool(object, QStringLiteral("postponeUsed"));
    if (!used) return std::unexpected(used.error());
    s.postponeUsed = used->value_or(false);
    if (!Json::isMissing(object, QStringLiteral("frequency"))) {
        auto f = ReadingFrequencies::decode(
            object.value(QStringLiteral("frequency")), QStringLiteral("frequency"));
        if (!f) return std::unexpected(f.error());
        s.frequency = *f;
    }
    auto secondHour = Json::optionalInteger(object, QStringLiteral("secondHour"));
    if (!secondHour) return std::unexpected(secondHour.error());
    s.secondHour = *secondHour;
    auto secondMinute = Json::optionalInteger(object, QStringLiteral("secondMinute"));
    if (!secondMinute) return std::unexpected(secondMinute.error());
    s.secondMinute = *secondMinute;
    return s;
}
