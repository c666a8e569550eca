#include "common/TestSupport.h"

#include <QFile>
#include <qcoro/qcorotimer.h>

namespace testsupport {

QString fixturePath(const QString& name)
{
    return QStringLiteral(TOMELIO_FIXTURES_DIR "/") + name;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QCoro::Task<> nextTurn()
{
    QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
}

} // namespace testsupport
