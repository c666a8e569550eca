#pragma once
// What one session asks of the reader: a number of minutes or a number of pages.
#include "core/model/Json.h"

#include <QList>
#include <QString>

class ReadingGoal {
public:
    enum class Kind { time, pages };

    static ReadingGoal time(qint64 minutes) { return ReadingGoal(Kind::time, minutes); }
    static ReadingGoal pages(qint64 count) { return ReadingGoal(Kind::pages, count); }
    // Ten minutes.
    static ReadingGoal defaultGoal() { return time(10); }

    static const QList<qint64>& timePresets();
    static const QList<qint64>& pagePresets();

    Kind kind() const { return m_kind; }
    // Minutes for a time goal, pages for a pages goal.
    qint64 amount() const { return m_amount; }

    bool isValid() const;
    QString label() const;
    QString shortLabel() const;
    // Minutes x 60 for a time goal (saturating); none for a pages goal.
    std::optional<double> requiredSeconds() const;
    std::optional<qint64> requiredPages() const;

    QJsonObject toJson() const;
    static Decoded<ReadingGoal> fromJson(const QJsonObject& object);

    bool operator==(const ReadingGoal&) const = default;

private:
    ReadingGoal(Kind kind, qint64 amount)
        : m_kind(kind)
        , m_amount(amount)
    {
    }

    Kind m_kind;
    qint64 m_amount;
};

// How often sessions come; the declaration order is the order screens list them in.
enum class ReadingFrequency { daily, twiceDaily, every3Days, weekly };

namespace ReadingFrequencies {
const QList<ReadingFrequency>& allCases();
QString toString(ReadingFrequency frequency);
std::optional<ReadingFrequency> fromString(const QString& name);
QString label(ReadingFrequency frequency);
QString shortLabel(ReadingFrequency frequency);
double firesPerDay(ReadingFrequency frequency);
std::optional<qint64> intervalDays(ReadingFrequency frequency);
Decoded<ReadingFrequency> decode(const QJsonValue& value, const QString& path);
} // namespace ReadingFrequencies

// Whole seconds in a number of minutes, saturating at the 64-bit range.
qint64 minutesToSeconds(qint64 minutes);
