#pragma once
// The whole stored state: the library with each book's text and reader HTML, the reading
// record, the schedule, the goal and the read-aloud settings.
#include "core/model/Book.h"
#include "core/model/DailySchedule.h"
#include "core/model/ReadingGoal.h"

#include <QList>
#include <QMap>

struct PersistedBook {
    Book book;
    QString text;
    QString html;
    bool operator==(const PersistedBook&) const = default;
};

struct PersistedState {
    QList<PersistedBook> books;
    QList<QDateTime> completedDays;
    double totalSeconds = 0;
    DailySchedule schedule;
    ReadingGoal goal = ReadingGoal::defaultGoal();
    // Book id (upper-case UUID text) to a character offset in the book's cleaned text.
    QMap<QString, qint64> audioOffsets;
    double speechRate = 1.0;
    std::optional<QString> speechVoiceID;
    bool operator==(const PersistedState&) const = default;
};

namespace StateCodec {
// Compact JSON; fails on a number that is not finite or a date that is not valid.
std::expected<QByteArray, QString> encode(const PersistedState& state);
Decoded<PersistedState> decode(const QByteArray& json);
} // namespace StateCodec
