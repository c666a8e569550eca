#include "features/library/BookFilePicker.h"

#include <QFileDialog>

namespace BookFilePicker {

namespace {

QString anyCase(const QString& extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension)
        pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    return pattern;
}

} // namespace

QString nameFilter()
{
    QStringList patterns;
    for (const char* extension : { "epub", "pdf", "docx" })
        patterns.append(anyCase(QString::fromLatin1(extension)));
    return QStringLiteral("Books (%1)").arg(patterns.join(QLatin1Char(' ')));
}

void open(QWidget* parent, bool multiple, std::function<void(QStringList)> done)
{
    auto* dialog
        = new QFileDialog(parent, multiple ? QStringLiteral("Add books") : QStringLiteral("Add a book"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter());
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList {});
    });
    dialog->open();
}

} // namespace BookFilePicker
