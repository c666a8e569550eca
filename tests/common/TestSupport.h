#pragma once
// Helpers shared by every test area.
#include <QByteArray>
#include <QString>
#include <QTimeZone>
#include <qcoro/qcorotask.h>

namespace testsupport {

// Absolute path of a file under tests/fixtures.
QString fixturePath(const QString& name);

// Reads a whole file, or an empty array.
QByteArray readFile(const QString& path);

// Resumes on a later turn of the event loop: how a fake answers when the real service never
// answers inside the call.
QCoro::Task<> nextTurn();

// The zones calendar rules are tested in.
inline QTimeZone utc()
{
    return QTimeZone::utc();
}
inline QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}
inline QTimeZone santiago()
{
    return QTimeZone("America/Santiago");
}

} // namespace testsupport
