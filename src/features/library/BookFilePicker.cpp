#include "features/library/BookFilePicker.h"

#include "ui/WindowFit.h"

#include <QFileDialog>
#include <QMessageBox>

namespace BookFilePicker {

namespace {

QString anyCase(const QString& extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension)
        pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    return pattern;
}

// The name field takes several quoted names whatever the mode; a pick of one file stays one.
class BookFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        if (fileMode() == ExistingFile && selectedFiles().size() > 1) {
            auto* box = new QMessageBox(QMessageBox::Information, windowTitle(),
                QStringLiteral("Choose one file at a time."), QMessageBox::Ok, this);
            box->setWindowModality(Qt::WindowModal);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

QString nameFilter()
{
    QStringList patterns;
    for (const char* extension : { "epub", "pdf", "docx" })
        patterns.append(anyCase(QString::fromLatin1(extension)));
    return QStringLiteral("Books (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QFileDialog* make(QWidget* parent, bool multiple)
{
    auto* dialog
        = new BookFileDialog(parent, multiple ? QStringLiteral("Add books") : QStringLiteral("Add a book"));
    dialog->setWindowModality(Qt::WindowModal);
    WindowFit::install(dialog);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter());
    // The any-case patterns are for matching, not for reading.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    // The dialog names its button "Open" while a folder is selected; it stays "Add" here (it
    // still opens the folder).
    QObject::connect(
        dialog, &QFileDialog::currentChanged, dialog,
        [dialog] { dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add")); }, Qt::QueuedConnection);
    return dialog;
}

void open(QWidget* parent, bool multiple, std::function<void(QStringList)> done)
{
    QFileDialog* dialog = make(parent, multiple);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList {});
    });
    dialog->open();
}

} // namespace BookFilePicker
