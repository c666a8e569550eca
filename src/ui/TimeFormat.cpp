#include "ui/TimeFormat.h"

#include <QLocale>

QString shortTimeFormat()
{
    return QLocale().timeFormat(QLocale::ShortFormat).remove(QStringLiteral(":ss"));
}
