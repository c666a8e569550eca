#include "common/TestSupport.h"

#include <QFile>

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

} // namespace testsupport
