/*
 * GoogleTest calls these PrintTo overloads when an assertion on a Qt value fails, so strings, byte
 * arrays and lists print as readable text.
 */
#pragma once
// Readable GoogleTest output for Qt values.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Only the first 200 bytes are shown, after the full size.
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << "bytes(" << b.size() << ") \"" << b.left(200).toStdString() << '"';
}

inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(u" | ").toStdString() << ']';
}
