/*
 * Implements the session goal and the reading-frequency helpers. A goal is stored as an object
 * whose "kind" is "time" or "pages", with its amount under "minutes" or "count"; fromJson reads
 * the kind first because it decides which key to require. Frequencies are stored by the names
 * toString gives, and fromString finds a name by trying each case in allCases, so a new frequency
 * has to be added to both to be readable.
 */
#include "core/model/ReadingGoal.h"

#include <limits>

qint64 minutesToSeconds(qint64 minutes)
{
    qint64 result = 0;
    // On overflow the result is clamped by the sign of the input. For example, 5 gives 300, and
    // any count above the largest qint64 divided by 60 gives the qint64 maximum.
    if (__builtin_mul_overflow(minutes, qint64(60), &result))
        return minutes > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

const QList<qint64>& ReadingGoal::timePresets()
{
    static const QList<qint64> presets { 5, 10, 15, 20, 30 };
    return presets;
}

const QList<qint64>& ReadingGoal::pagePresets()
{
    static const QList<qint64> presets { 5, 10, 20, 30, 50 };
    return presets;
}

bool ReadingGoal::isValid() const
{
    // A goal is valid only when its amount is one of its kind's presets, so time(7) or pages(0)
    // can be built but is invalid.
    return (m_kind == Kind::time ? timePresets() : pagePresets()).contains(m_amount);
}

QString ReadingGoal::label() const
{
    return QString::number(m_amount)
        + (m_kind == Kind::time ? QStringLiteral(" minutes per session")
                                : QStringLiteral(" pages per session"));
}

QString ReadingGoal::shortLabel() const
{
    return QString::number(m_amount)
        + (m_kind == Kind::time ? QStringLiteral(" min") : QStringLiteral(" pages"));
}

std::optional<double> ReadingGoal::requiredSeconds() const
{
    if (m_kind != Kind::time) return std::nullopt;
    // The amount saturates in whole seconds before it becomes a double, so 10 minutes gives 600.0.
    return double(minutesToSeconds(m_amount));
}

std::optional<qint64> ReadingGoal::requiredPages() const
{
    if (m_kind != Kind::pages) return std::nullopt;
    return m_amount;
}

QJsonObject ReadingGoal::toJson() const
{
    if (m_kind == Kind::time)
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("time") },
            { QStringLiteral("minutes"), m_amount } };
    return QJsonObject { { QStringLiteral("kind"), QStringLiteral("pages") },
        { QStringLiteral("count"), m_amount } };
}

Decoded<ReadingGoal> ReadingGoal::fromJson(const QJsonObject& object)
{
    auto kind = Json::required(Json::optionalString(object, QStringLiteral("kind")), QStringLiteral("kind"));
    if (!kind) return std::unexpected(kind.error());
    const bool isTime = *kind == QLatin1String("time");
    // Any kind other than the two known names fails at path "kind" before the amount is looked
    // for.
    if (!isTime && *kind != QLatin1String("pages"))
        return std::unexpected(DecodeError { QStringLiteral("kind"), QStringLiteral("unknown goal kind") });
    const QString key = isTime ? QStringLiteral("minutes") : QStringLiteral("count");
    auto amount = Json::required(Json::optionalInteger(object, key), key);
    if (!amount) return std::unexpected(amount.error());
    // The amount is not checked against the presets here, so a decoded goal can fail isValid.
    return isTime ? time(*amount) : pages(*amount);
}

namespace ReadingFrequencies {

const QList<ReadingFrequency>& allCases()
{
    static const QList<ReadingFrequency> all { ReadingFrequency::daily, ReadingFrequency::twiceDaily,
        ReadingFrequency::every3Days, ReadingFrequency::weekly };
    return all;
}

QString toString(ReadingFrequency frequency)
{
    switch (frequency) {
    case ReadingFrequency::daily:
        return QStringLiteral("daily");
    case ReadingFrequency::twiceDaily:
        return QStringLiteral("twiceDaily");
    case ReadingFrequency::every3Days:
        return QStringLiteral("every3Days");
    case ReadingFrequency::weekly:
        return QStringLiteral("weekly");
    }
    // This is reached only for a value outside the enumerators. The empty name it returns never
    // matches in fromString.
    return {};
}

std::optional<ReadingFrequency> fromString(const QString& name)
{
    for (ReadingFrequency f : allCases())
        if (toString(f) == name) return f;
    return std::nullopt;
}

QString label(ReadingFrequency frequency)
{
    switch (frequency) {
    case ReadingFrequency::daily:
        return QStringLiteral("Every day");
    case ReadingFrequency::twiceDaily:
        return QStringLiteral("Twice a day");
    case ReadingFrequency::every3Days:
        return QStringLiteral("Every 3 days");
    case ReadingFrequency::weekly:
        return QStringLiteral("Every week");
    }
    return {};
}

QString shortLabel(ReadingFrequency frequency)
{
    switch (frequency) {
    case ReadingFrequency::daily:
        return QStringLiteral("Daily");
    case ReadingFrequency::twiceDaily:
        return QStringLiteral("Twice daily");
    case ReadingFrequency::every3Days:
        return QStringLiteral("Every 3 days");
    case ReadingFrequency::weekly:
        return QStringLiteral("Weekly");
    }
    return {};
}

double firesPerDay(ReadingFrequency frequency)
{
    switch (frequency) {
    case ReadingFrequency::daily:
        return 1.0;
    case ReadingFrequency::twiceDaily:
        return 2.0;
    case ReadingFrequency::every3Days:
        return 1.0 / 3.0;
    case ReadingFrequency::weekly:
        return 1.0 / 7.0;
    }
    // A value outside the enumerators counts as once a day.
    return 1.0;
}

std::optional<qint64> intervalDays(ReadingFrequency frequency)
{
    switch (frequency) {
    case ReadingFrequency::every3Days:
        return 3;
    case ReadingFrequency::weekly:
        return 7;
    // Daily and twice-daily have no interval of whole days.
    default:
        return std::nullopt;
    }
}

Decoded<ReadingFrequency> decode(const QJsonValue& value, const QString& path)
{
    // The caller's path is carried into each error so the failing value can be found in the
    // document.
    if (!value.isString()) return std::unexpected(DecodeError { path, QStringLiteral("expected a string") });
    auto f = fromString(value.toString());
    if (!f) return std::unexpected(DecodeError { path, QStringLiteral("unknown frequency") });
    return *f;
}

} // namespace ReadingFrequencies
