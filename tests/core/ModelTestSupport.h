#pragma once
#include "common/TestSupport.h"
#include "core/model/Calendar.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <ostream>

// A wall-clock moment in a zone (resolved by Qt; use only for times that exist once).
inline QDateTime at(const QTimeZone& zone, int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), zone);
}

inline void PrintTo(const QDateTime& dt, std::ostream* os)
{
    *os << dt.toString(Qt::ISODateWithMs).toStdString();
}
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
