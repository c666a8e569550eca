#pragma once
// PDFs built by the tests.
#include <QString>
#include <QStringList>

namespace fixtures {

// A PDF whose pages hold the given texts; an empty text makes a page with only a picture.
void writePdf(const QString& path, const QStringList& pages);

} // namespace fixtures
