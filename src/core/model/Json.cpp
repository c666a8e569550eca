#include "core/model/Json.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace Json {

namespace {

const QDateTime& referenceDate()
{
    static const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return ref;
}

// Qt's own date range is far wider; this keeps the msec arithmetic exact.
constexpr double maxReferenceSeconds = 1e15;

DecodeError wrongType(const QString& path, const char* expected)
{
    return DecodeError { path, QStringLiteral("expected ") + QLatin1String(expected) };
}

} // namespace

double toReferenceSeconds(const QDateTime& instant)
{
    if (!instant.isValid()) return std::numeric_limits<double>::quiet_NaN();
    return double(instant.toMSecsSinceEpoch() - referenceDate().toMSecsSinceEpoch()) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds) return {};
    const qint64 ms = qint64(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(referenceDate().toMSecsSinceEpoch() + ms, QTimeZone::utc());
}

std::optional<QUuid> parseUuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

QString uuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool isMissing(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    return it == object.constEnd() || it->isNull() || it->isUndefined();
}

Decoded<qint64> integer(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble()) return std::unexpected(wrongType(path, "an integer"));
    // toInteger falls back to its argument when the number is not a whole qint64: two
    // different fallbacks tell a real value from a refusal.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b) return std::unexpected(wrongType(path, "a whole number within 64 bits"));
    return a;
}

Decoded<double> number(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble()) return std::unexpected(wrongType(path, "a number"));
    const double d = value.toDouble();
    if (!std::isfinite(d)) return std::unexpected(wrongType(path, "a finite number"));
    return d;
}

Decoded<QDateTime> date(const QJsonValue& value, const QString& path)
{
    auto seconds = number(value, path);
    if (!seconds) return std::unexpected(seconds.error());
    QDateTime instant = fromReferenceSeconds(*seconds);
    if (!instant.isValid()) return std::unexpected(wrongType(path, "a date within range"));
    return instant;
}

Decoded<std::optional<qint64>> optionalInteger(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<qint64>();
    auto v = integer(object.value(key), key);
    if (!v) return std::unexpected(v.error());
    return std::optional<qint64>(*v);
}

Decoded<std::optional<double>> optionalNumber(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<double>();
    auto v = number(object.value(key), key);
    if (!v) return std::unexpected(v.error());
    return std::optional<double>(*v);
}

Decoded<std::optional<bool>> optionalBool(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<bool>();
    const QJsonValue v = object.value(key);
    if (!v.isBool()) return std::unexpected(wrongType(key, "a boolean"));
    return std::optional<bool>(v.toBool());
}

Decoded<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<QString>();
    const QJsonValue v = object.value(key);
    if (!v.isString()) return std::unexpected(wrongType(key, "a string"));
    return std::optional<QString>(v.toString());
}

Decoded<std::optional<QDateTime>> optionalDate(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<QDateTime>();
    auto v = date(object.value(key), key);
    if (!v) return std::unexpected(v.error());
    return std::optional<QDateTime>(*v);
}

Decoded<std::optional<QUuid>> optionalUuid(const QJsonObject& object, const QString& key)
{
    auto text = optionalString(object, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<QUuid>();
    auto id = parseUuid(**text);
    if (!id) return std::unexpected(wrongType(key, "a UUID"));
    return std::optional<QUuid>(*id);
}

Decoded<std::optional<QJsonObject>> optionalObject(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<QJsonObject>();
    const QJsonValue v = object.value(key);
    if (!v.isObject()) return std::unexpected(wrongType(key, "an object"));
    return std::optional<QJsonObject>(v.toObject());
}

Decoded<std::optional<QJsonArray>> optionalArray(const QJsonObject& object, const QString& key)
{
    if (isMissing(object, key)) return std::optional<QJsonArray>();
    const QJsonValue v = object.value(key);
    if (!v.isArray()) return std::unexpected(wrongType(key, "an array"));
    return std::optional<QJsonArray>(v.toArray());
}

} // namespace Json
