#include "PdfFixtures.h"

#include <QPainter>
#include <QPdfWriter>

namespace fixtures {

void writePdf(const QString& path, const QStringList& pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) writer.newPage();
        if (pages[i].isEmpty())
            painter.fillRect(QRect(50, 50, 200, 200), Qt::darkBlue);
        else
            painter.drawText(QRect(50, 50, 400, 400), Qt::TextWordWrap, pages[i]);
    }
}

} // namespace fixtures
