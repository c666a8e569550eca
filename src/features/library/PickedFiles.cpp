#include "features/library/PickedFiles.h"

#include "core/BidiText.h"
#include "core/documents/PlainText.h"
#include <QFileInfo>

namespace PickedFiles {

namespace {

// White space is a tab or any space separator (no-break, ideographic, ...), not a line break.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedSpaces(QString text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

QString displayName(const QString& path)
{
    QString name = QFileInfo(path).completeBaseName();
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    while (name.contains(QStringLiteral("  ")))
        name.replace(QStringLiteral("  "), QStringLiteral(" "));
    name = name.trimmed();
    // At most 42 user-perceived characters.
    const std::vector<qsizetype> bounds = PlainText::characterBounds(name);
    if (bounds.size() > 43) name = trimmedSpaces(name.left(bounds[42])) + QChar(0x2026);
    return name.isEmpty() ? QStringLiteral("book") : name;
}

QString progressText(qsizetype fileCount, qsizetype index, const QString& firstName)
{
    if (fileCount <= 1 || index == 0) return QStringLiteral("Adding ") + BidiText::isolated(firstName);
    // One pass, so that a "%2" in the file's name is left as it is.
    return QStringLiteral("Adding %1 and %2 other book%3")
        .arg(BidiText::isolated(firstName), QString::number(index),
            index >= 2 ? QStringLiteral("s") : QString());
}

QString failureLine(const QString& path, const ImportError& error)
{
    if (error.library) {
        if (error.library->kind == LibraryImportError::Kind::duplicate) return error.library->message();
        return BidiText::isolated(displayName(path)) + QStringLiteral(": ") + error.library->message();
    }
    return BidiText::isolated(displayName(path)) + QStringLiteral(": couldn't read that file.");
}

} // namespace PickedFiles
