#pragma once
// Reading times on the 12-hour wheels (hour 1–12, minute, AM or PM) while the answers keep them
// in 24-hour form, and times shown in the user's locale.
#include "core/model/OnboardingState.h"

#include <QString>
#include <optional>

namespace TimeWheels {

// Which session a block of wheels sets. With no hour stored, the first counts as 8 in the morning
// and the second as 8 in the evening.
enum class Block { first, second };

// The hour wheel's number: the hour modulo 12, 0 shown as 12.
int hour12(std::optional<qint64> hour, Block block);
// "AM" or "PM".
QString meridiem(std::optional<qint64> hour, Block block);
// The 24-hour hour stored when the hour wheel shows `wheel` (1–12): it stays in its half of the day.
qint64 hourForWheel(int wheel, std::optional<qint64> hour, Block block);
// The 24-hour hour stored when the AM/PM wheel shows `meridiem`.
qint64 hourForMeridiem(const QString& meridiem, std::optional<qint64> hour, Block block);

// The time as the wheels show it, in 12 hours ("8:00 AM", "6:30 PM"); an invalid one is now.
QString formatTime(qint64 hour, qint64 minute);
// The first time, and for twice a day " and " the second; 8:00 and 18:00 stand in for missing times.
QString timeSummary(const OnboardingState& state);

} // namespace TimeWheels
