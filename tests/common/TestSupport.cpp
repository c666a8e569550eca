#include "common/TestSupport.h"

#include <QDir>
#include <QFile>

namespace testsupport {

QString fixturePath(const QString& name)
{
    return QStringLiteral(TOMELIO_FIXTURES_DIR "/") + name;
}

QString outputDir()
{
    const QString dir = QStringLiteral(TOMELIO_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace testsupport
