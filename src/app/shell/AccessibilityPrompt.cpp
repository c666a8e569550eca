/*
 * Keeps at most one question box up at a time, without blocking the caller. show() raises the box
 * held in a function-local guarded pointer, or builds a new one whose click stores the answer and
 * posts a permissions refresh. The box deletes itself once closed, and the guarded pointer then
 * reads null, so the next show() builds a fresh box; current() reads that same pointer.
 */
#include "app/shell/AccessibilityPrompt.h"

#include "app/shell/StuckHint.h"
#include "platform/AccessibilityTrust.h"
#include "platform/PermissionRefresh.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace AccessibilityPrompt {
namespace {
QPointer<QMessageBox>& open()
{
    static QPointer<QMessageBox> box;
    return box;
}
} // namespace

void show()
{
    if (QMessageBox* box = open()) {
        box->raise();
        box->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tomelio"),
        QStringLiteral("Let reading sessions hold the keyboard?"));
    box->setInformativeText(
        QStringLiteral("While a session covers the screen, Tomelio can keep other apps from taking the "
                       "keyboard. %1 still quits Tomelio. This works in X11 sessions only.")
            .arg(StuckHint::shortcut()));
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Any click but Allow stores false, Don't Allow included.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [allow](QAbstractButton* clicked) {
        AccessibilityTrust::setAllowed(clicked == allow);
        PermissionRefresh::post();
    });
    open() = box;
    box->show();
}

QMessageBox* current()
{
    return open();
}

} // namespace AccessibilityPrompt
