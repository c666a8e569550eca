#pragma once
// Strict, typed reading of stored JSON: every value's type is checked before it is read, a
// missing or null key reads as absent, and numbers that are not finite never enter or leave.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <expected>
#include <optional>

// Why a stored document could not be read; `path` names the offending value.
struct DecodeError {
    QString path;
    QString reason;
    QString message() const { return path + QStringLiteral(": ") + reason; }
};

template <typename T> using Decoded = std::expected<T, DecodeError>;

namespace Json {

// Seconds from 2001-01-01 00:00:00 UTC, the stored form of every instant.
double toReferenceSeconds(const QDateTime& instant);
QDateTime fromReferenceSeconds(double seconds);

// Strict upper- or lower-case 8-4-4-4-12 hexadecimal form only.
std::optional<QUuid> parseUuid(const QString& text);
// Upper-case 36-character form.
QString uuidString(const QUuid& id);

bool isMissing(const QJsonObject& object, const QString& key);

// Each returns nullopt inside the expected for a missing or null key.
Decoded<std::optional<qint64>> optionalInteger(const QJsonObject& object, const QString& key);
Decoded<std::optional<double>> optionalNumber(const QJsonObject& object, const QString& key);
Decoded<std::optional<bool>> optionalBool(const QJsonObject& object, const QString& key);
Decoded<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key);
Decoded<std::optional<QDateTime>> optionalDate(const QJsonObject& object, const QString& key);
Decoded<std::optional<QUuid>> optionalUuid(const QJsonObject& object, const QString& key);
Decoded<std::optional<QJsonObject>> optionalObject(const QJsonObject& object, const QString& key);
Decoded<std::optional<QJsonArray>> optionalArray(const QJsonObject& object, const QString& key);

// The same checks on a bare value (an array element); `path` is used in the error.
Decoded<qint64> integer(const QJsonValue& value, const QString& path);
Decoded<double> number(const QJsonValue& value, const QString& path);
Decoded<QDateTime> date(const QJsonValue& value, const QString& path);

// A required key: missing or null is an error.
template <typename T> Decoded<T> required(Decoded<std::optional<T>> value, const QString& key)
{
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(DecodeError { key, QStringLiteral("missing") });
    return **value;
}

} // namespace Json
